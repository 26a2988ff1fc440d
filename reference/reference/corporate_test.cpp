/*
 * Tests FileStore's corporate-action and share-change queries against SQLite data written into a
 * temporary root whose generation g7 is published by the fixture. Most tests fill the xrxd and
 * share_change tables through the sample helper, then query through a store built anew for each
 * call, so every query resolves the generation and opens xrxd.db3 itself. The expected JSON and
 * error texts fix the rules: the query's security is trimmed, bounds are compared as calendar
 * dates in their own offset, and limits, cell sizes, views and malformed stored dates are refused
 * with named errors.
 */
#include <gtest/gtest.h>

#include "common/json_writer.h"
#include "common/path_error.h"
#include "reference/reference/reference.h"
#include "reference/testing/fixture.h"

namespace reference {
namespace {

using reftest::Value;

// At(y, m, d, h, offsetHours): that local wall time in a zone offsetHours east of UTC.
Instant At(int y, unsigned m, unsigned d, int h = 0, int offsetHours = 0) {
  // The offset is given in hours and passed on in seconds, and .value() takes the civil fields as
  // valid; for example At(2023, 6, 14, 23, -5) is 2023-06-15 04:00 UTC.
  return common::CivilInstant(y, static_cast<int>(m), static_cast<int>(d), h, 0, 0, offsetHours * 3600).value();
}

class CorporateTest : public ::testing::Test {
 protected:
  // Publishing in the constructor means g7 resolves even in tests that write no database, so
  // ActionFileErrors gets a file error and not a generation error.
  CorporateTest() : gen_(tmp_.Path(), "g7") { gen_.Publish(); }

  void Fill() {
    // The helper's database is the xrxd.db3 named as sourceFile in every result, and it holds both
    // tables filled below.
    reftest::Db db = reftest::SampleCorporateActions(gen_);
    // The three 600000 rows give, in turn, a zero stock ratio beside a cash ratio with a padded
    // description, a type-2 row with allotment fields, and an all-null type-3 row. The row stored
    // as "600000 " and the 000001 row must stay out of 600000's results.
    db.Insert("INSERT INTO xrxd VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
              {
                  {"600000", int64_t{20230615}, int64_t{1}, 0.0, 3.2, nullptr, nullptr, "  cash  "},
                  {"600000", int64_t{20200110}, int64_t{2}, 1.5, nullptr, 0.3, int64_t{850}, nullptr},
                  {"600000", int64_t{20230615}, int64_t{3}, nullptr, nullptr, nullptr, nullptr, ""},
                  {"600000 ", int64_t{20210101}, int64_t{1}, 1.0, 1.0, 1.0, int64_t{1}, "padded symbol"},
                  {"000001", int64_t{20220101}, int64_t{1}, 1.0, 1.0, 1.0, int64_t{1}, "other"},
              });
    // The 2022-03-01 row has no total, which drops totalShares from the JSON, and the 2022-03-05
    // row stores a zero float count, which must still be printed.
    db.Insert("INSERT INTO share_change VALUES(?, ?, ?, ?, ?)",
              {
                  {"600000", int64_t{20190101}, int64_t{1}, int64_t{100}, int64_t{200}},
                  {"600000", int64_t{20220301}, int64_t{2}, int64_t{150}, nullptr},
                  {"600000", int64_t{20220305}, int64_t{3}, int64_t{0}, int64_t{300}},
              });
  }

  // A new store per call means each query resolves the generation again and sees files written
  // after the fixture was built.
  FileStore Store() { return *NewFileStore(*OpenGenerations(tmp_.Path())); }
  // Defaulted bounds are zero Instants, which the query takes as no bound on that side.
  common::Result<reference::CorporateActions> Actions(std::string security, Instant from = {}, Instant to = {}) {
    return Store().CorporateActions(ctx_, CorporateActionQuery{std::move(security), from, to});
  }
  common::Result<reference::ShareChange> Shares(std::string security, Instant asOf) {
    return Store().ShareChange(ctx_, ShareChangeQuery{std::move(security), asOf});
  }

