/*
 * Finds the code-table SQLite file of the current generation, works out which table and columns
 * fill each role, and optionally attaches a name-history database beside it. OpenSecurities lists
 * the generation directory, matches file names case-insensitively against candidate lists, opens
 * the first code table it finds read-only and records the path of any names file.
 * DiscoverSecuritiesColumns then picks the table and matches its columns through
 * NormalizeColumnName, so a column named "Sec_Code" matches the candidate "seccode". AttachNames
 * attaches the names file under the schema "names", and NamesJoin and VirtualNameColumns build SQL
 * that reads the aggregated history through the alias "__names".
 */
#include "reference/reference/codetable.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>

#include "common/format.h"
#include "common/path_error.h"
#include "common/text.h"
#include "common/utf8.h"

namespace reference {
namespace {

// Candidate names in order of preference, all already in normalized form.
const std::vector<std::string_view> kSecuritiesFiles = {"CodeTable.db3", "CodeTable.db", "codetable.db3",
                                                        "codetable.db"};
// Each list is in order of preference: FirstAvailable takes the first candidate present, while
// AddGroup takes every candidate present.
const std::vector<std::string_view> kNamesFiles = {"symbol_names.db3", "symbol_names.db", "symbolnames.db3",
                                                   "symbolnames.db"};
// "symbol" is both the last code candidate and the last name candidate, which is why the name is
// chosen with FirstAvailableExcept, so one column never fills both roles.
const std::vector<std::string_view> kCodeColumns = {"securityid", "security", "seccode", "sec",
                                                    "code",       "stklabel", "label",   "symbol"};
const std::vector<std::string_view> kNameColumns = {"newname",   "name",      "secname", "securityname",
                                                    "shortname", "stockname", "symbol"};
const std::vector<std::string_view> kLongNameColumns = {"longname",  "fullname",     "secfullname",
                                                        "fundname",  "fundfullname", "officialname"};
const std::vector<std::string_view> kPinyinSearchColumns = {"pinyin", "py",     "spell",   "simplepy",  "shortpy",
                                                            "szpy",   "altpy",  "otherpy", "polyphone", "heteronym"};
const std::vector<std::string_view> kMarketColumns = {"market", "marketlabel", "marketid", "exchange", "ex", "mkt"};
const std::vector<std::string_view> kCategoryColumns = {"category", "sectype", "securitytype", "type"};
const std::vector<std::string_view> kAliasSearchColumns = {"alias", "aliases", "altname", "othername", "nickname"};
const std::vector<std::string_view> kFormerSearchColumns = {"formername", "formernames", "oldname",     "oldnames",
                                                            "usedname",   "usednames",   "historyname", "historynames"};
const std::vector<std::string_view> kNamesTables = {"name_changes", "name_change", "namechanges", "namechange"};
const std::vector<std::string_view> kNamesSymbolColumns = {"symbol", "securityid", "security",
                                                           "seccode", "sec",       "code"};
const std::vector<std::string_view> kNamesNameColumns = {"newname", "name", "secname", "shortname"};
const std::vector<std::string_view> kNamesAbbrColumns = {"abbr", "pinyin", "py", "spell", "shortpy", "abbreviation"};

// kNamesSchema is the schema name given to ATTACH and used to qualify the names tables;
// kNamesAlias names the aggregated subquery that NamesJoin builds.
constexpr std::string_view kNamesSchema = "names";
constexpr std::string_view kNamesAlias = "__names";

// The locale whose case tables cover Unicode; made once, independent of the process's locale.
locale_t UnicodeLocale() {
  // A function-local static is initialized once, even with concurrent callers; if newlocale fails
  // it holds the null locale, and LowerRune then leaves non-ASCII runes unchanged.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

char32_t LowerRune(char32_t r) {
  // ASCII is lowered directly, so plain names never need the locale.
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  const locale_t loc = UnicodeLocale();
  if (loc == static_cast<locale_t>(0)) return r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
}

// Names: runs a statement listing one text column and collects it.
common::Result<std::vector<std::string>> ListNames(const common::Context& ctx, Database& db, const std::string& sql,
                                                   int column, std::string_view inspect, std::string_view iterate) {
  auto stmt = db.Prepare(ctx, sql);
  if (!stmt) return common::Fail(common::Errorf("%s: %w", inspect, stmt.error()));
  std::vector<std::string> names;
  for (bool first = true;; first = false) {
    auto more = stmt->Step();
    if (!more) return common::Fail(common::Errorf("%s: %w", first ? inspect : iterate, more.error()));
    if (!*more) break;
    names.emplace_back(stmt->Text(column));
  }
  return names;
}

NameTable Normalized(const std::vector<std::string>& names) {
  NameTable table;
  // Names that normalize alike collapse into one key, and the later one in the list wins; for
  // example, "Sec_Code" followed by "SECCODE" maps "seccode" to "SECCODE".
  for (const auto& n : names) table[NormalizeColumnName(n)] = n;
  return table;
}

void AddGroup(std::vector<Column>& out, const NameTable& available, const std::vector<std::string_view>& candidates,
              std::string_view field) {
  // The candidates are looked up without normalizing, which relies on every list already being in
  // normalized form. Every match is added, so a table with both "pinyin" and "py" yields two
  // searchable pinyin columns. The expression is left empty because they are plain columns.
  for (auto candidate : candidates) {
    auto it = available.find(candidate);
    if (it != available.end()) out.push_back(Column{std::string(field), it->second, ""});
  }
}

std::string TableInfoSql(std::string_view schema, std::string_view table) {
  std::string sql = "PRAGMA ";
  if (!schema.empty()) {
    sql += QuoteIdentifier(schema);
    sql += '.';
  }
  sql += "table_info(";
  sql += QuoteIdentifier(table);
  sql += ')';
  return sql;
}

std::string JoinCandidates(const std::vector<std::string_view>& list) {
  std::string out;
  for (auto c : list) {
    if (!out.empty()) out += ", ";
    out += c;
  }
  return out;
}

}  // namespace

std::string LowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto r = common::DecodeRune(text);
    // Only a one-byte decode error is copied through unchanged. A correctly encoded U+FFFD has
    // width 3 and goes through LowerRune, and advancing by width keeps the loop in step with
    // multi-byte runes.
    if (r.rune == common::kRuneError && r.width == 1) {
      out += text.front();  // invalid bytes stay as they are
    } else {
      common::AppendRune(out, LowerRune(r.rune));
    }
    text.remove_prefix(static_cast<size_t>(r.width));
  }
  return out;
}

