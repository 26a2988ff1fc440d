#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "common/file.h"
#include "common/format.h"
#include "common/path_error.h"
#include "reference/reference/reference.h"
#include "reference/testing/fixture.h"

namespace reference {
namespace {

TEST(OpenGenerations, RefusesBlankRoot) {
  for (const char* root : {"", "   "}) {
    auto gen = OpenGenerations(root);
    ASSERT_FALSE(gen.has_value());
    EXPECT_EQ(gen.error().Message(), "no market file generation has been published: a generations root is required");
    EXPECT_TRUE(common::Is(gen.error(), ErrNoGeneration));
  }
}

TEST(OpenGenerations, CreationFailureIsTextOnly) {
  reftest::TempDir tmp;
  reftest::WriteText(tmp.Path() + "/file", "");
  auto gen = OpenGenerations(tmp.Path() + "/file");
  ASSERT_FALSE(gen.has_value());
  EXPECT_TRUE(common::Is(gen.error(), ErrNoGeneration));
  EXPECT_TRUE(gen.error().Message().starts_with("no market file generation has been published: mkdir "))
      << gen.error().Message();
  EXPECT_EQ(common::As<common::PathErrorDetail>(gen.error()), nullptr);
}

TEST(OpenGenerations, CreatesMissingRootAndKeepsCurrentCauses) {
  reftest::TempDir tmp;
  const std::string root = tmp.Path() + "/new";
  auto gen = OpenGenerations(root);
  ASSERT_TRUE(gen.has_value());
  struct stat st;
  EXPECT_EQ(::stat((root + "/generations").c_str(), &st), 0);
  // The resolver itself keeps the file system's cause (the block dictionary relies on it) ...
  auto cur = (*gen)->Current();
  ASSERT_FALSE(cur.has_value());
  EXPECT_TRUE(common::Is(cur.error(), common::ErrNotExist));
  // ... the readers carry it as text only.
  auto store = NewFileStore(*gen);
  ASSERT_TRUE(store.has_value());
  auto day = store->TradingDay(common::Context::Background(), "2024-01-02");
  ASSERT_FALSE(day.has_value());
  EXPECT_TRUE(common::Is(day.error(), ErrNoGeneration));
  EXPECT_FALSE(common::Is(day.error(), common::ErrNotExist));
  EXPECT_TRUE(day.error().Message().starts_with(
      "no market file generation has been published: no generation published: open "))
      << day.error().Message();
}

TEST(NewFileStore, NeedsAGeneration) {
  auto store = NewFileStore(nullptr);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().Message(), "reference store requires a generation resolver");
  EXPECT_FALSE(common::Is(store.error(), ErrNoGeneration));
}

TEST(FileStore, BrokenPointerIsNoGeneration) {
  reftest::TempDir tmp;
  reftest::Generation(tmp.Path() + "/x", "g");
  reftest::WritePointer(tmp.Path(), "../x");
  auto store = NewFileStore(*OpenGenerations(tmp.Path()));
  auto day = store->TradingDay(common::Context::Background(), "2024-01-02");
  ASSERT_FALSE(day.has_value());
  EXPECT_TRUE(common::Is(day.error(), ErrNoGeneration));
  EXPECT_EQ(day.error().Message(),
            "no market file generation has been published: the CURRENT pointer \"../x\" does not name a generation "
            "directory");
}

// Characters that a URI file name would read as query, fragment or escape stay part of the path.
TEST(FileStore, OpensDatabasesUnderAnyDirectoryName) {
  reftest::TempDir tmp("ref?mode=rwc#%41");
  const std::string root = tmp.Path() + "/root?mode=rw#frag%20";
  reftest::Generation g(root, "gen?x#y\\z");
  g.Publish();
  {
    reftest::Db db = g.Database("probe.db3");
    db.Exec("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(42);");
  }
  auto store = NewFileStore(*OpenGenerations(root));
  ASSERT_TRUE(store.has_value());
  auto opened = store->Open("probe.db3");
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_EQ(opened->Generation, "gen?x#y\\z");
  const auto ctx = common::Context::Background();
  auto stmt = opened->DB.Prepare(ctx, "SELECT v FROM t");
  ASSERT_TRUE(stmt.has_value()) << stmt.error().Message();
  ASSERT_TRUE(*stmt->Step());
  EXPECT_EQ(*stmt->RequiredInt(0), 42);
  // Read-only, whatever the directory name says.
  auto write = opened->DB.Prepare(ctx, "INSERT INTO t VALUES(1)");
  ASSERT_TRUE(write.has_value());
  auto step = write->Step();
  ASSERT_FALSE(step.has_value());
  EXPECT_NE(step.error().Message().find("readonly"), std::string::npos) << step.error().Message();
}

TEST(FileStore, MissingDatabaseSurfacesAtFirstUse) {
  reftest::TempDir tmp;
  reftest::Generation g(tmp.Path(), "g");
  g.Publish();
  auto store = NewFileStore(*OpenGenerations(tmp.Path()));
  auto opened = store->Open("absent.db3");
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(opened->DB.Ping().has_value());
  const auto ctx = common::Context::Background();
  auto stmt = opened->DB.Prepare(ctx, "SELECT 1");
  ASSERT_FALSE(stmt.has_value());
  EXPECT_EQ(stmt.error().Message(), "open " + g.File("absent.db3") + ": No such file or directory");
  // Nothing was created by the attempt.
  struct stat st;
  EXPECT_NE(::stat(g.File("absent.db3").c_str(), &st), 0);
}

TEST(Database, StatementsStopWithTheContext) {
  reftest::TempDir tmp;
  reftest::Generation g(tmp.Path(), "g");
  g.Database("x.db3").Exec("CREATE TABLE t(v)");
  auto db = OpenReadOnly(g.Dir(), "x.db3");
  auto [ctx, cancel] = common::Context::WithCancel(common::Context::Background());
  auto stmt = db.Prepare(ctx, "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) FROM c");
  ASSERT_TRUE(stmt.has_value());
  cancel();
  auto step = stmt->Step();
  ASSERT_FALSE(step.has_value());
  EXPECT_TRUE(common::Is(step.error(), common::ErrCanceled));
}

// Only what SQLite parsed as a table passes, not a view or a virtual table.
TEST(Database, RequireTableRefusesViewsAndVirtualTables) {
  reftest::TempDir tmp;
  reftest::Generation g(tmp.Path(), "g");
  g.Database("x.db3").Exec(
      "CREATE TABLE t(v); CREATE VIEW v AS SELECT 1; CREATE VIRTUAL TABLE f USING fts5(v);");
  auto db = OpenReadOnly(g.Dir(), "x.db3");
  const auto ctx = common::Context::Background();
  const struct {
    std::string name;
    std::string refusal;  // empty: passes
  } cases[] = {
      {"t", ""},
      {"T", ""},
      {"absent", ""},
      {"f_data", ""},
      {"v", "only tables are read: v is a view"},
      {"f", "only tables are read: f is a virtual table"},
  };
  for (const auto& c : cases) {
    auto got = db.RequireTable(ctx, c.name);
    if (c.refusal.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(common::Is(got.error(), ErrNotATable));
    EXPECT_EQ(got.error().Message(), c.refusal);
  }
}

// A write-ahead log that still holds transactions is refused: the file alone would answer without
// them. SQLite reads such a log whatever the database's header says, and beside the file that a
// symbolic link leads to. A log that is no regular file is refused without waiting on it.
TEST(Database, RefusesAWriteAheadLogNotCheckpointed) {
  reftest::TempDir tmp;
  reftest::Generation g(tmp.Path(), "g");
  const std::string db = g.File("x.db3");
  g.Database("x.db3").Exec("CREATE TABLE t(v); INSERT INTO t VALUES(1)");
  reftest::KeepInLog(db, "INSERT INTO t VALUES(2)");
  const std::string log = std::filesystem::canonical(db).string() + "-wal";
  const std::string refusal = log + " holds a write-ahead log not yet checkpointed into the database";
  const auto ctx = common::Context::Background();
  auto expectRefused = [&](std::string_view file, const common::Error& kind, const std::string& message) {
    auto opened = OpenReadOnly(g.Dir(), file);
    auto ping = opened.Ping();
    ASSERT_FALSE(ping.has_value()) << file;
    EXPECT_TRUE(common::Is(ping.error(), kind)) << ping.error().Message();
    EXPECT_EQ(ping.error().Message(), message);
    auto attached = OpenReadOnly(g.Dir(), "other.db3");
    auto attach = attached.AttachReadOnly(ctx, g.File(file), "other");
    ASSERT_FALSE(attach.has_value()) << file;
    EXPECT_EQ(attach.error().Message(), message);
  };
  g.Database("other.db3").Exec("CREATE TABLE o(v)");

  expectRefused("x.db3", ErrUncheckpointedLog, "open " + db + ": " + refusal);
  ASSERT_EQ(::symlink(db.c_str(), g.File("link.db3").c_str()), 0);
  expectRefused("link.db3", ErrUncheckpointedLog, "open " + g.File("link.db3") + ": " + refusal);
  {
    std::fstream header(db, std::ios::in | std::ios::out | std::ios::binary);
    header.seekp(18);
    header.write("\1\1", 2);
    ASSERT_TRUE(header.good());
  }
  expectRefused("x.db3", ErrUncheckpointedLog, "open " + db + ": " + refusal);
  reftest::RemoveAll(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  expectRefused("x.db3", common::ErrNotRegular, "open " + log + ": not a regular file");
}

// Checkpointed, with its log left empty or gone, a database in WAL mode is read in full, and
// nothing is made beside it.
TEST(Database, ReadsAWriteAheadLogDatabaseCheckpointed) {
  reftest::TempDir tmp;
  reftest::Generation g(tmp.Path(), "g");
  const std::string db = g.File("x.db3");
  g.Database("x.db3").Exec("CREATE TABLE t(v); INSERT INTO t VALUES(1)");
  reftest::KeepInLog(db, "INSERT INTO t VALUES(2)", true);
  const auto ctx = common::Context::Background();
  for (bool logKept : {true, false}) {
    if (!logKept) reftest::RemoveAll(db + "-wal");
    auto opened = OpenReadOnly(g.Dir(), "x.db3");
    auto stmt = opened.Prepare(ctx, "SELECT count(*) FROM t");
    ASSERT_TRUE(stmt.has_value()) << stmt.error().Message();
    ASSERT_TRUE(*stmt->Step());
    EXPECT_EQ(*stmt->RequiredInt(0), 2);
    struct stat st;
    EXPECT_NE(::lstat((db + "-shm").c_str(), &st), 0);
    EXPECT_EQ(::lstat((db + "-wal").c_str(), &st) == 0, logKept);
  }
}

// kRows fills a table t with 3,000 rows of v = 1, each beside 100 bytes: a change to all of them
// takes more pages than a small cache holds.
constexpr std::string_view kRows =
    "CREATE TABLE t(v, pad); WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 3000) "
    "INSERT INTO t SELECT 1, randomblob(100) FROM r";

// A hot rollback journal beside the file: the file holds a change never committed, spilled into
// it by a writer whose transaction was open when both were copied. Refused before a statement
// can read anything of the file, beside the file a link leads to and when attached too. A journal
// cut short or of unknown header is refused alike, and one that is no regular file at once.
TEST(Database, RefusesAHotRollbackJournal) {
  reftest::TempDir tmp;
  reftest::Generation g(tmp.Path(), "g");
  const std::string db = g.File("x.db3");
  g.Database("x.db3").Exec(kRows);
  g.Database("other.db3").Exec("CREATE TABLE o(v)");
  reftest::KeepInJournal(db, "UPDATE t SET v = 2");
  ASSERT_EQ(::symlink(db.c_str(), g.File("link.db3").c_str()), 0);
  const std::string journal = std::filesystem::canonical(db).string() + "-journal";
  const auto ctx = common::Context::Background();
  // Each file is refused with "open FILE: " and `refusal`, or `refusal` alone when not `named`.
  auto expectRefused = [&](const common::Error& kind, const std::string& refusal, bool named = true) {
    for (std::string_view file : {"x.db3", "link.db3"}) {
      SCOPED_TRACE(file);
      const std::string message = named ? "open " + g.File(file) + ": " + refusal : refusal;
      auto opened = OpenReadOnly(g.Dir(), file);
      auto ping = opened.Ping();
      ASSERT_FALSE(ping.has_value());
      EXPECT_TRUE(common::Is(ping.error(), kind)) << ping.error().Message();
      EXPECT_EQ(ping.error().Message(), message);
      auto stmt = opened.Prepare(ctx, "SELECT sum(v) FROM t");
      ASSERT_FALSE(stmt.has_value());
      EXPECT_EQ(stmt.error().Message(), message);
      auto attached = OpenReadOnly(g.Dir(), "other.db3");
      auto attach = attached.AttachReadOnly(ctx, g.File(file), "other");
      ASSERT_FALSE(attach.has_value());
      EXPECT_EQ(attach.error().Message(), message);
    }
  };
  const std::string hot = journal + " holds a rollback journal of a transaction neither committed nor rolled back";
  const std::string unknown = journal +
                              " starts with neither a rollback journal's header nor zeros: it may hold a rollback "
                              "journal of a transaction neither committed nor rolled back";
  {
    SCOPED_TRACE("as copied");
    expectRefused(ErrHotJournal, hot);
  }
  const struct {
    const char* name;
    std::string head;
    const std::string& refusal;
  } cases[] = {
      {"the magic number alone", std::string(reftest::kJournalMagic), hot},
      {"cut short in its magic number", std::string(reftest::kJournalMagic.substr(0, 3)), unknown},
      {"a zero, then more", std::string("\0\0\0\0\0\0\0\1", 8), unknown},
      {"a database's header", "SQLite format 3", unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reftest::WriteText(journal, c.head);
    expectRefused(ErrHotJournal, c.refusal);
  }
  reftest::RemoveAll(journal);
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  expectRefused(common::ErrNotRegular, "open " + journal + ": not a regular file", false);
}

// A journal without a live header adds nothing, and the file reads what was committed: empty,
// as TRUNCATE mode leaves it; zeroed, as PERSIST mode leaves it; with the header still zeroed,
// copied while a change was open but not yet in the file; a few zeros.
TEST(Database, ReadsBesideAJournalWithoutALiveHeader) {
  const struct {
    const char* name;
    std::function<void(const std::string& db)> leave;
    int64_t sum;  // of v over t
  } cases[] = {
      {"committed in TRUNCATE mode",
       [](const std::string& db) { reftest::Db(db).Exec("PRAGMA journal_mode = TRUNCATE; UPDATE t SET v = 2"); },
       6000},
      {"committed in PERSIST mode",
       [](const std::string& db) { reftest::Db(db).Exec("PRAGMA journal_mode = PERSIST; UPDATE t SET v = 2"); },
       6000},
      {"open, not yet in the file",
       [](const std::string& db) { reftest::KeepInJournal(db, "UPDATE t SET v = 2 WHERE rowid = 1", false); }, 3000},
      {"a few zeros", [](const std::string& db) { reftest::WriteText(db + "-journal", std::string(4, '\0')); }, 3000},
  };
  const auto ctx = common::Context::Background();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reftest::TempDir tmp;
    reftest::Generation g(tmp.Path(), "g");
    const std::string db = g.File("x.db3");
    g.Database("x.db3").Exec(kRows);
    c.leave(db);
    struct stat st;
    ASSERT_EQ(::stat((db + "-journal").c_str(), &st), 0) << "no journal was left";
    auto opened = OpenReadOnly(g.Dir(), "x.db3");
    auto stmt = opened.Prepare(ctx, "SELECT sum(v) FROM t");
    ASSERT_TRUE(stmt.has_value()) << stmt.error().Message();
    auto step = stmt->Step();
    ASSERT_TRUE(step.has_value()) << step.error().Message();
    EXPECT_EQ(*stmt->RequiredInt(0), c.sum);
  }
}

// spilledFiles counts the temporary files SQLite holds open ("etilqs_" names, deleted).
int spilledFiles() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.filename().string().starts_with("etilqs_")) ++n;
  }
  return n;
}

