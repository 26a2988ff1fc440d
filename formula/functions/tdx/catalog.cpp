/*
 * Gives the tdx view of the shared built-in catalog: its entries, a name-to-arity map built on
 * first call, and exact-name lookup.
 */
#include "formula/functions/tdx/catalog.h"

#include "formula/functions/catalog/catalog.h"

namespace functions::tdx {

const signature::Catalog& Signatures() { return catalog::Tdx().Signatures(); }

const signature::NameArities& NativeNames() {
  static const signature::NameArities arities = signature::Arities(Signatures());
  return arities;
}

const signature::Signature* Lookup(std::string_view name) { return signature::Find(Signatures(), name); }

}  // namespace functions::tdx
