// toolrelay's reference actions over hostile generations: every call answers within its
// deadline and 5 s, the process stays under 1 GiB, and the next call is served as usual.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "reference/blocks/blocks_fixture.h"
#include "reference/testing/fixture.h"
#include "tests/process.h"
#include "tests/relay.h"

// A namespace of its own: the end-to-end tests compile as one translation unit.
namespace referencelimits {
namespace {

constexpr uint64_t kMemoryLimit = uint64_t{1} << 30;
constexpr int64_t kTimeoutMs = 4000;

// Relay is one toolrelay kept running across the calls of a test, its address space limited to
// 1 GiB (but under AddressSanitizer, which reserves more than that).
class Relay {
 public:
  explicit Relay(const std::vector<std::string>& env = {})
      : child_(TOOLRELAY_PATH, {}, env, e2e::kAddressSanitizer ? 0 : kMemoryLimit) {}
  // A relay that left a call unanswered is killed rather than waited for.
  ~Relay() {
    if (!stuck_) {
      EXPECT_EQ(child_.CloseAndWait(), 0);
    }
  }

  // Call sends one frame and gives its reply, which must come within the call's deadline and
  // the 5 s added to it; nullopt when it did not.
  std::optional<e2e::Reply> Call(std::string_view fn, const std::string& root, std::string_view args) {
    const e2e::Frame frame{.ID = ++id_,
                           .Fn = std::string(fn),
                           .Payload = R"({"files":")" + root + R"(","timeoutMs":)" + std::to_string(kTimeoutMs) + "," +
                                      std::string(args) + "}"};
    child_.Write(*common::json::Encode(frame) + "\n");
    const auto line = child_.ReadLine(std::chrono::milliseconds(kTimeoutMs + 5000));
    e2e::Reply reply;
    if (!line || !common::json::Decode(*line, reply, common::json::Policy::kStrict)) {
      stuck_ = true;
      return std::nullopt;
    }
    reply.line = *line;
    return reply;
  }