// Sorts stay in memory, spilling no temporary file of any size, and a sort past what SQLite may
// hold fails.
TEST(Database, SortsStayInMemoryUnderTheHeapLimit) {
  reftest::TempDir tmp;
  reftest::Generation g(tmp.Path(), "g");
  g.Database("x.db3").Exec("CREATE TABLE t(v)");
  auto db = OpenReadOnly(g.Dir(), "x.db3");
  const auto ctx = common::Context::Background();
  auto sort = [&](int rows) {
    return db.Prepare(ctx, common::Sprintf("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < %d) "
                                           "SELECT i, printf('%%.*c', 1000000, 'x') FROM r ORDER BY i DESC",
                                           rows));
  };
  {
    auto within = sort(64);
    ASSERT_TRUE(within.has_value()) << within.error().Message();
    auto step = within->Step();
    ASSERT_TRUE(step.has_value()) << step.error().Message();
    EXPECT_EQ(*within->RequiredInt(0), 64);
    EXPECT_EQ(spilledFiles(), 0);
  }
  auto past = sort(400);
  ASSERT_TRUE(past.has_value()) << past.error().Message();
  auto step = past->Step();
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().Message(), "out of memory: SQLite holds at most 256 MiB in this process");
}

TEST(QuoteIdentifier, DoublesQuotes) {
  EXPECT_EQ(QuoteIdentifier("plain"), "\"plain\"");
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace reference
