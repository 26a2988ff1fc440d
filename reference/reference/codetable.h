// Discovery of the code table behind the security search: which file, which table, which
// columns play which role, and the optional name-history database attached beside it. Nothing
// of the schema is assumed; every search discovers it again.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "reference/reference/reference.h"

namespace reference {

// One selected or searched column: the logical field it feeds, its name (or the alias of a
// computed column) and, for a computed column, its SQL expression.
struct Column {
  std::string field;
  std::string name;
  std::string expr;
};

struct SecuritiesColumns {
  std::string table;
  std::string code, name, longName, pinyin, market, category;  // empty: the role has no column
  std::vector<Column> searchable;
};

struct NamesColumns {
  std::string table, symbol, name, abbr;  // abbr may be empty
};

// The code table of the current generation, opened, with the names database found beside it.
struct OpenedSecurities {
  Database db;
  std::string generation;
  std::string file;       // the code-table file name as found on disk
  std::string namesPath;  // empty when there is no names database
  std::string namesFile;  // its file name as found on disk
};

common::Result<OpenedSecurities> OpenSecurities(const FileStore& store);
common::Result<std::string> DiscoverSecuritiesTable(const common::Context& ctx, Database& db);
common::Result<SecuritiesColumns> DiscoverSecuritiesColumns(const common::Context& ctx, Database& db);

// AttachNames attaches the names database read-only under the schema "names" and discovers its
// table and columns; a failure gives nothing (and leaves nothing attached), except a write-ahead
// log beside the file that is not checkpointed or a hot journal: the names would be read in part
// or half-written, so that refusal is returned (Is(ErrUncheckpointedLog), Is(ErrHotJournal)).
common::Result<std::optional<NamesColumns>> AttachNames(const common::Context& ctx, Database& db,
                                                        const std::string& namesPath);
std::optional<std::string> DiscoverNamesTable(const common::Context& ctx, Database& db);
std::optional<NamesColumns> DiscoverNamesColumns(const common::Context& ctx, Database& db);

// VirtualNameColumns gives the computed former-name column and, with an abbreviation column,
// the computed pinyin column: for each security, the distinct values of the names table's name
// (or abbreviation) column over its rows, joined by commas. They read from the join that
// NamesJoin gives, which aggregates the names table once per search instead of once per row
// (the names table carries no index). Both are built only from quoted identifiers found in the
// two databases; no outside input enters them.
std::vector<Column> VirtualNameColumns(const NamesColumns& names, const SecuritiesColumns& securities);
std::string NamesJoin(const NamesColumns& names, const SecuritiesColumns& securities);

// NormalizeColumnName trims, lower-cases and drops spaces, hyphens and underscores.
std::string NormalizeColumnName(std::string_view name);

// LowerText lower-cases every letter (Unicode simple case mapping).
std::string LowerText(std::string_view text);

// Normalized name -> actual name.
using NameTable = std::map<std::string, std::string, std::less<>>;
std::string FirstAvailable(const NameTable& available, const std::vector<std::string_view>& candidates);
std::string FirstAvailableExcept(const NameTable& available, const std::vector<std::string_view>& candidates,
                                 std::string_view taken);

}  // namespace reference
