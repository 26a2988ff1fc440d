/*
 * Builds on-disk fixtures for tests. It provides a temporary directory that is removed on
 * destruction, and generation directories under ROOT/generations holding text files and SQLite
 * databases. It can also leave a database copied mid-write together with its WAL or rollback
 * journal. None of the helpers return an error: each prints what failed to stderr and aborts the
 * process, so callers need no checks. Generation ties the rest together: its constructor creates
 * the directory, File builds paths inside it, WriteFile, Calendar and Database write into it, and
 * Publish points ROOT/generations/CURRENT at it.
 */
#include "reference/testing/fixture.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "reference/filesync/store.h"

namespace reftest {
namespace {

// The string_views need not be NUL-terminated, so both are printed with an explicit length through
// %.*s. abort runs no destructors, so a live TempDir stays on disk after a failure.
[[noreturn]] void Die(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "reference fixture: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Creates the whole chain of parents with mode 0750; an error result is turned into an abort with
// its message.
void MustMakeDirs(const std::string& path) {
  auto made = filesync::MakeDirs(path, 0750);
  if (!made) Die("mkdir", made.error().Message());
}

void CopyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) Die("copy " + from, ec.message());
}

// Only a stream error aborts. A file that cannot be opened sets failbit, not badbit, so a missing
// file reads as an empty string; KeepInJournal relies on this to notice a journal that was never
// made.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Die("read", path);
  return out;
}

}  // namespace

// mkdtemp replaces the trailing six X's in place, so it needs a writable NUL-terminated copy. An
// unset or empty TMPDIR falls back to /tmp, e.g. prefix "reftest" gives the pattern
// "/tmp/reftestXXXXXX".
TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += '/';
  pattern += prefix;
  pattern += "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) Die("mkdtemp", pattern);
  path_ = buf.data();
}

// Errors are ignored so that the destructor never throws.
TempDir::~TempDir() { RemoveAll(path_); }

void RemoveAll(const std::string& path) {
  // The error_code overload turns a missing path or a failed removal into a silently ignored code
  // instead of an exception.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void WriteText(const std::string& path, std::string_view content) {
  // trunc drops any earlier content; the stream state is checked once after the write, so a failed
  // open also aborts here.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) Die("write", path);
}

Db::Db(const std::string& path) {
  // SQLite can hand back a handle even when the open fails, carrying the error message; the handle
  // is null only when it could not be allocated.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    Die(path, db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
  }
}

// A moved-from Db holds null, and closing a null handle does nothing.
Db::~Db() { sqlite3_close(db_); }

void Db::Exec(std::string_view sql) {
  char* err = nullptr;
  // sqlite3_exec needs NUL-terminated text, which a string_view does not guarantee. SQLite
  // allocates the message in err, so it is copied before sqlite3_free and only then reported.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string message = err != nullptr ? err : "unknown error";
    sqlite3_free(err);
    Die(text, message);
  }
}

// All rows go in between BEGIN and COMMIT, so they are written in one transaction; an empty list
// just commits nothing.
void Db::Insert(std::string_view sql, const std::vector<std::vector<Value>>& rows) {
  Exec("BEGIN");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    Die(sql, sqlite3_errmsg(db_));
  }
  for (const auto& row : rows) {
    // Clearing the bindings for every row makes a shorter row leave its trailing placeholders NULL
    // rather than keep the previous row's values.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (size_t i = 0; i < row.size(); ++i) {
      // SQLite numbers placeholders from 1, so row[0] binds to ?1.
      const int at = static_cast<int>(i) + 1;
      const Value& v = row[i];
      if (std::holds_alternative<int64_t>(v)) {
        sqlite3_bind_int64(stmt, at, std::get<int64_t>(v));
      } else if (std::holds_alternative<double>(v)) {
        sqlite3_bind_double(stmt, at, std::get<double>(v));
      } else if (std::holds_alternative<std::string>(v)) {
        const auto& s = std::get<std::string>(v);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text before the call returns.
        sqlite3_bind_text(stmt, at, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      } else {
        // The only remaining alternative is nullptr_t, which binds SQL NULL.
        sqlite3_bind_null(stmt, at);
      }
    }
    // Any result other than SQLITE_DONE, such as a constraint failure, aborts with the
    // connection's message.
    if (sqlite3_step(stmt) != SQLITE_DONE) Die(sql, sqlite3_errmsg(db_));
  }
  sqlite3_finalize(stmt);
  Exec("COMMIT");
}

Generation::Generation(std::string root, std::string id)
    : root_(std::move(root)), id_(std::move(id)), dir_(root_ + "/generations/" + id_) {
  MustMakeDirs(dir_);
}

std::string Generation::File(std::string_view name) const { return dir_ + "/" + std::string(name); }

// WritePointer writes the content exactly as given, so the line feed is added here.
void Generation::Publish() const { WritePointer(root_, id_ + "\n"); }

