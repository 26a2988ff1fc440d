// The built-in functions of dialect "tdx" and the arguments each accepts, as the built-in catalog
// holds them.
#pragma once

#include <string_view>

#include "formula/functions/signature/signature.h"

namespace functions::tdx {

// Signatures: the entries of the built-in catalog that "tdx" has (136), by name. Built on first
// use and never changed; call it once at start-up so no compile pays for it.
const signature::Catalog& Signatures();

// NativeNames maps every catalog name to its arity.
const signature::NameArities& NativeNames();

// Lookup returns the entry of an exact upper-case name, or nullptr when tdx has no such function.
const signature::Signature* Lookup(std::string_view name);

}  // namespace functions::tdx
