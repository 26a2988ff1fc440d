/*
 * Turns catalog rows into Signature entries and reads catalogs back. FromRow copies a row's
 * constraints into a fresh Signature labelled official-documented. Insert files that entry under
 * the row's name and aborts on a repeat, and Find and Arities read the sorted map.
 */
#include "formula/functions/signature/signature.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "formula/functions/signature/catalog_builder.h"

namespace signature {

NameArities Arities(const Catalog& catalog) {
  NameArities out;
  // Map iteration is in ascending name order, so every entry belongs at the end of the output, and
  // the hint makes each insertion cheap.
  for (const auto& [name, sig] : catalog) out.emplace_hint(out.end(), name, sig.Arity);
  return out;
}

const Signature* Find(const Catalog& catalog, std::string_view name) {
  auto it = catalog.find(name);
  return it == catalog.end() ? nullptr : &it->second;
}

Signature FromRow(const Row& row) {
  Signature sig;
  sig.Arity = row.Arity;
  for (const Int& i : row.Ints) sig.IntegerArgs.push_back(i.Arg);
  for (const Real& r : row.Reals) sig.NumericArgs.push_back(r.Arg);
  // Future follows from a non-empty look-ahead kind, so the two always agree.
  sig.Future = !row.Future.empty();
  sig.FutureKind = row.Future;
  sig.Evidence = kOfficialDocumented;
  sig.AliasOf = row.AliasOf;
  return sig;
}

void Insert(Catalog& catalog, const Row& row) {
  if (!catalog.emplace(std::string(row.Name), FromRow(row)).second) {
    // The tables are fixed at build time; a repeat is a programming error, not an input fault.
    std::fprintf(stderr, "function catalog: %.*s inserted twice\n", static_cast<int>(row.Name.size()), row.Name.data());
    std::abort();
  }
}

void InsertPlain(Catalog& catalog, int64_t arity, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) Insert(catalog, Row{.Name = name, .Arity = arity});
}

}  // namespace signature