 private:
  e2e::Child child_;
  uint64_t id_ = 0;
  bool stuck_ = false;
};

// The sample generation: blocks, calendar, a code table with former names, corporate actions.
void publishSample(const reftest::Generation& g) {
  blockstest::Write(g, blockstest::Sample());
  g.Calendar({"20240101"});
  reftest::SampleCodeTable(g, {{"sh600000", "浦发银行", "PFYH", "sh", "A"}});
  reftest::SampleNames(g, {{std::string("sh600000"), std::string("浦发"), std::string("PF")}});
  reftest::Db db = reftest::SampleCorporateActions(g);
  db.Insert("INSERT INTO xrxd VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
            {{std::string("sh600000"), int64_t{20230719}, int64_t{1}, nullptr, 3.2, nullptr, nullptr, nullptr}});
  g.Publish();
}

struct Action {
  std::string fn;
  std::string args;
  std::string expect;  // a part of the reply's value over the sample
};

const Action kDividends{"datafeed.dividends", R"("security":"sh600000")", R"("effectiveDate":"2023-07-19T00:00:00Z")"};
const Action kMembers{"datafeed.members", R"("blockName":"人工智能")", R"("members":["sh600001","sh600001","sz000001"])"};
const Action kSearch{"datafeed.search", R"("query":"浦发")", R"("matchedField":"name")"};
const Action kFormerName{"datafeed.search", R"("query":"PF")", R"("code":"sh600000")"};
const Action kCalendar{"datafeed.calendar", R"("date":"2024-01-01")", R"("isTrading":false)"};

// expectServed checks that a call over an intact generation still answers as usual.
void expectServed(Relay& relay, const std::string& root, const Action& action) {
  const auto reply = relay.Call(action.fn, root, action.args);
  ASSERT_TRUE(reply.has_value()) << action.fn << ": no answer";
  ASSERT_TRUE(reply->OK) << reply->line;
  EXPECT_NE(reply->Value.find(action.expect), std::string::npos) << reply->Value;
}

// expectRefused checks that a call is refused with code 7 and a message holding `text`.
void expectRefused(Relay& relay, const std::string& root, const Action& action, const std::string& text) {
  const auto reply = relay.Call(action.fn, root, action.args);
  ASSERT_TRUE(reply.has_value()) << "no answer";
  EXPECT_EQ(reply->Code, 7) << reply->line;
  EXPECT_NE(reply->Message.find(text), std::string::npos) << reply->line;
}

// expectFifoAnswered puts a FIFO in the place of the file at `path`, beside a database, and
// checks that the call answers at once: refused naming the FIFO, or served where the database
// is then left out (not `refused`).
void expectFifoAnswered(Relay& relay, const std::string& root, const Action& action, const std::string& path,
                        bool refused) {
  reftest::RemoveAll(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  if (refused) {
    expectRefused(relay, root, action, "open " + path + ": not a regular file");
    return;
  }
  const auto reply = relay.Call(action.fn, root, action.args);
  ASSERT_TRUE(reply.has_value()) << "no answer";
  EXPECT_TRUE(reply->OK) << reply->line;
}

// A database copied with its rollback journal while a writer's change, never committed, had
// spilled into it: refused, naming the database and the journal, where the call used to answer
// from the change (2,990 of 3,000 dividends). Nothing of the file is read: every call on it is
// refused, whatever it asks. A FIFO in the journal's place is refused at once (a names database
// beside it goes unused, as when the database itself is none), and the next call is served.
// Copied before the change reached the file, its journal's header still zeroed, or with the
// journal empty, the same files answer as committed.
TEST(DatafeedReferenceLimitsTest, AHotRollbackJournalIsRefused) {
  reftest::TempDir tmp("e2ejournal");
  constexpr std::string_view kGrow =
      "CREATE TABLE later(x); WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 100) "
      "INSERT INTO later SELECT zeroblob(4000) FROM r";
  const Action kMany{kDividends.fn, R"("security":"sz000001")", R"("cashDividendRatio":1,)"};
  const Action kShares{"datafeed.shareChange", R"("security":"sh600000","asOf":"2024-01-02")", ""};
  const struct {
    std::string file;
    std::string_view sql;
    std::vector<Action> refused;
    Action served;     // over the files copied before the change reached them
    bool fifoRefused;  // a FIFO journal refuses the call rather than leaving the file unused
  } cases[] = {
      {"xrxd.db3", "UPDATE xrxd SET cash_div_ratio = 99 WHERE symbol = 'sz000001'", {kMany, kDividends, kShares},
       kMany, true},
      {"latest_blocks.db3", kGrow, {kMembers}, kMembers, true},
      {"CodeTable.db3", kGrow, {kSearch}, kSearch, true},
      {"symbol_names.db3", kGrow, {kFormerName}, kFormerName, false},
  };
  // The sample with 3,000 dividends of sz000001, each with a description.
  auto publish = [](const reftest::Generation& g) {
    publishSample(g);
    reftest::Db(g.File("xrxd.db3"))
        .Exec("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 3000) "
              "INSERT INTO xrxd SELECT 'sz000001', 20200101, 0, NULL, 1.0, NULL, NULL, printf('%.*c', 100, 'x') "
              "FROM r");
  };
  Relay relay;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string root = tmp.Path() + "/" + std::to_string(++n);
    reftest::Generation g(root, "g1");
    publish(g);
    const std::string db = g.File(c.file);
    reftest::KeepInJournal(db, c.sql);
    // The journal as SQLite names it, beside the file with its links resolved.
    const std::string journal = std::filesystem::canonical(db).string() + "-journal";
    for (const auto& action : c.refused) {
      SCOPED_TRACE(action.args);
      expectRefused(relay, root, action,
                    db + ": " + journal +
                        " holds a rollback journal of a transaction neither committed nor rolled back");
    }

    expectFifoAnswered(relay, root, c.served, journal, c.fifoRefused);

    const std::string before = root + "-before";
    reftest::Generation early(before, "g1");
    publish(early);
    reftest::KeepInJournal(early.File(c.file), c.sql, false);
    expectServed(relay, before, c.served);
    ASSERT_EQ(::truncate((early.File(c.file) + "-journal").c_str(), 0), 0);
    expectServed(relay, before, c.served);
  }
}

// A database in WAL mode in a generation that cannot be written: read as it is, with no -wal or
// -shm file made beside it (as root the directory's mode does not stop them).
TEST(DatafeedReferenceLimitsTest, AWalDatabaseIsReadWithoutWritingBesideIt) {
  reftest::TempDir tmp("e2ewal");
  reftest::Generation g(tmp.Path(), "g1");
  publishSample(g);
  g.Database("xrxd.db3").Exec("PRAGMA journal_mode = WAL");
  ASSERT_EQ(::chmod(g.Dir().c_str(), 0555), 0);
  Relay relay;
  expectServed(relay, tmp.Path(), kDividends);
  expectServed(relay, tmp.Path(), kDividends);
  for (const char* suffix : {"-wal", "-shm"}) {
    struct stat st;
    EXPECT_NE(::lstat((g.File("xrxd.db3") + suffix).c_str(), &st), 0) << suffix << " was made";
  }
  ASSERT_EQ(::chmod(g.Dir().c_str(), 0755), 0);
}

// A database in WAL mode whose last transaction is still in its -wal, both files copied as a
// publisher would: refused, naming the database and the log, where the call used to answer
// without that transaction. A FIFO in the log's place answers at once (a names database beside
// it goes unused, as when the database itself is none), and the next call is served.
// Checkpointed, the same files answer in full.
TEST(DatafeedReferenceLimitsTest, AWriteAheadLogNotCheckpointedIsRefused) {
  reftest::TempDir tmp("e2elog");
  constexpr std::string_view kLater =
      "INSERT INTO xrxd VALUES('sh600000', 20240301, 1, NULL, 1.5, NULL, NULL, NULL)";
  const Action kInFull{kDividends.fn, kDividends.args,
                       R"("cashDividendRatio":3.2},{"effectiveDate":"2024-03-01T00:00:00Z")"};
  const struct {
    std::string file;
    std::string_view sql;
    Action action;         // served over the checkpointed files
    bool fifoRefused;      // a FIFO log refuses the call rather than leaving the file unused
  } cases[] = {
      {"xrxd.db3", kLater, kInFull, true},
      {"latest_blocks.db3", "CREATE TABLE later(x)", kMembers, true},
      {"CodeTable.db3", "CREATE TABLE later(x)", kSearch, true},
      {"symbol_names.db3", "CREATE TABLE later(x)", kFormerName, false},
  };
  Relay relay;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string root = tmp.Path() + "/" + std::to_string(++n);
    reftest::Generation g(root, "g1");
    publishSample(g);
    const std::string db = g.File(c.file);
    reftest::KeepInLog(db, c.sql);
    // The log as SQLite names it, beside the file with its links resolved.
    const std::string log = std::filesystem::canonical(db).string() + "-wal";
    expectRefused(relay, root, c.action,
                  db + ": " + log + " holds a write-ahead log not yet checkpointed into the database");

    expectFifoAnswered(relay, root, c.action, log, c.fifoRefused);

    const std::string checkpointed = root + "-checkpointed";
    reftest::Generation ok(checkpointed, "g1");
    publishSample(ok);
    reftest::KeepInLog(ok.File(c.file), c.sql, true);
    expectServed(relay, checkpointed, c.action);
  }
}

// xrxd.db3 swapped with a FIFO by rename() while calls run: the file checked is the file read,
// so a call answers or refuses the FIFO, and never waits for a writer.
TEST(DatafeedReferenceLimitsTest, AFifoSwappedInIsNeverRead) {
  reftest::TempDir tmp("e2eswap");
  reftest::Generation g(tmp.Path(), "g1");
  publishSample(g);
  const std::string db = g.File("xrxd.db3"), kept = g.File("kept.db3"), next = g.File("next");
  ASSERT_EQ(::link(db.c_str(), kept.c_str()), 0);
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    for (int i = 0; i < 1'000'000 && !stop; ++i) {
      // In turn a FIFO and the database take the name, each by one rename().
      const bool fifo = i % 2 == 0;
      if (fifo ? ::mkfifo(next.c_str(), 0600) != 0 : ::link(kept.c_str(), next.c_str()) != 0) break;
      if (::rename(next.c_str(), db.c_str()) != 0) break;
    }
    (void)::unlink(next.c_str());
    (void)::unlink(db.c_str());
    (void)::link(kept.c_str(), db.c_str());
  });
  Relay relay;
  for (int call = 0; call < 300; ++call) {
    const auto reply = relay.Call(kDividends.fn, tmp.Path(), kDividends.args);
    if (!reply) {
      ADD_FAILURE() << "call " << call << ": no answer";
      break;
    }
    if (!reply->OK) {
      EXPECT_NE(reply->Message.find("not a regular file"), std::string::npos) << reply->line;
    }
  }
  stop = true;
  swapper.join();
  expectServed(relay, tmp.Path(), kDividends);
}

