/*
 * Builds and queries a per-function-space table of column meanings. NewDictionary fills one
 * id-to-Column map per built-in space from the catalog rows, then merges caller extensions. A
 * repeated id, an unknown space or a redefined id fails the whole build. Lookup reads only the
 * named space's map. builtinDictionary keeps one such dictionary for the process, and
 * ServerSortable tests ids against fixed ranges.
 */
#include "datahost/client/ranking/columns.h"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/format.h"
#include "model/datacapability/error.h"

namespace ranking {
namespace {

struct ColumnRow {
  uint32_t id;
  const char* symbol;
  const char* name;
};

#include "datahost/client/ranking/catalog.inc"

// Space pairs a function name with its catalog rows; kBuiltin lists the five spaces NewDictionary
// seeds, and no others exist.
struct Space {
  const char* function;
  std::span<const ColumnRow> columns;
};

constexpr Space kBuiltin[] = {{"cf", kCF}, {"cg", kCG}, {"fin", kFin}, {"rank", kRank}, {"rrk", kRRK}};

}  // namespace

common::Result<Column> Dictionary::Lookup(std::string_view function, uint32_t id) const {
  auto space = tables_.find(function);
  if (space == tables_.end()) {
    return common::Fail(datacapability::NewError(
        "DC-COLUMNS", "lookup-column", common::Sprintf("unknown function space %q", function)));
  }
  // The id is searched only in this space's table, because the same id means different columns
  // elsewhere.
  auto column = space->second.find(id);
  if (column == space->second.end()) {
    return common::Fail(datacapability::NewError(
        "DC-COLUMNS", "lookup-column",
        common::Sprintf("column %d is not in the %s dictionary; the id spaces are per-function and meanings "
                        "must not be guessed across them",
                        int64_t{id}, function)));
  }
  return column->second;
}

common::Result<Dictionary> NewDictionary(const std::map<std::string, std::vector<Column>>& extensions) {
  Dictionary dict;
  for (const Space& space : kBuiltin) {
    // operator[] creates the space's table even before any row is read, so a space with no rows
    // still exists for Lookup and extensions.
    auto& table = dict.tables_[space.function];
    for (const ColumnRow& row : space.columns) {
      // emplace keeps the first entry and reports false on a repeated id, so a catalog naming one
      // id twice fails the whole build.
      if (!table.emplace(row.id, Column{row.id, row.symbol, row.name}).second) {
        return common::Fail(common::Sprintf("columns: builtin %s table declares id %d twice", space.function,
                                            int64_t{row.id}));
      }
    }
  }
  for (const auto& [function, columns] : extensions) {
    // Extensions can only extend spaces the built-in tables created; they never open a new space.
    auto space = dict.tables_.find(function);
    if (space == dict.tables_.end()) {
      return common::Fail(common::Sprintf("columns: extension names an unknown function %q", function));
    }
    for (const Column& column : columns) {
      // On a clash `at` points at the entry already there, whose Name goes into the message beside
      // the extension's.
      auto [at, added] = space->second.emplace(column.ID, column);
      if (!added) {
        return common::Fail(common::Sprintf(
            "columns: extension redefines %s column %d (%q) which is builtin as %q; extensions may only add",
            function, int64_t{column.ID}, column.Name, at->second.Name));
      }
    }
  }
  return dict;
}

const Dictionary& builtinDictionary() {
  // A function-local static is initialized once, on first call, even when several threads call at
  // the same moment.
  static const Dictionary dict = [] {
    auto built = NewDictionary();
    if (!built) {
      // A defect of the tables above, never of input: nothing can run on a wrong catalog.
      std::fprintf(stderr, "ranking: builtin column dictionary is invalid: %s\n", built.error().Message().c_str());
      std::abort();
    }
    return std::move(*built);
  }();
  return dict;
}

bool ServerSortable(uint32_t id) {
  // Ids 63, 64, 89 and everything from 100 to 10000 are not sortable by a station; 10001 and 10002
  // are.
  return id <= 62 || (id >= 65 && id <= 88) || (id >= 90 && id <= 99) || id == 10001 || id == 10002;
}

}  // namespace ranking
