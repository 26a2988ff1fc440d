// Read-only SQLite access for the reference readers: plain-path opening (never a URI, so no
// character of a directory name can change the mode or the file) of regular files only, bound
// parameters only, cells of at most 1 MiB, and statements that stop when the caller's context
// ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace reference {

class Statement;

// Database is a read-only connection. Opening never fails by itself: a file that cannot be
// opened, or that is no regular file (a FIFO, a device), is reported by the first Ping or
// Prepare, which is where a reader meets it, as "open PATH: reason" (a missing file as text
// only, never Is(ErrNotExist)). A cell longer than 1 MiB fails the step that reads it.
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
  // AttachReadOnly attaches the database file at `path` under `schema`, the path bound as a
  // parameter. The attachment is read-only like the main file, and refused like it when the
  // file is no regular file.
  common::Result<void> AttachReadOnly(const common::Context& ctx, const std::string& path, std::string_view schema);
  // Detach drops an attachment; failures are ignored.
  void Detach(std::string_view schema);

 private:
  common::Error LastError() const;
  friend class Statement;

  sqlite3* db_ = nullptr;
  std::optional<common::Error> openError_;
  const common::Context* ctx_ = nullptr;
};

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
