/*
 * Tests result merging on small two-plot results built by sample. Appending a bar and cutting it
 * back give the original JSON, an invalid tail point keeps its flag, and empty results merge. Each
 * kind of mismatch fails with its exact text and leaves the history untouched, and in-place
 * appends are undone by truncation. Results are compared through their JSON encoding, so every
 * field takes part, including the times and optional series.
 */
#include "formula/engine/formula/merge.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/json_writer.h"

namespace formula {
namespace {

using value::FloatSeries;

// An empty flag list means every point is valid; series({1, 2}) gets flags {1, 1}.
FloatSeries series(std::vector<double> values, std::vector<uint8_t> valid = {}) {
  if (valid.empty()) valid.assign(values.size(), 1);
  return FloatSeries{std::move(values), std::move(valid)};
}

std::shared_ptr<const FloatSeries> shared(FloatSeries s) { return std::make_shared<const FloatSeries>(std::move(s)); }

// A result of `bars` bars: value A, an output line A and a drawing D with a width series.
Result sample(std::vector<double> a, int64_t firstTime = 100) {
  // Times run from firstTime one apart, so sample({3}, 102) is exactly the third bar of sample({1,
  // 2, 3}), and the round trip can compare whole JSON. Plot D carries the optional width series,
  // 0.8 at every bar.
  Result r;
  r.Dialect = "tdx";
  std::vector<int64_t> times;
  for (size_t i = 0; i < a.size(); ++i) times.push_back(firstTime + static_cast<int64_t>(i));
  r.Values.emplace("A", shared(series(a)));
  r.Plots.push_back(plot::Plot{.ID = "A", .Name = "A", .Kind = "line", .Pane = "main", .Time = times, .Series = series(a)});
  r.Plots.push_back(plot::Plot{.ID = "D", .Name = "STICKLINE", .Kind = "stickline", .Pane = "main", .Time = times,
                               .Series = series(a), .Width = series(std::vector<double>(a.size(), 0.8))});
  return r;
}

std::string json(const Result& r) { return *common::json::Encode(r); }

// Merging {1, 2} with {3} must equal the three-bar sample, its last point must equal the tail, and
// prefixes of 2, 3 and 0 bars must give the history, the merge and empty series.
TEST(MergeTest, AppendThenPrefixRoundTrips) {
  const Result history = sample({1, 2});
  Result tail = sample({3}, 102);
  const std::string before = json(history);

  auto merged = appendPointwiseResult(&history, &tail);
  ASSERT_TRUE(merged) << merged.error().Message();
  EXPECT_EQ(json(*merged), json(sample({1, 2, 3})));
  EXPECT_EQ(json(history), before);  // the inputs stay as they were

  auto last = lastResultPoint(&*merged);
  ASSERT_TRUE(last);
  EXPECT_EQ(json(*last), json(tail));
  auto prefix = resultPrefix(&*merged, 2);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(json(*prefix), before);
  auto all = resultPrefix(&*merged, 3);
  ASSERT_TRUE(all);
  EXPECT_EQ(json(*all), json(*merged));
  auto none = resultPrefix(&*merged, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Values.at("A")->Values.empty());
  // An optional series present in the source stays present, though empty, in a zero-bar prefix.
  EXPECT_TRUE(none->Plots[1].Width->Values.empty());
}

// Tail value A is 0 with flag 0, and the merge keeps that flag, so the flags become {1, 1, 0}.
TEST(MergeTest, InvalidTailPointStaysInvalid) {
  const Result history = sample({1, 2});
  Result tail = sample({3}, 102);
  tail.Values["A"] = shared(series({0}, {0}));
  auto merged = appendPointwiseResult(&history, &tail);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->Values.at("A")->Valid, (std::vector<uint8_t>{1, 1, 0}));
}

// Two empty results have nothing to compare, so they pass every check and merge into an empty
// result.
TEST(MergeTest, EmptyResultsMerge) {
  const Result empty{.Dialect = "ths"};
  auto merged = appendPointwiseResult(&empty, &empty);
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->Plots.empty());
  EXPECT_TRUE(merged->Values.empty());
}

