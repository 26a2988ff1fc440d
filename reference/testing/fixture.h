// Generation fixtures for tests and benchmarks: a reference root in a fresh temporary directory,
// generation directories with text files and SQLite databases written by the test itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace reftest {

// TempDir makes a fresh directory under $TMPDIR (or /tmp) whose name starts with `prefix`, and
// removes it with everything inside when destroyed. The prefix may hold any byte but '/'.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "reftest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// RemoveAll deletes a file or a directory tree; a missing path is fine.
void RemoveAll(const std::string& path);
// WriteText writes `content` to `path`, replacing it; aborts the test binary on failure.
void WriteText(const std::string& path, std::string_view content);

// A value for one column of an inserted row: NULL, an integer, a real or a text.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

// Db is a writable SQLite connection used only to build fixtures. Every failure aborts with
// the database's message, since a fixture that cannot be built makes the test meaningless.
class Db {
 public:
  explicit Db(const std::string& path);
  ~Db();
  Db(Db&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Exec runs one or more statements of `sql`.
  void Exec(std::string_view sql);
  // Insert runs `sql` (with ? placeholders) once for each row, inside one transaction.
  void Insert(std::string_view sql, const std::vector<std::vector<Value>>& rows);

 private:
  sqlite3* db_ = nullptr;
};

// Generation is one generation directory ROOT/generations/ID under a reference root.
class Generation {
 public:
  // Creates ROOT/generations/ID (and the parents) when missing.
  Generation(std::string root, std::string id);

  const std::string& Root() const { return root_; }
  const std::string& ID() const { return id_; }
  const std::string& Dir() const { return dir_; }
  // Path of a file of the generation.
  std::string File(std::string_view name) const;

  // Publish makes this generation the current one: writes ID and a line feed to CURRENT.
  void Publish() const;
  // WriteFile writes a text file of the generation.
  void WriteFile(std::string_view name, std::string_view content) const;
  // Calendar writes notrade_day.txt with one YYYYMMDD line per listed day.
  void Calendar(const std::vector<std::string>& days) const;
  // Database opens (creating when missing) an SQLite file of the generation for writing.
  Db Database(std::string_view name) const;

 private:
  std::string root_;
  std::string id_;
  std::string dir_;
};

// KeepInLog puts the database at `path` in WAL mode and runs `sql` on it, leaving that
// transaction in PATH-wal, not checkpointed: the two files as a copy taken while a writer held
// the database open. With `checkpointed`, the log is checkpointed and left empty instead.
void KeepInLog(const std::string& path, std::string_view sql, bool checkpointed = false);

// kJournalMagic opens the header of a rollback journal that SQLite has synced.
inline constexpr std::string_view kJournalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);

// KeepInJournal runs `sql` on the database at `path` in a transaction left open, with a page
// cache so small that the change spills into the file, and leaves the file and PATH-journal as
// a copy taken then: the file holds the change never committed, the journal the pages it
// replaced. `sql` must change more pages than the cache holds (a few dozen). Without `spilled`
// the cache is the usual one and the copy is taken before the change reaches the file: the
// journal's header is still zeroed and the file as committed. The fixture aborts when the files
// are not so.
void KeepInJournal(const std::string& path, std::string_view sql, bool spilled = true);

// WritePointer writes `content` as ROOT/generations/CURRENT as it is.
void WritePointer(const std::string& root, std::string_view content);

// One security of a sample code table.
struct Security {
  std::string Code;
  std::string Name;
  std::string Pinyin;
  std::string Market;
  std::string Category;
};

// SampleCodeTable writes CodeTable.db3 with table SecTable(Code, Name, LongName, PinYin, Market,
// Category); the long name is the name followed by " Co., Ltd.".
void SampleCodeTable(const Generation& g, const std::vector<Security>& securities);

// SampleNames writes symbol_names.db3 with table name_changes(symbol, newname, abbr, date); each
// entry is (code, former name, abbreviation).
void SampleNames(const Generation& g, const std::vector<std::vector<Value>>& rows);

// SampleCorporateActions writes xrxd.db3 with its two tables, empty, in the published layout:
// xrxd(symbol, exec_date, type, stock_div_ratio, cash_div_ratio, allot_ratio, allot_px, desc)
// and share_change(symbol, exec_date, type, float_shares, total_shares).
Db SampleCorporateActions(const Generation& g);

}  // namespace reftest
