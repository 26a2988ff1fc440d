// The token cache's reading and storing, used by Obtain.
#pragma once

#include <optional>
#include <string_view>

#include "vault/vault/resolve.h"
#include "vault/vault/store.h"

namespace vault {

// cacheLookup: a usable cached token for the key, from memory or else from the file (which
// then fills memory); nullopt on a miss. A cache file that someone else could have written
// (CheckOwned, Access::kPrivate) is no miss but an error: its tokens are never used.
common::Result<std::optional<Credential>> cacheLookup(std::string_view identity, std::string_view instance,
                                                      std::string_view account, const common::Instant& now);
// cacheStore keeps an exchanged token under identity|instance|keyAccount in both levels and
// drops the file's unusable entries.
void cacheStore(const Credential& credential, std::string_view keyAccount);

}  // namespace vault