// Each row spoils one part of a valid tail. Both the copying append and the in-place append must
// fail with the same exact message.
TEST(MergeTest, AppendFailures) {
  struct Row {
    std::string name;
    void (*spoil)(Result& tail);
    std::string message;
  };
  const Row rows[] = {
      {"dialect", [](Result& t) { t.Dialect = "ths"; }, "pointwise result dialect mismatch"},
      {"plot missing", [](Result& t) { t.Plots.pop_back(); }, "pointwise result structure changed"},
      {"plot added", [](Result& t) { t.Plots.push_back(t.Plots[0]); }, "pointwise result structure changed"},
      {"value added", [](Result& t) { t.Values.emplace("B", t.Values["A"]); }, "pointwise result structure changed"},
      {"value renamed",
       [](Result& t) {
         // Renaming keeps the value count equal, so this row passes the size test and fails at the
         // lookup of A.
         t.Values.emplace("B", t.Values["A"]);
         t.Values.erase("A");
       },
       "pointwise result lost value A"},
      {"two tail points", [](Result& t) { t.Values["A"] = shared(series({1, 2})); },
       "pointwise value A: expected one tail value"},
      {"no tail point", [](Result& t) { t.Plots[0].Series = series({}); }, "pointwise plot A: expected one tail value"},
      {"colour", [](Result& t) { t.Plots[1].Style.Color = "#ff0000"; }, "pointwise plot 1 structure changed"},
      {"text", [](Result& t) { t.Plots[0].Text = "x"; }, "pointwise plot 0 structure changed"},
      {"width dropped", [](Result& t) { t.Plots[1].Width.reset(); }, "pointwise plot D width structure changed"},
      {"width of two points", [](Result& t) { t.Plots[1].Width = series({1, 2}); },
       "pointwise plot D width: expected one tail value"},
  };
  for (const Row& row : rows) {
    // ownedResult makes a history that appendPointwiseInto may write, and the JSON snapshot shows
    // that a failure changed nothing.
    Result history = ownedResult(sample({1, 2}));
    const std::string before = json(history);
    Result tail = sample({3}, 102);
    row.spoil(tail);
    auto merged = appendPointwiseResult(&history, &tail);
    ASSERT_FALSE(merged) << row.name;
    EXPECT_EQ(merged.error().Message(), row.message) << row.name;
    auto inPlace = appendPointwiseInto(history, tail);
    ASSERT_FALSE(inPlace) << row.name;
    EXPECT_EQ(inPlace.error().Message(), row.message) << row.name;
    EXPECT_EQ(json(history), before) << row.name;  // nothing half-merged
  }
  // Null inputs report the dialect mismatch text.
  EXPECT_EQ(appendPointwiseResult(nullptr, nullptr).error().Message(), "pointwise result dialect mismatch");
}

TEST(MergeTest, PrefixAndLastPointFailures) {
  const Result r = sample({1, 2});
  // Values are mapped before any plot, so a prefix that is too long fails on value A first.
  EXPECT_EQ(resultPrefix(&r, 3).error().Message(), "result value A: series length 2 cannot provide prefix 3");
  EXPECT_EQ(resultPrefix(&r, -1).error().Message(), "invalid result prefix length -1");
  EXPECT_EQ(resultPrefix(nullptr, 0).error().Message(), "invalid result prefix length 0");
  Result shortTimes = r;
  shortTimes.Plots[1].Time.pop_back();
  // Plot D with one time fails, although its series have two points, because the times are taken
  // before the plot's series.
  EXPECT_EQ(resultPrefix(&shortTimes, 2).error().Message(), "result plot D has 1 times, need 2");

  EXPECT_EQ(lastResultPoint(nullptr).error().Message(), "suffix result is nil");
  Result noTime = r;
  noTime.Plots[0].Time.clear();
  EXPECT_EQ(lastResultPoint(&noTime).error().Message(), "suffix plot A has no time");
  Result noWidth = r;
  noWidth.Plots[1].Width = series({});
  EXPECT_EQ(lastResultPoint(&noWidth).error().Message(), "suffix plot D width: series has no final point");
  // A one-bar result is its own last point.
  const Result one = sample({7});
  EXPECT_EQ(json(*lastResultPoint(&one)), json(one));
}

TEST(MergeTest, SeriesOperations) {
  EXPECT_EQ(lastSeriesPoint(series({})).error().Message(), "series has no final point");
  // Flags of a different length fail even when the values are non-empty.
  EXPECT_EQ(lastSeriesPoint(FloatSeries{{1, 2}, {1}}).error().Message(), "series has no final point");
  EXPECT_EQ(seriesPrefix(series({1}), 2).error().Message(), "series length 1 cannot provide prefix 2");
  EXPECT_EQ(appendSingleSeries(series({1}), series({})).error().Message(), "expected one tail value");
  auto joined = appendSingleSeries(series({1}), series({0}, {0}));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->Values, (std::vector<double>{1, 0}));
  EXPECT_EQ(joined->Valid, (std::vector<uint8_t>{1, 0}));
}

TEST(MergeTest, TruncateUndoesInPlaceAppends) {
  Result history = ownedResult(sample({1, 2}));
  const std::string before = json(history);
  // The tail times start at 99, behind the history's, and are not checked. Truncating to 2 still
  // restores the JSON exactly.
  for (double v : {3.0, 4.0, 5.0}) ASSERT_TRUE(appendPointwiseInto(history, sample({v}, 99)));
  EXPECT_EQ(history.Values.at("A")->Len(), 5);
  truncateResult(history, 2);
  EXPECT_EQ(json(history), before);
}

}  // namespace
}  // namespace formula