  // tmp_ is declared before gen_ so it is constructed first; gen_'s initializer reads tmp_.Path().
  reftest::TempDir tmp_;
  reftest::Generation gen_;
  common::Context ctx_ = common::Context::Background();
};

// The actions come out in date order with the 2020 row first, and the two rows of 2023-06-15 keep
// type 1 before type 3. A present but zero stockDividendRatio is printed, while absent optionals
// and the empty description and ratioBasis are left out. Only the type-1 row carries ratioBasis.
TEST_F(CorporateTest, AllActionsWithoutBounds) {
  Fill();
  // Leading and trailing whitespace, a tab included, is trimmed from the security, and the trimmed
  // code is the one echoed in the result.
  auto got = Actions(" 600000\t");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*common::json::Encode(*got),
            R"({"security":"600000","generation":"g7","sourceFile":"xrxd.db3","actions":[)"
            R"({"effectiveDate":"2020-01-10T00:00:00Z","sourceType":2,"stockDividendRatio":1.5,"allotmentRatio":0.3,"allotmentPriceRaw":850},)"
            R"({"effectiveDate":"2023-06-15T00:00:00Z","sourceType":1,"ratioBasis":"per_10_shares","stockDividendRatio":0,"cashDividendRatio":3.2,"description":"cash"},)"
            R"({"effectiveDate":"2023-06-15T00:00:00Z","sourceType":3}]})");
}

TEST_F(CorporateTest, BoundsAreCalendarDatesInTheirOwnZone) {
  Fill();
  // Each bound is reduced to its date in its own offset and compared inclusively: a lower bound at
  // 01:00 on 2023-06-15 still takes both rows of that day, and an upper bound of 2020-01-10 takes
  // only the 2020 row.
  const struct {
    Instant from, to;
    size_t want;
  } cases[] = {
      {At(2023, 6, 15, 1), At(2023, 6, 15, 23), 2},      // same day, from earlier in the day
      {At(2020, 1, 11), {}, 2},                          // open upper bound
      {{}, At(2020, 1, 10), 1},                          // inclusive upper bound
      {At(2023, 6, 14, 23, -5), {}, 2},                  // 2023-06-15 04:00 UTC is still the 14th in UTC-5
      {At(2023, 6, 16, 1, 8), {}, 0},                    // 2023-06-15 17:00 UTC is the 16th in UTC+8
      {At(2024, 1, 1), At(2025, 1, 1), 0},               // nothing in range: an empty list
  };
  for (const auto& c : cases) {
    auto got = Actions("600000", c.from, c.to);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // The from bound is streamed with a failure so the failing case can be told apart.
    EXPECT_EQ(got->Actions.size(), c.want) << common::FormatRFC3339(c.from).value();
  }
  // An empty match encodes as an empty array, not as a missing field or null.
  auto none = Actions("600000", At(2024, 1, 1));
  EXPECT_NE(common::json::Encode(*none)->find(R"("actions":[])"), std::string::npos);
}

// Stored dates past what a 64-bit count of nanoseconds holds are reported as the dates they
// are, and a bound in the year 9999 still finds them.
TEST_F(CorporateTest, FarDates) {
  // No Fill here, so security B has only the rows inserted below.
  reftest::Db db = reftest::SampleCorporateActions(gen_);
  db.Insert("INSERT INTO xrxd VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
            {
                {"B", int64_t{16770921}, int64_t{2}, nullptr, nullptr, nullptr, nullptr, nullptr},
                {"B", int64_t{22630101}, int64_t{2}, nullptr, nullptr, nullptr, nullptr, nullptr},
                {"B", int64_t{99991231}, int64_t{2}, nullptr, nullptr, nullptr, nullptr, nullptr},
            });
  db.Insert("INSERT INTO share_change VALUES(?, ?, ?, ?, ?)", {{"B", int64_t{99991231}, int64_t{1}, nullptr, nullptr}});
  auto all = Actions("B");
  ASSERT_TRUE(all.has_value()) << all.error().Message();
  ASSERT_EQ(all->Actions.size(), 3u);
  EXPECT_EQ(*common::FormatRFC3339(all->Actions[0].EffectiveDate), "1677-09-21T00:00:00Z");
  EXPECT_EQ(*common::FormatRFC3339(all->Actions[1].EffectiveDate), "2263-01-01T00:00:00Z");
  EXPECT_EQ(*common::FormatRFC3339(all->Actions[2].EffectiveDate), "9999-12-31T00:00:00Z");
  // The lower bound is inclusive, so the 2263 and 9999 rows are found and the 1677 row is not.
  auto late = Actions("B", At(2263, 1, 1), At(9999, 12, 31, 23));
  ASSERT_TRUE(late.has_value()) << late.error().Message();
  EXPECT_EQ(late->Actions.size(), 2u);
  // The null share counts drop floatShares and totalShares from the JSON, and asOf is echoed in
  // UTC.
  auto shares = Shares("B", At(9999, 12, 31));
  ASSERT_TRUE(shares.has_value()) << shares.error().Message();
  EXPECT_EQ(*common::json::Encode(*shares),
            R"({"security":"B","generation":"g7","sourceFile":"xrxd.db3","asOf":"9999-12-31T00:00:00Z",)"
            R"("effectiveDate":"9999-12-31T00:00:00Z","sourceType":1})");
}

TEST_F(CorporateTest, ActionQueryErrors) {
  Fill();
  // A whitespace-only security counts as blank once trimmed.
  auto blank = Actions("  ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().Message(), "invalid reference query: security is required");
  EXPECT_TRUE(common::Is(blank.error(), ErrBadQuery));
  // Both bounds fall on the same date, yet they are refused: order is checked on the instants
  // themselves, not on their dates.
  auto reversed = Actions("600000", At(2023, 6, 15, 12), At(2023, 6, 15, 11));
  ASSERT_FALSE(reversed.has_value());
  EXPECT_EQ(reversed.error().Message(), "invalid reference query: from must not be after to");
}

TEST_F(CorporateTest, ActionFileErrors) {
  // No database: the open failure surfaces as the statement's, naming the file, and as text
  // only: the generation lacks a file, which is no fault of the caller's.
  auto missing = Actions("600000");
  ASSERT_FALSE(missing.has_value());
  // The message gives the full path of the file and the OS's error text, prefixed with the file's
  // name.
  EXPECT_EQ(missing.error().Message(), "read xrxd.db3: open " + gen_.File("xrxd.db3") + ": No such file or directory");
  EXPECT_FALSE(common::Is(missing.error(), ErrNoGeneration));
  EXPECT_FALSE(common::Is(missing.error(), common::ErrNotExist));

  // Text long enough to be read as a header makes SQLite report that the file is not a database,
  // under the same "read xrxd.db3" prefix.
  gen_.WriteFile("xrxd.db3", "not a database at all, just text that is long enough to be read as a header");
  auto garbage = Actions("600000");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().Message(), "read xrxd.db3: file is not a database");
}

TEST_F(CorporateTest, CellsAreBounded) {
  // A cell is read whole in one step, beyond the reach of the deadline: one past the bound is
  // refused before it is copied anywhere.
  reftest::Db db = reftest::SampleCorporateActions(gen_);
  db.Insert("INSERT INTO xrxd VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
            {{"600000", int64_t{20230615}, int64_t{1}, nullptr, nullptr, nullptr, nullptr,
              std::string((1 << 20) - 1024, 'd')}});
  auto fits = Actions("600000");
  ASSERT_TRUE(fits.has_value()) << fits.error().Message();
  EXPECT_EQ(fits->Actions.at(0).Description.size(), (1u << 20) - 1024);

  // The oversized cell goes under its own security 600001, so only the query for 600001 reads it.
  db.Insert("INSERT INTO xrxd VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
            {{"600001", int64_t{20230615}, int64_t{1}, nullptr, nullptr, nullptr, nullptr,
              std::string((1 << 20) + 1, 'd')}});
  auto over = Actions("600001");
  ASSERT_FALSE(over.has_value());
  // The refusal names the cap in bytes, 1048576, which is 1 << 20.
  EXPECT_EQ(over.error().Message(), "read xrxd.db3: string or blob too big: a cell holds at most 1048576 bytes");
}

// Each case sets one limit and leaves the others at their defaults. The error is of kind
// ErrOverBudget and names the file without the "read " prefix.
TEST_F(CorporateTest, ActionsTakeAtMostTheirLimits) {
  Fill();
  const struct {
    Limits limits;
    std::string message;
  } cases[] = {
      {{.Rows = 2}, "xrxd.db3: over the budget of one reference read: more than 2 rows"},
      {{.Bytes = 4}, "xrxd.db3: over the budget of one reference read: more than 4 bytes of text"},
  };
  for (const auto& c : cases) {
    // A store with no candidate sources and this case's limits. Three 600000 rows pass a limit of
    // 2 rows, and their text passes a limit of 4 bytes.
    auto got = NewFileStore(*OpenGenerations(tmp_.Path()), {}, c.limits)
                   ->CorporateActions(ctx_, CorporateActionQuery{.Security = "600000"});
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_TRUE(common::Is(got.error(), ErrOverBudget));
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

TEST_F(CorporateTest, ViewsInPlaceOfTablesAreRefused) {
  reftest::Db db = gen_.Database("xrxd.db3");
  // A view takes each table's name, with a single symbol column.
  db.Exec("CREATE VIEW xrxd AS SELECT 1 AS symbol; CREATE VIEW share_change AS SELECT 1 AS symbol");
  auto actions = Actions("600000");
  ASSERT_FALSE(actions.has_value());
  EXPECT_TRUE(common::Is(actions.error(), ErrNotATable));
  EXPECT_EQ(actions.error().Message(), "read xrxd.db3: only tables are read: xrxd is a view");
  // Any non-zero asOf will do; a zero one would be refused as a bad query before the table is
  // looked at.
  auto shares = Shares("600000", Instant::Unix(1700000000));
  ASSERT_FALSE(shares.has_value());
  // Share-change errors name the table share_change where action errors name the file.
  EXPECT_EQ(shares.error().Message(), "read share_change: only tables are read: share_change is a view");
}

TEST_F(CorporateTest, BadRows) {
  // A database with only share_change(symbol) leaves xrxd missing and share_change without
  // exec_date.
  gen_.Database("xrxd.db3").Exec("CREATE TABLE share_change(symbol TEXT)");
  auto noTable = Actions("600000");
  ASSERT_FALSE(noTable.has_value());
  EXPECT_EQ(noTable.error().Message(), "read xrxd.db3: no such table: xrxd");
  auto noColumn = Shares("600000", At(2024, 1, 1));
  ASSERT_FALSE(noColumn.has_value());
  EXPECT_EQ(noColumn.error().Message(), "read share_change: no such column: exec_date");
  // The file is removed so the sample helper builds its tables afresh.
  reftest::RemoveAll(gen_.File("xrxd.db3"));

  reftest::Db db = reftest::SampleCorporateActions(gen_);
  const struct {
    std::vector<Value> row;
    const char* message;
  } cases[] = {
      {{"A", int64_t{2024011}, int64_t{1}}, "xrxd.db3 has an invalid exec_date 2024011: \"2024011\" is not a YYYYMMDD date"},
      {{"A", int64_t{0}, int64_t{1}}, "xrxd.db3 has an invalid exec_date 0: date must be positive"},
      {{"A", int64_t{20230230}, int64_t{1}}, "xrxd.db3 has an invalid exec_date 20230230: \"20230230\" is not a YYYYMMDD date"},
      {{"A", int64_t{20230101}, nullptr}, "read xrxd.db3 row: column 1: converting NULL to int64 is unsupported"},
  };
  for (const auto& c : cases) {
    // Both tables are cleared each round so only this case's rows are present.
    db.Exec("DELETE FROM xrxd; DELETE FROM share_change;");
    auto row = c.row;
    // The case gives only the first three columns; the rest are padded with NULL to the table's
    // eight.
    row.resize(8, nullptr);
    // A valid row for A goes in beside the bad one, so one bad row fails the whole query rather
    // than being skipped.
    db.Insert("INSERT INTO xrxd VALUES(?, ?, ?, ?, ?, ?, ?, ?)", {{"A", int64_t{20200101}, int64_t{1}, nullptr, nullptr, nullptr, nullptr, nullptr}, row});
    auto got = Actions("A");
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_EQ(got.error().Message(), c.message);
    // The same stored date in the share-change table.
    auto share = c.row;
    share.resize(5, nullptr);
    db.Insert("INSERT INTO share_change VALUES(?, ?, ?, ?, ?)", {share});
    auto shares = Shares("A", At(2030, 1, 1));
    ASSERT_FALSE(shares.has_value());
    std::string want = c.message;
    // Date errors read the same with "share_change" replacing the 8 characters of "xrxd.db3". For
    // example, "xrxd.db3 has an invalid exec_date 0: ..." becomes "share_change has an invalid
    // exec_date 0: ...". The NULL case instead reads "read share_change: column 1: ...".
    if (want.starts_with("xrxd.db3")) {
      want.replace(0, 8, "share_change");
    } else {
      want = "read share_change: column 1: converting NULL to int64 is unsupported";
    }
    EXPECT_EQ(shares.error().Message(), want);
  }
}

TEST_F(CorporateTest, ShareStructureAsOfADate) {
  Fill();
  const struct {
    // asOf picks the latest row whose date is not after asOf's own calendar date.
    Instant asOf;
    const char* effective;
    int64_t type;
  } cases[] = {
      {At(2022, 3, 5), "2022-03-05T00:00:00Z", 3},        // recorded exactly on the date
      {At(2022, 3, 4, 23), "2022-03-01T00:00:00Z", 2},    // the day before it
      {At(2022, 3, 4, 23, -5), "2022-03-01T00:00:00Z", 2},  // 04:00 UTC on the 5th, but the 4th where it was taken
      {At(2030, 1, 1), "2022-03-05T00:00:00Z", 3},        // the latest of several
      {At(2019, 1, 1), "2019-01-01T00:00:00Z", 1},
  };
  for (const auto& c : cases) {
    auto got = Shares("600000", c.asOf);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(common::FormatRFC3339(got->EffectiveDate).value(), c.effective) << common::FormatRFC3339(c.asOf).value();
    EXPECT_EQ(got->SourceType, c.type);
  }
  // asOf is echoed in its own -05:00 offset while the effective date stays at UTC midnight.
  auto got = Shares(" 600000 ", At(2022, 3, 4, 23, -5));
  EXPECT_EQ(*common::json::Encode(*got),
            R"({"security":"600000","generation":"g7","sourceFile":"xrxd.db3","asOf":"2022-03-04T23:00:00-05:00",)"
            R"("effectiveDate":"2022-03-01T00:00:00Z","sourceType":2,"floatShares":150})");
  auto zero = Shares("600000", At(2022, 3, 6));
  // A stored zero float count is printed, not omitted.
  EXPECT_NE(common::json::Encode(*zero)->find(R"("floatShares":0,"totalShares":300)"), std::string::npos);
}

TEST_F(CorporateTest, ShareChangeErrors) {
  Fill();
  auto blank = Shares("", At(2022, 1, 1));
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().Message(), "invalid reference query: security is required");
  // A zero asOf is refused, unlike the optional bounds of an action query.
  auto noDate = Shares("600000", {});
  ASSERT_FALSE(noDate.has_value());
  EXPECT_TRUE(common::Is(noDate.error(), ErrBadQuery));
  EXPECT_EQ(noDate.error().Message(),
            "invalid reference query: asOf is required; the share structure changes over time and cannot be answered "
            "without a date");
  // The first case is 15:00 UTC on 2018-12-31 in a UTC+8 offset, which is still before the
  // earliest row. The second case shows that "60000" does not match the 600000 rows.
  for (auto [security, asOf] : {std::pair{"600000", At(2018, 12, 31, 23, 8)}, std::pair{"60000", At(2030, 1, 1)}}) {
    auto none = Shares(security, asOf);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(common::Is(none.error(), ErrNotFound));
    // The message gives asOf's date in its own offset, so the non-zero OffsetSeconds tells which
    // case's date to expect.
    EXPECT_EQ(none.error().Message(), std::string("no such reference record: no share structure for ") + security +
                                          " as of " + (asOf.OffsetSeconds ? "2018-12-31" : "2030-01-01"));
  }
}

}  // namespace
}  // namespace reference
