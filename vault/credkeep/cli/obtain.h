// What `obtain` gives without a token exchanger: a usable business token that the vault or
// the environment already holds, an expired one as the last resort, or the error that says
// what to configure. Every path that would exchange an account and password reports that no
// exchanger is installed in this process.
#pragma once

#include <string_view>

#include "common/error.h"
#include "vault/vault/resolve.h"

namespace vault {

// IsMockToken: the value carries the prefix of a mock issuer's tokens.
bool IsMockToken(std::string_view value);

}  // namespace vault

namespace credkeep {

common::Result<vault::Credential> obtainToken(std::string_view identity, std::string_view instance);

}  // namespace credkeep
