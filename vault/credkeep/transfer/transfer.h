// Moving a user's secrets between machines: every secret revealed into a payload sealed with
// a transfer passphrase, and such a package merged back into a store under this user's key.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "vault/vault/store.h"

namespace vault {

// ExportPortable reveals every secret of `store` and returns the package text.
common::Result<std::string> ExportPortable(const Store& store, std::string_view passphrase);

// ImportPortable checks the package against `store`, re-seals every value with this user's
// key and merges secrets and defaults into `store` in memory; the caller saves. On any
// failure `store` is left exactly as it was. Returns the number of imported secrets.
common::Result<int> ImportPortable(Store& store, std::string_view package, std::string_view passphrase, bool replace);

}  // namespace vault
