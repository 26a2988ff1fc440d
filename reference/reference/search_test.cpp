/*
 * Tests the reference store's security search end to end against SQLite files in a temporary
 * published generation. Each SearchTest makes generation "s1" in a fresh temporary directory and
 * publishes it. It then seeds a code table, and sometimes a names database, through the reftest
 * helpers, and opens a new FileStore for every search. The tests check codes, matched fields,
 * paging, the JSON form and error messages. DiscoveryTest reuses that fixture to check how the
 * file, table and column roles are chosen, and when a names database is joined or ignored.
 * FixedSource feeds fixed candidates, or a failure, in as another kind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/format.h"
#include "common/json_writer.h"
#include "reference/reference/codetable.h"
#include "reference/reference/reference.h"
#include "reference/testing/fixture.h"

namespace reference {
namespace {

using reftest::Value;

class SearchTest : public ::testing::Test {
 protected:
  // gen_ is built from tmp_.Path(), which works only because tmp_ is declared before gen_ and
  // members initialise in declaration order. Publishing here means a test that seeds nothing still
  // meets a published generation that lacks a code table.
  SearchTest() : gen_(tmp_.Path(), "s1") { gen_.Publish(); }

  // Rows are code, name, pinyin, market, category. Three names hold "Bank", which the paging and
  // kinds tests count on.
  void Sample() {
    reftest::SampleCodeTable(gen_, {
                                       {"600000", "PF Bank", "pfyh", "SH", "stock"},
                                       {"600036", "CM Bank", "zsyh", "SH", "stock"},
                                       {"000001", "PA Bank", "payh", "SZ", "stock"},
                                       {"300750", "CATL", "ndsd", "SZ", "stock"},
                                       {"510300", "HS300 ETF", "hs300etf", "SH", "fund"},
                                   });
  }

  // Every call reopens the generations, so a search sees whatever the test wrote or dropped since
  // the previous call.
  FileStore Store(std::vector<std::shared_ptr<const CandidateSource>> sources = {}) {
    return *NewFileStore(*OpenGenerations(tmp_.Path()), std::move(sources));
  }
  // Limit and offset default to 0. Paging shows that a limit below 1 is reported as 20.
  common::Result<SearchResult> Search(std::string query, int64_t limit = 0, int64_t offset = 0,
                                      std::vector<std::string> kinds = {}) {
    return Store().SearchSecurities(ctx_, SearchQuery{std::move(query), limit, offset, std::move(kinds)});
  }
  // Codes keeps result order, so one comparison checks both which rows came back and their order.
  static std::vector<std::string> Codes(const SearchResult& r) {
    std::vector<std::string> out;
    for (const auto& c : r.Items) out.push_back(c.Code);
    return out;
  }

  reftest::TempDir tmp_;
  reftest::Generation gen_;
  common::Context ctx_ = common::Context::Background();
};

// "300" appears in both codes and also in the name "HS300 ETF". The second item still reports the
// code as its matched field, so the code is looked at before the name. The surrounding spaces are
// trimmed.
TEST_F(SearchTest, DigitsMatchTheCodeFirst) {
  Sample();
  auto r = Search(" 300 ");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Codes(*r), (std::vector<std::string>{"300750", "510300"}));
  EXPECT_EQ(r->Items[1].MatchedField, "code");
  EXPECT_EQ(r->Items[1].MatchedValue, "510300");
  // The fields come back sorted. There is no formerName because no names database exists yet.
  EXPECT_EQ(r->SearchedFields, (std::vector<std::string>{"code", "longName", "name", "pinyin"}));
}

TEST_F(SearchTest, RecordForm) {
  Sample();
  auto r = Search("catl");
  ASSERT_TRUE(r.has_value());
  // The limit of 0 shows up as 20. "generation" and "sourceFile" name the published generation and
  // the file the table came from.
  EXPECT_EQ(*common::json::Encode(*r),
            R"({"query":"catl","generation":"s1","sourceFile":"CodeTable.db3",)"
            R"("searchedFields":["code","longName","name","pinyin"],"searchedKinds":["security"],)"
            R"("offset":0,"limit":20,"hasMore":false,"items":[{"kind":"security","code":"300750","name":"CATL",)"
            R"("longName":"CATL Co., Ltd.","pinyin":"ndsd","market":"SZ","category":"stock",)"
            R"("matchedField":"name","matchedValue":"CATL"}]})");
  // A query that matches nothing still succeeds, with an empty items array and hasMore false.
  auto none = Search("nothing-like-it");
  ASSERT_TRUE(none.has_value());
  EXPECT_NE(common::json::Encode(*none)->find(R"("hasMore":false,"items":[])"), std::string::npos);
}

TEST_F(SearchTest, UpperCaseFindsLowerPinyin) {
  Sample();
  // Upper-case input finds the lower-case pinyin "zsyh", while Query echoes the text exactly as
  // sent.
  auto r = Search("ZSYH");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->Items.size(), 1u);
  EXPECT_EQ(r->Items[0].MatchedField, "pinyin");
  EXPECT_EQ(r->Items[0].MatchedValue, "zsyh");
  EXPECT_EQ(r->Query, "ZSYH");
}

TEST_F(SearchTest, PercentMatchesEveryRowWithoutAField) {
  Sample();
  // The test expects "%" to return all five rows with an empty matched field, rather than only the
  // rows whose text holds a percent sign.
  auto r = Search("%");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Items.size(), 5u);
  for (const auto& c : r->Items) EXPECT_EQ(c.MatchedField, "");
}

TEST_F(SearchTest, Paging) {
  // Worked case: with limit 2 and offset 0 the page is 600000 and 600036, and 000001 remains, so
  // hasMore is true. With limit 2 and offset 1 nothing lies beyond the page, so hasMore is false.
  // The INT64_MAX rows require limits and offsets at the top of int64 to give the expected page
  // and no error.
  Sample();  // "Bank" matches three rows
  const struct {
    int64_t limit, offset;
    std::vector<std::string> codes;
    bool more;
  } cases[] = {
      {1, 0, {"600000"}, true},
      {2, 0, {"600000", "600036"}, true},   // exactly offset + limit + 1 matches
      {3, 0, {"600000", "600036", "000001"}, false},
      {2, 1, {"600036", "000001"}, false},  // offset + limit == matches
      {0, 0, {"600000", "600036", "000001"}, false},
      {-4, 0, {"600000", "600036", "000001"}, false},
      {5, 3, {}, false},
      {5, 99, {}, false},
      {INT64_MAX, 0, {"600000", "600036", "000001"}, false},
      {INT64_MAX, INT64_MAX, {}, false},
      {1, INT64_MAX, {}, false},
  };
  for (const auto& c : cases) {
    auto r = Search("bank", c.limit, c.offset);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(Codes(*r), c.codes) << c.limit << "/" << c.offset;
    EXPECT_EQ(r->HasMore, c.more) << c.limit << "/" << c.offset;
    // Only the limit is normalised; the offset is echoed as given.
    EXPECT_EQ(r->Limit, c.limit < 1 ? 20 : c.limit);
    EXPECT_EQ(r->Offset, c.offset);
  }
}

// A page far into the candidates holds that page and the codes before it, not every candidate
// up to it; past the budget the search is refused.
TEST_F(SearchTest, OnlyThePageIsHeld) {
  std::vector<reftest::Security> rows;
  // Each name is "bank " plus 1000 'n', 1005 bytes, so all 300 rows match "bank".
  for (int i = 0; i < 300; ++i) rows.push_back({"c" + std::to_string(i), "bank " + std::string(1000, 'n'), "", "", ""});
  reftest::SampleCodeTable(gen_, rows);
  // The page's five candidates (their names twice: the name and the matched value) and 300 codes.
  Limits limits{.Bytes = 20 << 10};
  const FileStore store = *NewFileStore(*OpenGenerations(tmp_.Path()), {}, limits);
  // Worked budget: five names held twice is 10 × 1005 = 10050 bytes. The 300 codes c0…c299 add
  // 10×2 + 90×3 + 200×4 = 1090 bytes. That totals 11140, under 20480, and c295 onward remain, so
  // hasMore is true.
  auto r = store.SearchSecurities(ctx_, SearchQuery{.Query = "bank", .Limit = 5, .Offset = 290});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(Codes(*r), (std::vector<std::string>{"c290", "c291", "c292", "c293", "c294"}));
  EXPECT_TRUE(r->HasMore);
  // A 20-row page needs 40 × 1005 = 40200 bytes of names alone, beyond 20480, so the read is
  // refused with ErrOverBudget and the file's name.
  r = store.SearchSecurities(ctx_, SearchQuery{.Query = "bank", .Limit = 20, .Offset = 0});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(common::Is(r.error(), ErrOverBudget));
  EXPECT_EQ(r.error().Message(), "CodeTable.db3: over the budget of one reference read: more than 20480 bytes of text");
}

// Rows dropped as duplicates or as incomplete never make "hasMore" promise a page that would be
// empty, and never hide a match beyond them.
TEST_F(SearchTest, DroppedRowsKeepHasMoreHonest) {
  reftest::Db db = gen_.Database("CodeTable.db3");
  db.Exec("CREATE TABLE SecTable(Code TEXT, Name TEXT)");
  // Of the rows containing "alpha", the second and third A1 rows repeat a code, and the empty code
  // is incomplete. That leaves A1, A5 and A6 as the only countable matches. A3 and A4 do not
  // contain "alpha" at all.
  db.Insert("INSERT INTO SecTable VALUES(?, ?)", {
                                                    {"A1", "alpha one"},
                                                    {"A1", "alpha one again"},
                                                    {"", "alpha nameless code"},
                                                    {"A3", nullptr},
                                                    {"A4", "   "},
                                                    {"A1", "alpha one thrice"},
                                                    {"A5", "alpha five"},
                                                    {"A6", "alpha six"},
                                                });
  const struct {
    int64_t limit, offset;
    std::vector<std::string> codes;
    bool more;
  } cases[] = {
      {1, 0, {"A1"}, true},
      {1, 1, {"A5"}, true},
      {1, 2, {"A6"}, false},
      {2, 0, {"A1", "A5"}, true},
      {2, 1, {"A5", "A6"}, false},
      {3, 0, {"A1", "A5", "A6"}, false},
      {1, 3, {}, false},
  };
  for (const auto& c : cases) {
    auto r = Search("alpha", c.limit, c.offset);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(Codes(*r), c.codes) << c.limit << "/" << c.offset;
    EXPECT_EQ(r->HasMore, c.more) << c.limit << "/" << c.offset;
  }
  auto first = Search("alpha");
  EXPECT_EQ(first->Items[0].Name, "alpha one");  // the first row of a code wins
}

// Returns its fixed list for any query, or, when built with fail set, an error that quotes the
// query.
class FixedSource : public CandidateSource {
 public:
  FixedSource(std::string kind, std::vector<Candidate> found, bool fail = false)
      : kind_(std::move(kind)), found_(std::move(found)), fail_(fail) {}
  std::string Kind() const override { return kind_; }
  common::Result<std::vector<Candidate>> Match(const common::Context&, std::string_view query) const override {
    // %q quotes the query, giving the `source down for "bank"` text checked below.
    if (fail_) return common::Fail(common::Errorf("source down for %q", query));
    return found_;
  }

 private:
  std::string kind_;
  std::vector<Candidate> found_;
  bool fail_;
};

TEST_F(SearchTest, KindsAndSources) {
  Sample();
  auto fund = std::make_shared<FixedSource>("fund", std::vector<Candidate>{{"", "F1", "Bank fund"}, {"", "F2", "Bank fund 2"}});
  auto index = std::make_shared<FixedSource>("index", std::vector<Candidate>{{"", "I1", "Bank index"}});
  auto store = Store({fund, index});
  // Blank kinds count as no filter, so every kind is searched. The sources' candidates come first
  // (fund, then index), then the code table. A limit of 4 stops at 600000, and 600036 and 000001
  // remain, so hasMore is true.
  auto all = store.SearchSecurities(ctx_, SearchQuery{"bank", 4, 0, {" ", ""}});
  ASSERT_TRUE(all.has_value()) << all.error().Message();
  EXPECT_EQ(Codes(*all), (std::vector<std::string>{"F1", "F2", "I1", "600000"}));
  EXPECT_EQ(all->Items[0].Kind, "fund");
  EXPECT_EQ(all->Items[3].Kind, "security");
  EXPECT_TRUE(all->HasMore);
  // SearchedKinds lists the source kinds and security, sorted.
  EXPECT_EQ(all->SearchedKinds, (std::vector<std::string>{"fund", "index", "security"}));

  // " index " is trimmed and selects only the index source, leaving out fund and the code table.
  auto onlyIndex = store.SearchSecurities(ctx_, SearchQuery{"bank", 0, 0, {" index "}});
  ASSERT_TRUE(onlyIndex.has_value());
  EXPECT_EQ(Codes(*onlyIndex), (std::vector<std::string>{"I1"}));

  // Without sources: a kind other than security leaves the code table out; the report still names security.
  auto other = Search("bank", 0, 0, {"fund"});
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->Items.empty());
  EXPECT_FALSE(other->HasMore);
  EXPECT_EQ(other->SearchedKinds, (std::vector<std::string>{"security"}));
  // Naming security beside an unknown kind brings back the three bank rows.
  auto explicitSecurity = Search("bank", 0, 0, {"security", "fund"});
  EXPECT_EQ(explicitSecurity->Items.size(), 3u);

  // One failing source fails the whole search with its own message, even though the code table
  // would match.
  auto failing = Store({std::make_shared<FixedSource>("news", std::vector<Candidate>{}, true)})
                     .SearchSecurities(ctx_, SearchQuery{"bank"});
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().Message(), "source down for \"bank\"");
}

TEST_F(SearchTest, QueryErrors) {
  Sample();
  // Whitespace alone trims to nothing and is refused as ErrBadQuery.
  auto blank = Search(" \t");
  ASSERT_FALSE(blank.has_value());
  EXPECT_TRUE(common::Is(blank.error(), ErrBadQuery));
  EXPECT_EQ(blank.error().Message(), "invalid reference query: a query is required");
  // A negative offset is refused, unlike a negative limit, which falls back to 20.
  auto negative = Search("x", 0, -1);
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().Message(), "invalid reference query: offset must not be negative");
}

TEST_F(SearchTest, QueryTextNeverEntersTheStatement) {
  Sample();
  // Quotes and SQL keywords in the query match no row and raise no error.
  for (const char* q : {"' OR 1=1 --", "\") OR 1=1 --", "x'; DROP TABLE SecTable; --"}) {
    auto r = Search(q);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_TRUE(r->Items.empty()) << q;
  }
  // The table still answers afterwards with three rows, so none of those queries altered or
  // dropped it.
  EXPECT_EQ(Search("bank")->Items.size(), 3u);
}

TEST_F(SearchTest, FormerNamesFromTheNamesDatabase) {
  Sample();
  // 600000 has "Old Pudong" twice and "Older Pudong" once. The matched value below lists each
  // distinct former name once, joined by a comma.
  reftest::SampleNames(gen_, {{"600000", "Old Pudong", "opd"}, {"600000", "Older Pudong", "olpd"},
                              {"600000", "Old Pudong", "opd"}, {"000001", "SD Bank", "sdyh"}});
  auto r = Search("pudong");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_EQ(Codes(*r), (std::vector<std::string>{"600000"}));
  EXPECT_EQ(r->Items[0].MatchedField, "formerName");
  EXPECT_EQ(r->Items[0].MatchedValue, "Old Pudong,Older Pudong");
  EXPECT_EQ(r->SearchedFields, (std::vector<std::string>{"code", "formerName", "longName", "name", "pinyin"}));
  // "SDYH" matches the abbreviation kept in the names database, and the matched value is that
  // abbreviation.
  auto abbr = Search("SDYH");
  ASSERT_EQ(Codes(*abbr), (std::vector<std::string>{"000001"}));
  EXPECT_EQ(abbr->Items[0].MatchedField, "pinyin");
  EXPECT_EQ(abbr->Items[0].MatchedValue, "sdyh");
  EXPECT_EQ(abbr->Items[0].Pinyin, "payh");  // the role column is the code table's own
}

TEST_F(SearchTest, GenerationFailures) {
  // With nothing seeded, s1 is published but has no code table. The message lists the four file
  // names tried.
  auto none = Search("x");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(common::Is(none.error(), ErrNoGeneration));
  EXPECT_EQ(none.error().Message(),
            "no market file generation has been published: generation s1 carries no code table (looked for "
            "CodeTable.db3, CodeTable.db, codetable.db3, codetable.db)");

  // The pointer now names a generation whose directory does not exist.
  reftest::WritePointer(tmp_.Path(), "absent");
  auto unresolved = Search("x");
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_TRUE(unresolved.error().Message().starts_with(
      "no market file generation has been published: published generation absent is missing: "));

  // A regular file in place of the generation's directory fails at open, with a different message.
  reftest::WriteText(tmp_.Path() + "/generations/absent", "a file, not a directory");
  auto notDir = Search("x");
  ASSERT_FALSE(notDir.has_value());
  EXPECT_TRUE(notDir.error().Message().starts_with(
      "no market file generation has been published: read generation absent: open "))
      << notDir.error().Message();
}

// ---- Discovery -------------------------------------------------------------------------------

TEST(NormalizeColumnName, Forms) {
  // Surrounding spaces, underscores, inner spaces and hyphens go, letters are lowered, and dots
  // stay.
  EXPECT_EQ(NormalizeColumnName(" Security_ID "), "securityid");
  EXPECT_EQ(NormalizeColumnName("Sec Name"), "secname");
  EXPECT_EQ(NormalizeColumnName("Pin-Yin"), "pinyin");
  // Non-ASCII letters are lowered too. LowerText below shows this for accented Latin and Greek.
  EXPECT_EQ(NormalizeColumnName("ÄBC.x"), "äbc.x");
  EXPECT_EQ(LowerText("ÀÉÎ Σ"), "àéî σ");
}

class DiscoveryTest : public SearchTest {
 protected:
  // Returns the open failure unchanged, and otherwise runs column discovery on the opened
  // code-table database.
  common::Result<SecuritiesColumns> Columns() {
    auto opened = OpenSecurities(Store());
    if (!opened) return common::Fail(opened.error());
    return DiscoverSecuritiesColumns(ctx_, opened->db);
  }
};

TEST_F(DiscoveryTest, FileNamesIgnoreCase) {
  // The lower-case name with an upper-case extension is still found. SourceFile reports the name
  // as it is on disk.
  gen_.Database("codetable.DB").Exec("CREATE TABLE t(code, name); INSERT INTO t VALUES('X1', 'xname');");
  auto r = Search("x1");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->SourceFile, "codetable.DB");
  EXPECT_EQ(Codes(*r), (std::vector<std::string>{"X1"}));
}

TEST_F(DiscoveryTest, OnlyThePreferredFileIsTried) {
  // CodeTable.db3 is present but not a database. The search fails on it rather than falling back
  // to the valid CodeTable.db.
  gen_.Database("CodeTable.db").Exec("CREATE TABLE t(code, name); INSERT INTO t VALUES('X1', 'xname');");
  gen_.WriteFile("CodeTable.db3", "this is no database, only text long enough to fill a header page");
  auto r = Search("x1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "inspect code table schema: file is not a database");
}

TEST_F(DiscoveryTest, TablePreference) {
  {
    reftest::Db db = gen_.Database("CodeTable.db3");
    db.Exec(
        "CREATE TABLE Alpha(code, name); CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT);"
        "CREATE TABLE SECTABLE(code, name);");
  }
  auto cols = Columns();
  ASSERT_TRUE(cols.has_value()) << cols.error().Message();
  // SECTABLE wins over Alpha, though it was created last and in upper case.
  EXPECT_EQ(cols->table, "SECTABLE");
  gen_.Database("CodeTable.db3").Exec("DROP TABLE SECTABLE");
  EXPECT_EQ(Columns()->table, "Alpha");
  // AUTOINCREMENT also made sqlite_sequence. With Alpha and seq gone, that table remains, yet no
  // usable table is found.
  gen_.Database("CodeTable.db3").Exec("DROP TABLE Alpha; DROP TABLE seq;");
  auto none = Columns();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(common::Is(none.error(), ErrNoGeneration));
  EXPECT_EQ(none.error().Message(), "no market file generation has been published: code table has no usable table");
}

TEST_F(DiscoveryTest, ColumnRoles) {
  // The table name holds a doubled quote, and the column names hold spaces, underscores and mixed
  // case.
  gen_.Database("CodeTable.db3")
      .Exec(
          "CREATE TABLE \"Sec\"\"Table\"(\"Security_ID\", \"Sec Name\", \"PinYin\", spell, Full_Name, Alias, "
          "OldName, Exchange, SecType)");
  auto cols = Columns();
  ASSERT_TRUE(cols.has_value()) << cols.error().Message();
  EXPECT_EQ(cols->table, "Sec\"Table");
  EXPECT_EQ(cols->code, "Security_ID");
  EXPECT_EQ(cols->name, "Sec Name");
  EXPECT_EQ(cols->longName, "Full_Name");
  EXPECT_EQ(cols->pinyin, "PinYin");
  EXPECT_EQ(cols->market, "Exchange");
  EXPECT_EQ(cols->category, "SecType");
  std::vector<std::string> searched;
  for (const auto& c : cols->searchable) searched.push_back(c.field + ":" + c.name);
  // Both PinYin and spell take the pinyin role. Alias and OldName are searched although no role
  // field is checked for them here.
  EXPECT_EQ(searched, (std::vector<std::string>{"code:Security_ID", "name:Sec Name", "longName:Full_Name", "pinyin:PinYin",
                                                "pinyin:spell", "alias:Alias", "formerName:OldName"}));
  // Quoted identifiers with quotes inside work end to end.
  gen_.Database("CodeTable.db3")
      .Exec("INSERT INTO \"Sec\"\"Table\"(\"Security_ID\", \"Sec Name\", spell, OldName) VALUES('Q1', 'q', 'qspell', 'qold')");
  // Finding the row through OldName and spell shows that the quoted table and column names also
  // work in the generated query.
  auto r = Search("qold");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_EQ(r->Items.size(), 1u);
  EXPECT_EQ(r->Items[0].MatchedField, "formerName");
  EXPECT_EQ(Search("QSPELL")->Items[0].MatchedField, "pinyin");
}

TEST_F(DiscoveryTest, SymbolOnlyTableHasNoName) {
  // A code column alone is not enough: the search below is refused because no name column exists.
  gen_.Database("CodeTable.db3").Exec("CREATE TABLE t(symbol, market)");
  auto cols = Columns();
  ASSERT_TRUE(cols.has_value());
  EXPECT_EQ(cols->code, "symbol");
  EXPECT_EQ(cols->name, "");
  auto r = Search("x");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(common::Is(r.error(), ErrNoGeneration));
  EXPECT_EQ(r.error().Message(),
            "no market file generation has been published: code table CodeTable.db3 has no recognisable code or name "
            "column");
}

TEST_F(DiscoveryTest, NamesDatabaseVariants) {
  Sample();
  const struct {
    const char* schema;
    std::vector<std::string> fields;
  } cases[] = {
      {"CREATE TABLE Name_Changes(Symbol, NewName, Abbr)", {"code", "formerName", "longName", "name", "pinyin"}},
      {"CREATE TABLE namechange(Code, Name)", {"code", "formerName", "longName", "name", "pinyin"}},
      {"CREATE TABLE name_changes(Symbol, Label, Abbr)", {"code", "longName", "name", "pinyin"}},
      {"CREATE TABLE renames(Symbol, NewName)", {"code", "longName", "name", "pinyin"}},
  };
  for (const auto& c : cases) {
    // The file is removed first, so the previous case's schema cannot linger.
    reftest::RemoveAll(gen_.File("symbol_names.db3"));
    gen_.Database("symbol_names.db3").Exec(c.schema);
    auto r = Search("bank");
    ASSERT_TRUE(r.has_value()) << c.schema << ": " << r.error().Message();
    EXPECT_EQ(r->SearchedFields, c.fields) << c.schema;
    EXPECT_EQ(r->Items.size(), 3u) << c.schema;
  }
  // With Abbr, both computed columns exist.
  reftest::RemoveAll(gen_.File("symbol_names.db3"));
  gen_.Database("symbol_names.db3").Exec("CREATE TABLE Name_Changes(Symbol, NewName, Abbr)");
  auto opened = OpenSecurities(Store());
  ASSERT_TRUE(opened.has_value());
  auto cols = DiscoverSecuritiesColumns(ctx_, opened->db);
  auto names = AttachNames(ctx_, opened->db, opened->namesPath);
  ASSERT_TRUE(names.has_value() && names->has_value());
  // With Abbr present, two computed columns follow the table's own: __formername, then __pinyin.
  auto virt = VirtualNameColumns(**names, *cols);
  ASSERT_EQ(virt.size(), 2u);
  EXPECT_EQ(virt[0].name, "__formername");
  EXPECT_EQ(virt[1].name, "__pinyin");
}

TEST_F(DiscoveryTest, UnusableNamesFileIsIgnored) {
  Sample();
  // A names file that is not a database leaves the search running on the code table alone, without
  // formerName.
  gen_.WriteFile("Symbol_Names.DB3", "no database here, only text that fills more than a header would");
  auto r = Search("bank");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Items.size(), 3u);
  EXPECT_EQ(r->SearchedFields, (std::vector<std::string>{"code", "longName", "name", "pinyin"}));
}

TEST_F(DiscoveryTest, NamesFileThatIsNoFileIsIgnored) {
  // A FIFO would hold the attachment until a writer came; it is no database to attach.
  Sample();
  // 0600 makes a FIFO at the names database's path, in place of a regular file.
  ASSERT_EQ(::mkfifo(gen_.File("symbol_names.db3").c_str(), 0600), 0);
  auto r = Search("bank");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Items.size(), 3u);
  EXPECT_EQ(r->SearchedFields, (std::vector<std::string>{"code", "longName", "name", "pinyin"}));
}

TEST_F(DiscoveryTest, NamesWithChangesNotInTheFileFailTheSearch) {
  // Searched without them, former names committed in the log would go missing without a word;
  // beside a hot journal, the file holds names never committed.
  const struct {
    const char* suffix;
    std::function<void(const std::string& names)> leave;
    std::string refusal;
  } cases[] = {
      {"-wal",
       [](const std::string& names) {
         // The inserted row is left only in the -wal file.
         reftest::KeepInLog(names, "INSERT INTO name_changes VALUES('600001', 'Old Shenzhen', 'osz', 20240101)");
       },
       " holds a write-ahead log not yet checkpointed into the database"},
      {"-journal",
       [](const std::string& names) {
         // A transaction of 200 rows is left in a rollback journal, never committed or rolled
         // back.
         reftest::KeepInJournal(names,
                                "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 200) "
                                "INSERT INTO name_changes SELECT '600001', printf('%.*c', 2000, 'x'), 'osz', i FROM r");
       },
       " holds a rollback journal of a transaction neither committed nor rolled back"},
  };
  Sample();
  const std::string names = gen_.File("symbol_names.db3");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    // The database and both side files are cleared, so one case's leftovers cannot decide the
    // other.
    for (const char* file : {"", "-wal", "-journal"}) reftest::RemoveAll(names + file);
    reftest::SampleNames(gen_, {{"600000", "Old Pudong", "opd"}});
    c.leave(names);
    auto r = Search("bank");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(common::Is(r.error(), ErrNoGeneration));
    // The side file is named by the canonical path, because the store resolves the link behind the
    // open descriptor.
    EXPECT_EQ(r.error().Message(), "no market file generation has been published: open symbol_names.db3: open " +
                                       names + ": " + std::filesystem::canonical(names).string() + c.suffix +
                                       c.refusal);
  }
}

TEST_F(DiscoveryTest, NamesUnderAnyDirectoryName) {
  // The directory and generation names hold '?', '#', '%' and "mode=rwc". The store opens files
  // through /proc/self/fd URIs, so these characters never reach SQLite's URI parser and the names
  // database still attaches.
  reftest::TempDir tmp("names?mode=rwc#%2F");
  reftest::Generation g(tmp.Path(), "g?#");
  g.Publish();
  reftest::SampleCodeTable(g, {{"600000", "PF Bank", "pfyh", "SH", "stock"}});
  reftest::SampleNames(g, {{"600000", "Old Pudong", "opd"}});
  auto store = *NewFileStore(*OpenGenerations(tmp.Path()));
  auto r = store.SearchSecurities(ctx_, SearchQuery{"pudong"});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_EQ(r->Items.size(), 1u);
  EXPECT_EQ(r->Items[0].MatchedField, "formerName");
}

}  // namespace
}  // namespace reference