std::string NormalizeColumnName(std::string_view name) {
  // The text is trimmed and lowered before dropping characters, so "  Sec-Code " becomes
  // "seccode". Only ASCII space, hyphen and underscore are removed; a tab inside the name stays.
  const std::string lower = LowerText(common::TrimSpace(name));
  std::string out;
  out.reserve(lower.size());
  for (char c : lower) {
    if (c != ' ' && c != '-' && c != '_') out += c;
  }
  return out;
}

std::string FirstAvailable(const NameTable& available, const std::vector<std::string_view>& candidates) {
  return FirstAvailableExcept(available, candidates, {});
}

std::string FirstAvailableExcept(const NameTable& available, const std::vector<std::string_view>& candidates,
                                 std::string_view taken) {
  for (auto candidate : candidates) {
    // Each candidate is normalized before lookup, and taken is compared with the actual column
    // name. An empty taken excludes nothing, and when nothing matches the result is the empty
    // string, which callers treat as a missing role.
    auto it = available.find(NormalizeColumnName(candidate));
    if (it == available.end()) continue;
    if (!taken.empty() && it->second == taken) continue;
    return it->second;
  }
  return {};
}

common::Result<OpenedSecurities> OpenSecurities(const FileStore& store) {
  auto resolved = TR_TRY(store.Resolve());
  DIR* dir = ::opendir(resolved.Dir.c_str());
  if (dir == nullptr) {
    return common::Fail(common::Errorf("%w: read generation %s: %s", ErrNoGeneration, resolved.ID,
                                       common::PathError("open", resolved.Dir, errno).Message()));
  }
  std::vector<std::string> files;
  errno = 0;
  // errno is cleared before the loop so that the end of the listing, where readdir returns null
  // and leaves errno alone, can be told apart from a listing error.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = entry->d_type == DT_DIR;
    // When the file system gives no entry type, lstat decides; lstat does not follow symbolic
    // links, so a link to a directory is kept as a file.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      const std::string path = filesync::JoinPath(resolved.Dir, name);
      isDir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!isDir) files.push_back(name);
  }
  const int listErr = errno;
  ::closedir(dir);
  if (listErr != 0) {
    return common::Fail(common::Errorf("%w: read generation %s: %s", ErrNoGeneration, resolved.ID,
                                       common::PathError("readdirent", resolved.Dir, listErr).Message()));
  }
  // In byte order, so that of two names equal but for letter case the later one wins.
  std::sort(files.begin(), files.end());
  NameTable byLower;
  for (const auto& f : files) byLower[LowerText(f)] = f;

  // resolved.ID is moved into out here, so later messages must read out.generation rather than
  // resolved.ID.
  OpenedSecurities out{Database(), std::move(resolved.ID), {}, {}};
  // The names file is picked first, by preference order, whether or not a code table turns up
  // later.
  for (auto candidate : kNamesFiles) {
    auto it = byLower.find(LowerText(candidate));
    if (it != byLower.end()) {
      out.namesPath = filesync::JoinPath(resolved.Dir, it->second);
      out.namesFile = it->second;
      break;
    }
  }
  for (auto candidate : kSecuritiesFiles) {
    auto it = byLower.find(LowerText(candidate));
    if (it == byLower.end()) continue;
    out.file = it->second;
    out.db = OpenReadOnly(resolved.Dir, out.file);
    // If the first code-table candidate found fails to open, the call fails; later candidates are
    // not tried.
    if (auto ping = out.db.Ping(); !ping) {
      return common::Fail(
          common::Errorf("%w: open %s: %s", ErrNoGeneration, out.file, ping.error().Message()));
    }
    return out;
  }
  return common::Fail(common::Errorf("%w: generation %s carries no code table (looked for %s)", ErrNoGeneration,
                                     out.generation, JoinCandidates(kSecuritiesFiles)));
}

