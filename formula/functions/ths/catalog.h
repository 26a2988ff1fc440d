// The built-in functions of dialect "ths" and the arguments each accepts, as the built-in catalog
// holds them.
#pragma once

#include <string_view>

#include "formula/functions/signature/signature.h"

namespace functions::ths {

// Signatures: the entries of the built-in catalog that "ths" has (38), by name. Built on first
// use and never changed; call it once at start-up so no compile pays for it.
const signature::Catalog& Signatures();

// NativeNames maps every catalog name to its arity.
const signature::NameArities& NativeNames();

// Lookup returns the entry of an exact upper-case name, or nullptr when ths has no such function.
const signature::Signature* Lookup(std::string_view name);

}  // namespace functions::ths