// A view or a virtual table where a table is read is refused: a file of a few hundred bytes can
// define a view of endless rows of a megabyte each.
TEST(DatafeedReferenceLimitsTest, OnlyTablesAreRead) {
  reftest::TempDir tmp("e2eview");
  constexpr std::string_view kEndless = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) ";
  struct Case {
    std::string file;
    std::string sql;
    Action action;
  };
  const Case cases[] = {
      {"xrxd.db3",
       "DROP TABLE xrxd; CREATE VIEW xrxd AS " + std::string(kEndless) +
           "SELECT 'sh600000' AS symbol, 20240101 AS exec_date, 1 AS type, NULL AS stock_div_ratio, "
           "NULL AS cash_div_ratio, NULL AS allot_ratio, NULL AS allot_px, printf('%.*c', 1000000, 'x') AS \"desc\" "
           "FROM r",
       kDividends},
      {"xrxd.db3",
       "DROP TABLE share_change; CREATE VIRTUAL TABLE share_change USING fts5(symbol, exec_date, type, float_shares, "
       "total_shares)",
       {"datafeed.shareChange", R"("security":"sh600000","asOf":"2024-01-02")", ""}},
      {"latest_blocks.db3",
       "DROP TABLE block_const_wide; CREATE VIEW block_const_wide AS " + std::string(kEndless) +
           "SELECT 32 AS vexo_typ_i8, 'k' || i AS blk_id_str, printf('%.*c', 1000000, 'a') AS symbols, '' AS weights "
           "FROM r",
       kMembers},
      {"CodeTable.db3",
       "DROP TABLE SecTable; CREATE VIRTUAL TABLE SecTable USING fts5(Code, Name)",
       kSearch},
  };
  Relay relay;
  int n = 0;
  for (const Case& c : cases) {
    const std::string root = tmp.Path() + "/" + std::to_string(++n);
    reftest::Generation g(root, "g1");
    publishSample(g);
    g.Database(c.file).Exec(c.sql);
    const auto reply = relay.Call(c.action.fn, root, c.action.args);
    ASSERT_TRUE(reply.has_value()) << c.sql << ": no answer";
    EXPECT_EQ(reply->Code, 7) << reply->line.substr(0, 300);
    EXPECT_NE(reply->Message.find("only tables are read"), std::string::npos) << reply->line.substr(0, 300);
  }
  const std::string good = tmp.Path() + "/good";
  publishSample(reftest::Generation(good, "g1"));
  expectServed(relay, good, kDividends);
  expectServed(relay, good, kMembers);
}