common::Result<std::string> DiscoverSecuritiesTable(const common::Context& ctx, Database& db) {
  // The table names come back in whatever order sqlite_master yields, since no ORDER BY is given.
  auto names = TR_TRY(ListNames(ctx, db, "SELECT name FROM sqlite_master WHERE type = 'table'", 0,
                                "inspect code table schema", "iterate code table schema"));
  for (const auto& n : names) {
    // A table named "sectable" in any letter case is preferred; otherwise the first table whose
    // name does not start with "sqlite_", which marks SQLite's internal tables, is used.
    if (LowerText(n) == "sectable") return n;
  }
  for (const auto& n : names) {
    if (!LowerText(n).starts_with("sqlite_")) return n;
  }
  return common::Fail(common::Errorf("%w: code table has no usable table", ErrNoGeneration));
}

common::Result<SecuritiesColumns> DiscoverSecuritiesColumns(const common::Context& ctx, Database& db) {
  SecuritiesColumns out;
  out.table = TR_TRY(DiscoverSecuritiesTable(ctx, db));
  if (auto table = db.RequireTable(ctx, out.table); !table) {
    return common::Fail(common::Errorf("inspect code table schema: %w", table.error()));
  }
  auto columns = TR_TRY(ListNames(ctx, db, TableInfoSql({}, out.table), 1, common::Sprintf("inspect %s columns", out.table),
                                  common::Sprintf("iterate %s columns", out.table)));
  const NameTable available = Normalized(columns);
  out.code = FirstAvailable(available, kCodeColumns);
  // For example, a table whose only key-like column is "symbol" gets code = "symbol", and name
  // stays empty because "symbol" is taken.
  out.name = FirstAvailableExcept(available, kNameColumns, out.code);
  out.longName = FirstAvailable(available, kLongNameColumns);
  out.pinyin = FirstAvailable(available, kPinyinSearchColumns);
  out.market = FirstAvailable(available, kMarketColumns);
  out.category = FirstAvailable(available, kCategoryColumns);
  // Searchable columns keep a fixed order: code, name and long name, then every pinyin, alias and
  // former-name column found.
  if (!out.code.empty()) out.searchable.push_back(Column{"code", out.code, ""});
  if (!out.name.empty()) out.searchable.push_back(Column{"name", out.name, ""});
  if (!out.longName.empty()) out.searchable.push_back(Column{"longName", out.longName, ""});
  AddGroup(out.searchable, available, kPinyinSearchColumns, "pinyin");
  AddGroup(out.searchable, available, kAliasSearchColumns, "alias");
  AddGroup(out.searchable, available, kFormerSearchColumns, "formerName");
  return out;
}