void Generation::WriteFile(std::string_view name, std::string_view content) const { WriteText(File(name), content); }

// Each day is followed by a line feed, so days {"d1","d2"} give "d1\nd2\n". An empty list writes
// an empty file.
void Generation::Calendar(const std::vector<std::string>& days) const {
  std::string text;
  for (const auto& d : days) {
    text += d;
    text += '\n';
  }
  WriteFile("notrade_day.txt", text);
}

Db Generation::Database(std::string_view name) const { return Db(File(name)); }

void KeepInLog(const std::string& path, std::string_view sql, bool checkpointed) {
  // All the work is done on a copy, so the file at path is only replaced by the finished state.
  const std::string stage = path + ".stage";
  CopyFile(path, stage);
  {
    Db writer(stage);
    // wal_autocheckpoint = 0 stops SQLite from moving the change into the main file by itself, so
    // it stays in the -wal file.
    writer.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
    writer.Exec(sql);
    if (checkpointed) writer.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // Copied while the writer is open: closing it would checkpoint the log and remove it.
    CopyFile(stage, path);
    CopyFile(stage + "-wal", path + "-wal");
  }
  // The scope has already closed the writer, so only the stage file needs removing here.
  RemoveAll(stage);
}

void KeepInJournal(const std::string& path, std::string_view sql, bool spilled) {
  const std::string stage = path + ".stage";
  CopyFile(path, stage);
  // A snapshot taken before the change lets the check below tell whether the change reached the
  // file.
  const std::string before = ReadWhole(stage);
  {
    Db writer(stage);
    // A cache of a few pages makes the change spill into the file before it commits.
    writer.Exec(spilled ? "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 10; BEGIN"
                        : "PRAGMA journal_mode = DELETE; BEGIN");
    writer.Exec(sql);
    // Copied while the transaction is open. Before a page of the file is written, the journal's
    // header is synced with its magic number; until then it starts with zeros.
    const std::string journal = ReadWhole(stage + "-journal");
    if (journal.empty()) Die(path, "the change left no journal");
    // Each check passes only when what is seen matches the request: with spilled, the header must
    // start with the magic and the file must differ from before; without it, neither may hold.
    if (journal.starts_with(kJournalMagic) != spilled) Die(path, "the journal's header is not as asked");
    if ((ReadWhole(stage) != before) != spilled) Die(path, "the file was not left as asked");
    CopyFile(stage, path);
    CopyFile(stage + "-journal", path + "-journal");
    // The rollback happens after the copies are taken, so they keep the uncommitted state while
    // the stage itself is restored and then deleted.
    writer.Exec("ROLLBACK");
  }
  RemoveAll(stage);
}

void WritePointer(const std::string& root, std::string_view content) {
  // The directory is created here so that a pointer can be written before any Generation exists
  // under the root.
  MustMakeDirs(root + "/generations");
  WriteText(root + "/generations/CURRENT", content);
}

void SampleCodeTable(const Generation& g, const std::vector<Security>& securities) {
  // The connection is closed when db goes out of scope at the end of the function.
  Db db = g.Database("CodeTable.db3");
  db.Exec(
      "CREATE TABLE SecTable(Code TEXT, Name TEXT, LongName TEXT, PinYin TEXT, Market TEXT, Category TEXT)");
  std::vector<std::vector<Value>> rows;
  rows.reserve(securities.size());
  for (const auto& s : securities) {
    // The values follow the column order, e.g. Name "Acme" gives LongName "Acme Co., Ltd.".
    rows.push_back({s.Code, s.Name, s.Name + " Co., Ltd.", s.Pinyin, s.Market, s.Category});
  }
  db.Insert("INSERT INTO SecTable VALUES(?, ?, ?, ?, ?, ?)", rows);
}

void SampleNames(const Generation& g, const std::vector<std::vector<Value>>& rows) {
  Db db = g.Database("symbol_names.db3");
  db.Exec("CREATE TABLE name_changes(symbol TEXT, newname TEXT, abbr TEXT, date INTEGER)");
  // Only three columns are named, so date is NULL in every row, and each row may bind at most
  // three values.
  db.Insert("INSERT INTO name_changes(symbol, newname, abbr) VALUES(?, ?, ?)", rows);
}

Db SampleCorporateActions(const Generation& g) {
  // The connection is returned open so that the caller can insert rows. desc is quoted because
  // DESC is an SQL keyword.
  Db db = g.Database("xrxd.db3");
  db.Exec(
      "CREATE TABLE xrxd(symbol TEXT, exec_date INTEGER, type INTEGER, stock_div_ratio REAL, cash_div_ratio REAL, "
      "allot_ratio REAL, allot_px INTEGER, \"desc\" TEXT);"
      "CREATE TABLE share_change(symbol TEXT, exec_date INTEGER, type INTEGER, float_shares INTEGER, "
      "total_shares INTEGER);");
  return db;
}

}  // namespace reftest
