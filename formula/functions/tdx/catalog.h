// The built-in functions of dialect "tdx" and the arguments each accepts.
#pragma once

#include <string_view>

#include "formula/functions/signature/signature.h"

namespace functions::tdx {

// Signatures is the tdx catalog (136 entries). It is built on first use, after the FINANCE
// selector registry, and never changes; call it once at start-up so no compile pays for it.
const spec::Catalog& Signatures();

// NativeNames maps every catalog name to its arity.
const spec::NameArities& NativeNames();

// Lookup returns the entry of an exact upper-case name, or nullptr when tdx has no such function.
const spec::Signature* Lookup(std::string_view name);

}  // namespace functions::tdx