common::Result<std::optional<NamesColumns>> AttachNames(const common::Context& ctx, Database& db,
                                                        const std::string& namesPath) {
  if (auto attached = db.AttachReadOnly(ctx, filesync::CleanPath(namesPath), kNamesSchema); !attached) {
    // Only an uncheckpointed write-ahead log or a hot journal is returned as an error; any other
    // attach failure just means there is no name history.
    if (common::Is(attached.error(), ErrUncheckpointedLog) || common::Is(attached.error(), ErrHotJournal)) {
      return common::Fail(attached.error());
    }
    return std::nullopt;
  }
  auto names = DiscoverNamesColumns(ctx, db);
  // A broken attachment would fail every later statement that reads the schema.
  if (!names) db.Detach(kNamesSchema);
  return names;
}

std::optional<std::string> DiscoverNamesTable(const common::Context& ctx, Database& db) {
  // Errors from listing the attached tables are dropped and read as "no names table".
  auto names = ListNames(ctx, db,
                         "SELECT name FROM " + QuoteIdentifier(kNamesSchema) + ".sqlite_master WHERE type = 'table'", 0,
                         "inspect", "iterate");
  if (!names) return std::nullopt;
  const NameTable available = Normalized(*names);
  std::string table = FirstAvailable(available, kNamesTables);
  if (table.empty()) return std::nullopt;
  return table;
}

std::optional<NamesColumns> DiscoverNamesColumns(const common::Context& ctx, Database& db) {
  auto table = DiscoverNamesTable(ctx, db);
  if (!table) return std::nullopt;
  if (!db.RequireTable(ctx, *table, kNamesSchema)) return std::nullopt;
  auto columns = ListNames(ctx, db, TableInfoSql(kNamesSchema, *table), 1, "inspect", "iterate");
  if (!columns) return std::nullopt;
  const NameTable available = Normalized(*columns);
  NamesColumns out{*table, FirstAvailable(available, kNamesSymbolColumns), FirstAvailable(available, kNamesNameColumns),
                   FirstAvailable(available, kNamesAbbrColumns)};
  // A names table needs both a symbol and a name column; the abbreviation column is optional.
  if (out.symbol.empty() || out.name.empty()) return std::nullopt;
  return out;
}

std::vector<Column> VirtualNameColumns(const NamesColumns& names, const SecuritiesColumns&) {
  const std::string alias = QuoteIdentifier(kNamesAlias) + ".";
  std::vector<Column> out;
  // The names "__formername" and "__pinyin" must match the aliases that NamesJoin gives the
  // aggregates, and the expressions qualify them with the join alias.
  out.push_back(Column{"formerName", "__formername", alias + QuoteIdentifier("__formername")});
  if (!names.abbr.empty()) out.push_back(Column{"pinyin", "__pinyin", alias + QuoteIdentifier("__pinyin")});
  return out;
}

std::string NamesJoin(const NamesColumns& names, const SecuritiesColumns& securities) {
  const std::string symbol = "n." + QuoteIdentifier(names.symbol);
  // The subquery groups the names table by symbol and joins each symbol's distinct names into one
  // text value; SQLite's group_concat separates them with commas and guarantees no order. For
  // example, rows A, B and A for one symbol give A and B joined by a comma.
  std::string sql = " LEFT JOIN (SELECT " + symbol + " AS \"symbol\", group_concat(DISTINCT n." +
                    QuoteIdentifier(names.name) + ") AS \"__formername\"";
  if (!names.abbr.empty()) sql += ", group_concat(DISTINCT n." + QuoteIdentifier(names.abbr) + ") AS \"__pinyin\"";
  // A LEFT JOIN keeps securities that have no history rows, and their computed columns are NULL;
  // the join compares the aggregated symbol with the code-table's code column.
  sql += " FROM " + QuoteIdentifier(kNamesSchema) + "." + QuoteIdentifier(names.table) + " AS n GROUP BY " + symbol +
         ") AS " + QuoteIdentifier(kNamesAlias) + " ON " + QuoteIdentifier(kNamesAlias) + ".\"symbol\" = " +
         QuoteIdentifier(securities.table) + "." + QuoteIdentifier(securities.code);
  return sql;
}

}  // namespace reference
