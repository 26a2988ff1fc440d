// The built-in functions of dialect "ths" and the arguments each accepts.
#pragma once

#include <string_view>

#include "formula/functions/signature/signature.h"

namespace functions::ths {

// Signatures is the ths catalog (38 entries). It is built on first use and never
// changes; call it once at start-up so no compile pays for it.
const spec::Catalog& Signatures();

// NativeNames maps every catalog name to its arity.
const spec::NameArities& NativeNames();

// Lookup returns the entry of an exact upper-case name, or nullptr when ths has no such function.
const spec::Signature* Lookup(std::string_view name);

}  // namespace functions::ths