// Block files past the budget of one load are refused before they take the memory: rows of a
// megabyte of symbols each, SysBlocks.xml of millions of elements, or of more items than one
// load reads.
TEST(DatafeedReferenceLimitsTest, BlockFilesPastTheBudgetAreRefused) {
  reftest::TempDir tmp("e2ebudget");
  std::string symbols;
  while (symbols.size() + 2 <= (1 << 20) - 64) symbols += "a,";  // the row within its 1 MiB
  auto repeated = [](std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string head = R"(<?xml version="1.0"?><VEXOStudio><Types>)", tail = "</Types></VEXOStudio>";
  struct Case {
    std::string name;
    std::function<void(blockstest::Files&)> change;
    std::string expect;
  };
  const Case cases[] = {
      {"members",
       [&](blockstest::Files& f) {
         for (int i = 0; i < 4; ++i) f.constituents.push_back({int64_t{32}, "w" + std::to_string(i), symbols, nullptr});
       },
       "blocks: read block_const_wide: over the budget of one reference read: more than 2000000 members"},
      {"markup", [&](blockstest::Files& f) { f.xml = head + repeated("<Item/>", 1'100'000) + tail; },
       "blocks: SysBlocks.xml: parse: over the budget of one reference read: more than 1000000 tags and attributes"},
      {"items", [&](blockstest::Files& f) { f.xml = head + repeated(R"(<Item type="x"/>)", 100'001) + tail; },
       "blocks: SysBlocks.xml: parse: over the budget of one reference read: more than 100000 items"},
  };
  Relay relay;
  for (const Case& c : cases) {
    const std::string root = tmp.Path() + "/" + c.name;
    reftest::Generation g(root, "g1");
    blockstest::Files files = blockstest::Sample();
    c.change(files);
    blockstest::Write(g, files);
    g.Publish();
    const auto reply = relay.Call(kMembers.fn, root, kMembers.args);
    ASSERT_TRUE(reply.has_value()) << c.name << ": no answer";
    EXPECT_EQ(reply->Code, 7) << reply->line.substr(0, 300);
    EXPECT_EQ(reply->Message, c.expect);
  }
  const std::string good = tmp.Path() + "/good";
  publishSample(reftest::Generation(good, "g1"));
  expectServed(relay, good, kMembers);
}

// A bad line of notrade_day.txt is quoted by its head only: a calendar linked to
// /proc/self/environ used to put the whole environment into the reply.
TEST(DatafeedReferenceLimitsTest, ABadCalendarLineIsQuotedByItsHeadOnly) {
  reftest::TempDir tmp("e2ecalendar");
  const std::string secret = "TR_REFERENCE_SECRET=do-not-show";
  struct Case {
    std::string name;
    std::function<void(const reftest::Generation&)> make;
    // toolrelay keeps itself out of core files, which makes its own /proc/self/environ
    // readable by root only: for anyone else the link fails to open, which shows nothing either.
    bool mayBeUnreadable = false;
  };
  const Case cases[] = {
      {"environ",
       [](const reftest::Generation& g) {
         ASSERT_EQ(::symlink("/proc/self/environ", g.File("notrade_day.txt").c_str()), 0);
       },
       true},
      // The same shape as an environment, in a file anyone can read.
      {"environment-like",
       [&](const reftest::Generation& g) {
         g.WriteFile("notrade_day.txt", std::string("LANG=C.UTF-8\0PATH=/usr/bin:/bin\0", 32) + secret +
                                            std::string(1, '\0') + std::string(2000, 'x'));
       }},
      {"long line", [](const reftest::Generation& g) { g.WriteFile("notrade_day.txt", std::string(60000, '7')); }},
  };
  Relay relay({secret});
  for (const Case& c : cases) {
    const std::string root = tmp.Path() + "/" + c.name;
    reftest::Generation g(root, "g1");
    publishSample(g);
    reftest::RemoveAll(g.File("notrade_day.txt"));
    c.make(g);
    const auto reply = relay.Call(kCalendar.fn, root, kCalendar.args);
    ASSERT_TRUE(reply.has_value()) << c.name << ": no answer";
    EXPECT_EQ(reply->Code, 7) << reply->line;
    const bool unreadable = c.mayBeUnreadable && reply->Message.find("Permission denied") != std::string::npos;
    if (!unreadable) {
      EXPECT_LT(reply->Message.size(), 120u) << reply->line;
      EXPECT_NE(reply->Message.find("notrade_day.txt line 1: \""), std::string::npos) << reply->line;
    }
    EXPECT_EQ(reply->Message.find("do-not-show"), std::string::npos) << reply->line;
  }
  const std::string good = tmp.Path() + "/good";
  publishSample(reftest::Generation(good, "g1"));
  expectServed(relay, good, kCalendar);
}

}  // namespace
}  // namespace referencelimits
