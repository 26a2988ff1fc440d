// Read-only SQLite access for the reference readers: published files opened as immutable
// through one checked descriptor (no character of a directory name ever enters a URI), bound
// parameters only, cells of at most 1 MiB, temporary storage in memory under a process-wide heap
// limit, and statements that stop when the caller's context ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/file.h"

struct sqlite3;
struct sqlite3_stmt;

namespace reference {

class Statement;

// kSQLiteHeapLimit: the most SQLite may hold in this process, all connections together; an
// allocation past it fails the statement that asked ("out of memory").
inline constexpr int64_t kSQLiteHeapLimit = int64_t{256} << 20;

// Database is a read-only connection. Opening never fails by itself: a file that cannot be
// opened, or that is no regular file (a FIFO, a device), is reported by the first Ping or
// Prepare, which is where a reader meets it, as "open PATH: reason" (a missing file as text
// only, never Is(ErrNotExist)). A cell longer than 1 MiB fails the step that reads it.
//
// A published generation never changes, so its files are opened as immutable: SQLite looks for
// no journal and no write-ahead log beside them, takes no locks and writes nothing, even for a
// database in WAL mode or a generation on a read-only disk. The file is opened once, without
// blocking, and checked on that descriptor; SQLite then opens the same file through
// /proc/self/fd, so nothing put in its place meanwhile is ever read.
//
// Transactions still in a write-ahead log beside the file belong to the database, but an
// immutable read would not see them, and a read-only one could apply them only by writing an
// index beside the file. So a non-empty PATH-wal is refused as "open PATH: LOG holds a
// write-ahead log not yet checkpointed into the database" (Is(ErrUncheckpointedLog)); LOG is
// the name SQLite gives the log, beside the file that symbolic links lead to.
//
// A hot rollback journal beside the file means the file holds pages of a transaction never
// committed (a copy taken while a writer's change had spilled into it), which only the journal
// could undo; an immutable read would answer from them. So a PATH-journal (named like the log)
// whose header is a live one is refused as "open PATH: JOURNAL holds a rollback journal of a
// transaction neither committed nor rolled back", and one that starts with neither that header
// nor zeros as "open PATH: JOURNAL starts with neither a rollback journal's header nor zeros: it
// may hold a rollback journal of ..." (both Is(ErrHotJournal)). An empty journal, one whose
// header is zeroed, or none adds nothing.
//
// The log and the journal are opened like the file, without blocking, and one that is no
// regular file is refused as the file would be. Both checks come before SQLite opens the file,
// so nothing of a refused file is ever read.
class Database {
 public:
  // A closed handle: every use fails.
  Database() = default;
  // Open prepares a read-only handle on the file at `path`; nothing is ever written through it.
  static Database Open(const std::string& path);
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Ping reports whether the file could be opened.
  common::Result<void> Ping() const;
  // Prepare compiles one statement; its steps end with the context's error once `ctx` is done.
  // The context must outlive the statement.
  common::Result<Statement> Prepare(const common::Context& ctx, std::string_view sql);
  // AttachReadOnly attaches the database file at `path` under `schema`, opened like the main
  // file (immutable, through its checked descriptor), and refused like it when the file is no
  // regular file, its write-ahead log is not checkpointed or a hot journal lies beside it.
  common::Result<void> AttachReadOnly(const common::Context& ctx, const std::string& path, std::string_view schema);
  // RequireTable refuses a name of `schema` that is a view or a virtual table rather than a
  // table: "NAME is a view, not a table" (Is(ErrNotATable)). A view can generate rows without
  // end from a file of a few bytes. A name that is nothing at all passes, so that the statement
  // that reads it reports it as it always has.
  common::Result<void> RequireTable(const common::Context& ctx, std::string_view name,
                                    std::string_view schema = "main");
  // Detach drops an attachment; failures are ignored.
  void Detach(std::string_view schema);

 private:
  common::Error LastError() const;
  friend class Statement;

  sqlite3* db_ = nullptr;
  std::optional<common::Error> openError_;
  const common::Context* ctx_ = nullptr;
  // The checked descriptors SQLite opened its files through, kept while the connection lives.
  std::vector<common::RegularFile> files_;
};

// ErrNotATable: the target of RequireTable's refusal.
extern const common::Error ErrNotATable;
// ErrUncheckpointedLog: the target of the refusal of a database whose write-ahead log still
// holds transactions.
extern const common::Error ErrUncheckpointedLog;
// ErrHotJournal: the target of the refusal of a database beside which lies a hot rollback
// journal.
extern const common::Error ErrHotJournal;

// Statement is one compiled statement with its parameters and the row it stands on.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  void Bind(int index, std::string_view text);
  void Bind(int index, int64_t value);

  // Step moves to the next row: true when one is there, false at the end.
  common::Result<bool> Step();

  // Column readers of the current row, columns numbered from 0.
  int ColumnCount() const;
  bool IsNull(int column) const;
  // Text gives NULL as "", other values in their text form.
  std::string_view Text(int column) const;
  // Numbers: an integer column reads as an integer, a real one as a real, a text only when it
  // is exactly a number; anything else fails. NULL fails for RequiredInt and reads as absent
  // for the nullable forms.
  common::Result<int64_t> RequiredInt(int column) const;
  common::Result<std::optional<int64_t>> NullableInt(int column) const;
  common::Result<std::optional<double>> NullableReal(int column) const;
  // TextBytes is the length of the current row's text and blob cells together; other cells
  // count nothing (asking their length would turn them into text).
  size_t TextBytes() const;

 private:
  friend class Database;
  Statement(Database* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Database* db_;
  sqlite3_stmt* stmt_;
};

// OpenReadOnly opens the named file of a directory read-only (the path joined and cleaned).
Database OpenReadOnly(std::string_view dir, std::string_view file);

// QuoteIdentifier encloses a name in double quotes, doubling the quotes inside.
std::string QuoteIdentifier(std::string_view name);

}  // namespace reference
