/*
 * Serves the ths dialect's function signatures from the shared built-in catalog. It adds a
 * name-to-arity table built once on first use, and lookup by exact name.
 */
#include "formula/functions/ths/catalog.h"

#include "formula/functions/catalog/catalog.h"

namespace functions::ths {

const signature::Catalog& Signatures() { return catalog::Ths().Signatures(); }

const signature::NameArities& NativeNames() {
  static const signature::NameArities arities = signature::Arities(Signatures());
  return arities;
}

const signature::Signature* Lookup(std::string_view name) { return signature::Find(Signatures(), name); }

}  // namespace functions::ths
