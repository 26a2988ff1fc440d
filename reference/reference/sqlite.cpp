#include "reference/reference/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/file.h"
#include "common/format.h"
#include "common/path_error.h"
#include "reference/filesync/store.h"

namespace reference {

const common::Error ErrNotATable = common::Error("only tables are read");
const common::Error ErrUncheckpointedLog = common::Error("a write-ahead log not yet checkpointed into the database");
const common::Error ErrHotJournal =
    common::Error("a rollback journal of a transaction neither committed nor rolled back");

namespace {

// How many virtual-machine steps run between two looks at the caller's context.
constexpr int kProgressSteps = 1000;
// The most one cell (and one row) may hold. A cell is read whole in one step, beyond the reach
// of the context, and copied several times on its way to a reply; the published files hold
// names, dates and lists of codes, the longest a few dozen KiB.
constexpr int kMaxCellBytes = 1 << 20;

// refusal words the failure to open a file for SQLite. A missing file is reported as text only,
// so that it reads as the generation's fault and not the caller's.
common::Error refusal(const common::Error& err) {
  if (common::Is(err, common::ErrNotExist)) return common::Error(err.Message());
  return err;
}

constexpr char kVfsName[] = "reference-fd";
constexpr std::string_view kDescriptorDir = "/proc/self/fd/";

using OpenCall = int (*)(const char*, int, int);
OpenCall systemOpen = nullptr;

// openDescriptor is SQLite's open(). The unix VFS opens every file with O_NOFOLLOW, which
// refuses /proc/self/fd/N, a link by its kind; for those names alone the flag goes, and the
// kernel opens the file the descriptor holds, not a path.
int openDescriptor(const char* path, int flags, int mode) {
  if (std::string_view(path).starts_with(kDescriptorDir)) flags &= ~O_NOFOLLOW;
  return systemOpen(path, flags, mode);
}

// keepName gives SQLite the name of a file as it is. The unix VFS resolves symbolic links itself
// and would turn /proc/self/fd/N into the path the file had, then open that path anew; kept as
// it is, the name makes the kernel hand over the very file that was checked.
int keepName(sqlite3_vfs*, const char* name, int size, char* out) {
  const size_t n = std::strlen(name);
  if (n >= static_cast<size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, n + 1);
  return SQLITE_OK;
}

// setUp registers the VFS of checked descriptors and sets SQLite's heap limit, once per process.
// The limit is process-wide: SQLite keeps no per-connection account.
void setUp() {
  static const bool done = [] {
    sqlite3_hard_heap_limit64(kSQLiteHeapLimit);
    static sqlite3_vfs vfs = *sqlite3_vfs_find("unix");
    vfs.zName = kVfsName;
    vfs.pNext = nullptr;
    vfs.xFullPathname = keepName;
    // The unix VFS keeps one table of system calls for all its variants.
    systemOpen = reinterpret_cast<OpenCall>(vfs.xGetSystemCall(&vfs, "open"));
    if (systemOpen == nullptr ||
        vfs.xSetSystemCall(&vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(openDescriptor)) != SQLITE_OK) {
      return false;
    }
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  }();
  (void)done;
}

// descriptorURI names an open file for SQLite: immutable (no journal, no write-ahead log, no
// locks, nothing written) and read-only, through the VFS that keeps the name.
std::string descriptorURI(const common::RegularFile& file) {
  return common::Sprintf("file:%s%d?vfs=%s&immutable=1&mode=ro", kDescriptorDir, file.Descriptor(), kVfsName);
}

// The magic number that opens the header of a rollback journal SQLite has synced: it is written
// there before any page of the database is, and zeroed (or the journal truncated or removed)
// once the transaction commits or rolls back.
constexpr std::string_view kJournalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);

// besideName is the name SQLite gives the files beside the database open as `file`, less their
// suffix: the name of the file the checked descriptor holds, with the symbolic links on the way
// resolved.
common::Result<std::string> besideName(const common::RegularFile& file) {
  const std::string link = std::string(kDescriptorDir) + std::to_string(file.Descriptor());
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n < 0) return common::Fail(common::PathError("readlink", link, errno));
  if (static_cast<size_t>(n) >= sizeof target) return common::Fail(common::PathError("readlink", link, ENAMETOOLONG));
  return std::string(target, static_cast<size_t>(n));
}

// leadingBytes reads the first bytes of the file at `path`, as many as a journal's magic number
// holds (fewer when the file is shorter); none when there is no such file. The file is opened
// like the database, so one that is no regular file is refused at once.
common::Result<std::string> leadingBytes(const std::string& path) {
  auto file = common::RegularFile::Open(path);
  if (!file) {
    if (common::Is(file.error(), common::ErrNotExist)) return std::string();
    return common::Fail(refusal(file.error()));
  }
  std::string head(kJournalMagic.size(), '\0');
  size_t got = 0;
  while (got < head.size()) {
    const size_t n = TR_TRY(file->Read(head.data() + got, head.size() - got));
    if (n == 0) break;
    got += n;
  }
  head.resize(got);
  return head;
}

