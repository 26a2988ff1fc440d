/*
 * Exercises the ranking model's pure pieces without any station: column dictionary lookups and
 * extensions, the server-sortable set and capability lookup, universe and filter validation,
 * per-layout value access, local sorting, sort planning, and JSON encoding of results. Most tests
 * walk a table of cases through one function and check either the returned value or the exact
 * error text. Where an error is expected, several tests also check that it wraps ErrBadQuery. The
 * tests share no state; each builds its own Results and Universes.
 */
#include "datahost/client/ranking/model.h"

#include <gtest/gtest.h>

#include "datahost/client/ranking/columns.h"
#include "model/datacapability/error.h"

namespace ranking {
namespace {

// Turns "no error" into the empty string, so a table row can use "" to mean valid and compare the
// text with one EXPECT_EQ.
std::string errText(const std::optional<common::Error>& err) { return err ? err->Message() : ""; }

// The cases touch every function space of the builtin dictionary; a failed lookup prints the space
// and id of the failing row.
TEST(Columns, BuiltinLookupPerSpace) {
  const Dictionary& dict = builtinDictionary();
  struct Case {
    const char* space;
    uint32_t id;
    const char* symbol;
  } cases[] = {{"cf", 7, "DDX"},        {"cg", 0, "ZF"},         {"rrk", 14, "QUANT_FIVE"},
               {"rank", 99, "5RJL"},    {"rank", 121, "LBDAYS_YESTERDAY"}, {"fin", 64, "LTBL"}};
  for (const auto& c : cases) {
    auto col = dict.Lookup(c.space, c.id);
    ASSERT_TRUE(col) << c.space << c.id;
    EXPECT_EQ(col->Symbol, c.symbol);
  }
  EXPECT_EQ(dict.Lookup("rank", 20)->Name, "涨幅%");

  // An id missing inside a known space fails with a datacapability error that names the id and the
  // space; fin has a gap at 47, and cf has no column 0.
  auto gap = dict.Lookup("fin", 47);
  ASSERT_FALSE(gap);
  EXPECT_TRUE(common::As<datacapability::Error>(gap.error()));
  EXPECT_NE(gap.error().Message().find("column 47 is not in the fin dictionary"), std::string::npos);
  auto cf0 = dict.Lookup("cf", 0);
  ASSERT_FALSE(cf0);
  // An unknown space is reported with its own message, distinct from a missing id.
  auto space = dict.Lookup("xx", 1);
  ASSERT_FALSE(space);
  EXPECT_NE(space.error().Message().find("unknown function space \"xx\""), std::string::npos);
}

// An extension may add an id the builtin space lacks, and the new column is then found by Lookup.
TEST(Columns, ExtensionsOnlyAdd) {
  auto ok = NewDictionary({{"cf", {Column{8, "NEW", "新列"}}}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Lookup("cf", 8)->Symbol, "NEW");

  // A second definition of the same id in one extension is refused; the message quotes the later
  // name as the redefinition and the earlier one as the existing entry.
  auto redefine = NewDictionary({{"cf", {Column{8, "A", "甲"}, Column{8, "B", "乙"}}}});
  ASSERT_FALSE(redefine);
  EXPECT_EQ(redefine.error().Message(),
            "columns: extension redefines cf column 8 (\"乙\") which is builtin as \"甲\"; extensions may only add");

  // Even an empty column list fails when its space name is unknown.
  auto unknown = NewDictionary({{"zz", {}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "columns: extension names an unknown function \"zz\"");
}

TEST(Columns, CapabilityAndSortableSet) {
  int sortable = 0;
  // Counting over 0..10002 pins the whole sortable set at 99 ids, so adding or dropping any id
  // fails here; the listed ids are pinned as not sortable.
  for (uint32_t id = 0; id <= 10002; ++id) sortable += ServerSortable(id) ? 1 : 0;
  EXPECT_EQ(sortable, 99);
  for (uint32_t id : {63u, 64u, 89u, 100u, 121u}) EXPECT_FALSE(ServerSortable(id)) << id;

  // Sortability does not follow dictionary membership: 10001 is sortable with source "unknown",
  // while 100 comes from rank yet is not sortable.
  auto c10001 = Capability(10001);
  EXPECT_TRUE(c10001.ServerSortable);
  EXPECT_EQ(c10001.Source, "unknown");
  auto c100 = Capability(100);
  EXPECT_FALSE(c100.ServerSortable);
  EXPECT_EQ(c100.Source, "rank");
}

// Each case pairs a universe of BlockID, Securities and LocateSecurity with its expected error
// text; 4096 securities pass and 4097 fail.
TEST(Validation, Universe) {
  std::vector<std::string> many(4096, "sh600000");
  std::vector<std::string> tooMany(4097, "sh600000");
  struct Case {
    Universe u;
    const char* want;  // empty = valid
  } cases[] = {
      {{1, {}, "sh600000"}, ""},
      {{0, many, ""}, ""},
      {{0, tooMany, ""},
       "invalid ranking query: at most 4096 securities per request (the station caps there silently)"},
      {{0, {"sh600000"}, "sh600001"}, "invalid ranking query: Securities and LocateSecurity are mutually exclusive"},
      {{1, {"sh600000"}, ""},
       "invalid ranking query: a block and an explicit list cannot be combined; use LocateSecurity to find one "
       "security's page inside a block"},
      {{0, {}, "sh600000"}, "invalid ranking query: LocateSecurity requires a BlockID"},
      {{0, {}, ""}, "invalid ranking query: an empty universe would draw a silent empty success from the station"},
  };
  for (const auto& c : cases) {
    auto err = c.u.Validate();
    EXPECT_EQ(errText(err), c.want);
    if (err) {
      // Every rejection must also match ErrBadQuery, not just carry the right text.
      EXPECT_TRUE(common::Is(*err, ErrBadQuery));
    }
  }
}

// filterAll and 0 are both accepted; bits beyond the six named ones are reported in hex, and for
// 0x41 only the unknown 0x40 part appears.
TEST(Validation, Filter) {
  EXPECT_FALSE(ValidateFilter(filterAll));
  EXPECT_FALSE(ValidateFilter(0));
  EXPECT_EQ(errText(ValidateFilter(64)),
            "invalid ranking query: filter carries unknown bits 0x40; only six named bits exist");
  EXPECT_NE(errText(ValidateFilter(0x41)).find("0x40;"), std::string::npos);
}

// Value resolves a column id differently per Layout: rank uses the id as an index into 101 values,
// so 100 is the last one.
TEST(Value, ByLayout) {
  Row full{.Security = "a", .Values = std::vector<double>(101, 1.0)};
  full.Values[100] = 7;
  Row suspended{.Security = "b", .Values = {10, 11}, .Suspended = true};
  Result rank{.Layout = "rank"};
  EXPECT_EQ(rank.Value(full, 100), 7.0);
  EXPECT_FALSE(rank.Value(full, 101));
  // A suspended rank row answers only for the values it holds; cg answers nothing for a suspended
  // row.
  EXPECT_EQ(rank.Value(suspended, 0), 10.0);
  EXPECT_EQ(rank.Value(suspended, 1), 11.0);
  EXPECT_FALSE(rank.Value(Row{.Values = std::vector<double>(5, 0), .Suspended = true}, 2));

  Result cg{.Layout = "cg"};
  EXPECT_FALSE(cg.Value(suspended, 0));

  // cf ids start at 1, so id 7 reads the seventh value, while id 0 and id 8 read nothing.
  Row seven{.Values = {1, 2, 3, 4, 5, 6, 7}};
  Result cf{.Layout = "cf"};
  EXPECT_FALSE(cf.Value(seven, 0));
  EXPECT_EQ(cf.Value(seven, 7), 7.0);
  EXPECT_FALSE(cf.Value(seven, 8));

  Row fifteen{.Values = std::vector<double>(15, 0)};
  fifteen.Values[0] = 100;
  fifteen.Values[14] = 114;
  // rrk uses the id directly as the index.
  Result rrk{.Layout = "rrk"};
  EXPECT_EQ(rrk.Value(fifteen, 0), 100.0);
  EXPECT_EQ(rrk.Value(fifteen, 14), 114.0);

  // requested maps an id to its first position in ColumnIDs, so id 5 reads position 0, not
  // position 2.
  Result requested{.Layout = "requested", .ColumnIDs = {5, 9, 5}};
  Row three{.Values = {50, 90, 55}};
  EXPECT_EQ(requested.Value(three, 5), 50.0);
  EXPECT_EQ(requested.Value(three, 9), 90.0);
  // A short row passes over positions it does not have.
  Row one{.Values = {50}};
  EXPECT_FALSE(requested.Value(one, 9));

  // A layout that Value does not know answers nothing.
  EXPECT_FALSE(Result{.Layout = "other"}.Value(three, 0));
}

// Lists the securities in row order so that a sort outcome can be compared as one vector.
std::vector<std::string> order(const Result& r) {
  std::vector<std::string> out;
  for (const auto& row : r.Rows) out.push_back(row.Security);
  return out;
}

// The row with no values goes last in both directions, and the two rows holding 1 keep their input
// order.
TEST(SortLocally, AbsentLastBothWaysAndStable) {
  auto make = [] {
    Result r{.Layout = "rrk"};
    r.Rows = {Row{.Security = "three", .Values = {3}}, Row{.Security = "absent", .Values = {}},
              Row{.Security = "one", .Values = {1}}, Row{.Security = "two", .Values = {2}},
              Row{.Security = "one-again", .Values = {1}}};
    return r;
  };
  Result desc = make();
  ASSERT_FALSE(desc.SortLocally(0, true));
  EXPECT_EQ(order(desc), (std::vector<std::string>{"three", "two", "one", "one-again", "absent"}));
  Result asc = make();
  ASSERT_FALSE(asc.SortLocally(0, false));
  EXPECT_EQ(order(asc), (std::vector<std::string>{"one", "one-again", "two", "three", "absent"}));
}

// With no rows, no row holds column 3, so the sort is refused as a bad query instead of succeeding
// on nothing.
TEST(SortLocally, NothingToSortFails) {
  Result empty{.Layout = "rank"};
  auto err = empty.SortLocally(3, false);
  ASSERT_TRUE(err);
  EXPECT_TRUE(common::Is(*err, ErrBadQuery));
  EXPECT_EQ(err->Message(),
            "invalid ranking query: column 3 is not present in this result (layout rank); it cannot be sorted locally");
}

// By the table: with no sort, nothing is planned. Column 20 is sent to the server for a paged
// block or list, but a list asked for whole is sorted locally. Column 89 can only be sorted
// locally over the whole set. Forcing "server" on 89 is refused, and mode names are
// case-sensitive.
TEST(ResolveSort, Table) {
  Universe block{.BlockID = 1};
  Universe list{.Securities = {"sh600000", "sh600001", "sh600002"}};
  Page whole{};
  Page paged{.RowCount = 10};
  struct Case {
    std::optional<Sort> sort;
    Universe u;
    Page page;
    bool server, local;
    const char* err;
  } cases[] = {
      {std::nullopt, block, paged, false, false, ""},
      {Sort{20, true, ""}, block, paged, true, false, ""},
      {Sort{20, true, ""}, list, whole, false, true, ""},
      {Sort{20, true, ""}, list, paged, true, false, ""},
      {Sort{89, false, ""}, block, whole, false, true, ""},
      {Sort{89, false, ""}, block, paged, false, false,
       "invalid ranking query: SortLocal requires the whole set; it cannot be combined with Page"},
      {Sort{89, false, "server"}, block, whole, false, false,
       "invalid ranking query: column 89 is not in the station's sortable set (rank_sort); refusing to silently "
       "degrade to local sorting"},
      {Sort{20, false, "local"}, block, paged, false, false,
       "invalid ranking query: SortLocal requires the whole set; it cannot be combined with Page"},
      {Sort{20, false, "Server"}, block, whole, false, false, "invalid ranking query: unknown sort mode \"Server\""},
  };
  for (const auto& c : cases) {
    auto plan = ResolveSort(c.sort, c.u, c.page);
    // An empty err string marks a case that must succeed.
    if (*c.err) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().Message(), c.err);
      EXPECT_TRUE(common::Is(plan.error(), ErrBadQuery));
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().Message();
    EXPECT_EQ(plan->sendToServer, c.server);
    EXPECT_EQ(plan->wantLocal, c.local);
  }
}

// An empty values list still encodes as [], while unset time, status and suspended are dropped;
// startIndex 0 is kept, and a series without bars encodes bars as null.
TEST(ResultJson, OmitsUnsetFields) {
  Result r{.Function = "rank", .Layout = "rank", .Source = "http://127.0.0.1:1"};
  r.Rows = {Row{.Security = "sh600000", .Values = {}}, Row{.Security = "sz000001", .Values = {1.5}, .TimeUnix = 9,
                                                          .Status = -1, .Suspended = true}};
  EXPECT_EQ(*common::json::Encode(r),
            R"({"function":"rank","layout":"rank","rows":[{"security":"sh600000","values":[]},)"
            R"({"security":"sz000001","values":[1.5],"timeUnix":9,"status":-1,"suspended":true}],)"
            R"("source":"http://127.0.0.1:1","startIndex":0})");
  RealData rd{.Source = "s", .Series = {RealSeries{.Security = "sh600000"}}};
  EXPECT_EQ(*common::json::Encode(rd), R"({"source":"s","series":[{"security":"sh600000","bars":null}]})");
}

}  // namespace
}  // namespace ranking
