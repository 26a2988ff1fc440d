// The ledger as an aligned table, and its filter by scope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vault/vault/ledger.h"

namespace vault {

// FilterLedger keeps the entries whose Scope equals `scope` exactly; an empty scope keeps all.
std::vector<Entry> FilterLedger(std::vector<Entry> entries, std::string_view scope);

}  // namespace vault

namespace credkeep {

// ledgerTable: credentials first, then by system text and name; purposes cut to 40 columns
// unless `full`.
std::string ledgerTable(std::vector<vault::Entry> entries, bool full);

}  // namespace credkeep