// uncommittedBeside refuses the database open as `file` (at `path`) when a write-ahead log with
// anything in it, or a rollback journal whose header is not zeroed, lies beside it. A journal
// that starts with neither its header nor zeros (a header cut short by a copy taken mid-write,
// say) is refused too: SQLite plays back any journal whose first byte is not zero, and the file
// beside it may be half-written.
std::optional<common::Error> uncommittedBeside(const common::RegularFile& file, const std::string& path) {
  auto name = besideName(file);
  if (!name) return name.error();
  const std::string log = *name + "-wal";
  auto logHead = leadingBytes(log);
  if (!logHead) return logHead.error();
  if (!logHead->empty()) return common::Errorf("open %s: %s holds %w", path, log, ErrUncheckpointedLog);
  const std::string journal = *name + "-journal";
  auto head = leadingBytes(journal);
  if (!head) return head.error();
  if (head->find_first_not_of('\0') == std::string::npos) return std::nullopt;
  if (*head == kJournalMagic) return common::Errorf("open %s: %s holds %w", path, journal, ErrHotJournal);
  return common::Errorf("open %s: %s starts with neither a rollback journal's header nor zeros: it may hold %w", path,
                        journal, ErrHotJournal);
}

int OnProgress(void* arg) {
  const auto* ctx = static_cast<const common::Context*>(arg);
  return ctx != nullptr && ctx->Done() ? 1 : 0;
}

}  // namespace

Database Database::Open(const std::string& path) {
  setUp();
  Database db;
  // Without blocking: a FIFO opens at once and is refused.
  auto file = common::RegularFile::Open(path);
  if (!file) {
    db.openError_ = refusal(file.error());
    return db;
  }
  if (auto refused = uncommittedBeside(*file, path)) {
    db.openError_ = std::move(*refused);
    return db;
  }
  const std::string uri = descriptorURI(*file);
  int rc = sqlite3_open_v2(uri.c_str(), &db.db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  db.files_.push_back(std::move(*file));
  if (rc == SQLITE_OK) {
    sqlite3_limit(db.db_, SQLITE_LIMIT_LENGTH, kMaxCellBytes);
    // Sorts and temporary tables stay in memory, under the heap limit, instead of spilling
    // files of any size to the temporary directory.
    rc = sqlite3_exec(db.db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    db.openError_ =
        common::Error("open " + path + ": " + (db.db_ != nullptr ? sqlite3_errmsg(db.db_) : sqlite3_errstr(rc)));
    sqlite3_close(db.db_);
    db.db_ = nullptr;
    db.files_.clear();
  }
  return db;
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      openError_(std::move(other.openError_)),
      ctx_(other.ctx_),
      files_(std::move(other.files_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
    openError_ = std::move(other.openError_);
    ctx_ = other.ctx_;
    files_ = std::move(other.files_);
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
  auto file = common::RegularFile::Open(path);
  if (!file) return common::Fail(refusal(file.error()));
  if (auto refused = uncommittedBeside(*file, path)) return common::Fail(std::move(*refused));
  auto stmt = TR_TRY(Prepare(ctx, "ATTACH DATABASE ? AS " + QuoteIdentifier(schema)));
  stmt.Bind(1, descriptorURI(*file));
  TR_TRY(stmt.Step());
  files_.push_back(std::move(*file));
  return {};
}

common::Result<void> Database::RequireTable(const common::Context& ctx, std::string_view name,
                                            std::string_view schema) {
  // The schema as SQLite parsed it.
  auto stmt = TR_TRY(Prepare(ctx, "SELECT type FROM pragma_table_list(?1) WHERE schema = ?2"));
  stmt.Bind(1, name);
  stmt.Bind(2, schema);
  while (TR_TRY(stmt.Step())) {
    const std::string_view type = stmt.Text(0);
    // A shadow table is a real table that belongs to a virtual one.
    if (type == "table" || type == "shadow") continue;
    return common::Fail(
        common::Errorf("%w: %s is a %s", ErrNotATable, name, type == "virtual" ? "virtual table" : type));
  }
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
  if (rc == SQLITE_NOMEM) {
    return common::Fail(common::Errorf("%s: SQLite holds at most %d MiB in this process", db_->LastError().Message(),
                                       kSQLiteHeapLimit >> 20));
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

size_t Statement::TextBytes() const {
  size_t n = 0;
  for (int i = 0, count = sqlite3_column_count(stmt_); i < count; ++i) {
    const int type = sqlite3_column_type(stmt_, i);
    if (type == SQLITE_TEXT || type == SQLITE_BLOB) n += static_cast<size_t>(sqlite3_column_bytes(stmt_, i));
  }
  return n;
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
