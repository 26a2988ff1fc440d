#include "reference/reference/sqlite.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "common/file.h"
#include "common/format.h"
#include "common/path_error.h"
#include "reference/filesync/store.h"

namespace reference {
namespace {

// How many virtual-machine steps run between two looks at the caller's context.
constexpr int kProgressSteps = 1000;
// The most one cell (and one row) may hold. A cell is read whole in one step, beyond the reach
// of the context, and copied several times on its way to a reply; the published files hold
// names, dates and lists of codes, the longest a few dozen KiB.
constexpr int kMaxCellBytes = 1 << 20;

// checkRegular opens the file the way SQLite will, but without blocking, and refuses anything
// but a regular file: SQLite's own open of a FIFO waits for a writer forever. A missing file
// is reported as text only, so that it reads as the generation's fault and not the caller's.
std::optional<common::Error> checkRegular(const std::string& path) {
  auto file = common::RegularFile::Open(path);
  if (file) return std::nullopt;
  if (common::Is(file.error(), common::ErrNotExist)) return common::Error(file.error().Message());
  return file.error();
}

// A relative path that begins with "file:" would read as a URI where URIs are enabled
// process-wide; "./" in front keeps it a plain path.
std::string PlainPath(const std::string& path) {
  if (path.starts_with("file:")) return "./" + path;
  return path;
}

int OnProgress(void* arg) {
  const auto* ctx = static_cast<const common::Context*>(arg);
  return ctx != nullptr && ctx->Done() ? 1 : 0;
}

}  // namespace

Database Database::Open(const std::string& path) {
  Database db;
  if ((db.openError_ = checkRegular(path))) return db;
  const std::string plain = PlainPath(path);
  const int rc = sqlite3_open_v2(plain.c_str(), &db.db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    db.openError_ =
        common::Error("open " + path + ": " + (db.db_ != nullptr ? sqlite3_errmsg(db.db_) : sqlite3_errstr(rc)));
    sqlite3_close(db.db_);
    db.db_ = nullptr;
    return db;
  }
  sqlite3_limit(db.db_, SQLITE_LIMIT_LENGTH, kMaxCellBytes);
  return db;
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), openError_(std::move(other.openError_)), ctx_(other.ctx_) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
    openError_ = std::move(other.openError_);
    ctx_ = other.ctx_;
  }
  return *this;
}

Database::~Database() { sqlite3_close(db_); }

common::Error Database::LastError() const {
  if (db_ == nullptr) return openError_ ? *openError_ : common::Error("database is closed");
  return common::Error(sqlite3_errmsg(db_));
}

common::Result<void> Database::Ping() const {
  if (db_ == nullptr) return common::Fail(LastError());
  return {};
}

common::Result<Statement> Database::Prepare(const common::Context& ctx, std::string_view sql) {
  if (db_ == nullptr) return common::Fail(LastError());
  if (auto err = ctx.Err()) return common::Fail(*err);
  ctx_ = &ctx;
  sqlite3_progress_handler(db_, kProgressSteps, OnProgress, const_cast<common::Context*>(&ctx));
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    common::Error err = LastError();
    sqlite3_finalize(stmt);
    return common::Fail(std::move(err));
  }
  return Statement(this, stmt);
}

common::Result<void> Database::AttachReadOnly(const common::Context& ctx, const std::string& path,
                                              std::string_view schema) {
  if (auto refused = checkRegular(path)) return common::Fail(*refused);
  auto stmt = TR_TRY(Prepare(ctx, "ATTACH DATABASE ? AS " + QuoteIdentifier(schema)));
  stmt.Bind(1, PlainPath(path));
  TR_TRY(stmt.Step());
  return {};
}

void Database::Detach(std::string_view schema) {
  if (db_ == nullptr) return;
  const std::string sql = "DETACH DATABASE " + QuoteIdentifier(schema);
  sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Bind(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

common::Result<bool> Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  if (rc == SQLITE_INTERRUPT && db_->ctx_ != nullptr) {
    if (auto err = db_->ctx_->Err()) return common::Fail(*err);
  }
  if (rc == SQLITE_TOOBIG) {
    return common::Fail(common::Errorf("%s: a cell holds at most %d bytes", db_->LastError().Message(), kMaxCellBytes));
  }
  return common::Fail(db_->LastError());
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string_view Statement::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

common::Result<int64_t> Statement::RequiredInt(int column) const {
  auto v = TR_TRY(NullableInt(column));
  if (!v) return common::Fail(common::Sprintf("column %d: converting NULL to int64 is unsupported", column));
  return *v;
}

common::Result<std::optional<int64_t>> Statement::NullableInt(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return std::optional<int64_t>();
    case SQLITE_INTEGER:
      return std::optional<int64_t>(sqlite3_column_int64(stmt_, column));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(stmt_, column);
      if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return std::optional<int64_t>(static_cast<int64_t>(d));
      return common::Fail(common::Sprintf("column %d: converting %v to int64: not a whole number", column, d));
    }
    default: {
      const std::string_view text = Text(column);
      int64_t v = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return std::optional<int64_t>(v);
      return common::Fail(common::Sprintf("column %d: converting %q to int64: invalid syntax", column, text));
    }
  }
}

common::Result<std::optional<double>> Statement::NullableReal(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return std::optional<double>();
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return std::optional<double>(sqlite3_column_double(stmt_, column));
    default: {
      const std::string_view text = Text(column);
      double v = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return std::optional<double>(v);
      return common::Fail(common::Sprintf("column %d: converting %q to float64: invalid syntax", column, text));
    }
  }
}

Database OpenReadOnly(std::string_view dir, std::string_view file) {
  // Backslashes stay: on this platform they are ordinary characters of a name.
  return Database::Open(filesync::JoinPath(dir, file));
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace reference
