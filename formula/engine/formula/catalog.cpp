/*
 * Lists a dialect's built-in signatures as FunctionInfo rows, one per catalog entry in the
 * catalog's iteration order; an unknown dialect fails before any row is built.
 */
#include "formula/engine/formula/catalog.h"

#include "common/format.h"
#include "formula/functions/catalog/catalog.h"

namespace formula {

common::Result<std::vector<FunctionInfo>> FunctionCatalog(std::string_view dialect) {
  const catalog::Dialect* known = catalog::DialectOf(dialect);
  if (known == nullptr) return common::Fail(common::Errorf("unsupported dialect %s", dialect));
  const signature::Catalog* catalog = &known->Signatures();

  // A std::map of std::string keys iterates in byte order of the names already.
  std::vector<FunctionInfo> rows;
  // One row per entry, so the size is known before the loop.
  rows.reserve(catalog->size());
  for (const auto& [name, sig] : *catalog) {
    rows.push_back(FunctionInfo{.Name = name,
                                .Arity = sig.Arity,
                                .Arguments = sig.IntegerArgs,
                                .NumericArguments = sig.NumericArgs,
                                .Future = sig.Future,
                                .Evidence = sig.Evidence});
  }
  return rows;
}

}  // namespace formula
