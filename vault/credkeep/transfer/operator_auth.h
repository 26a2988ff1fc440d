// The optional operator passphrase: a salted PBKDF2-HMAC-SHA256 verifier in the data
// directory ("operator-auth.json"), present only while the passphrase is on.
#pragma once

#include <string_view>

#include "common/error.h"

namespace vault {

inline constexpr size_t operatorMinPassLen = 12;

// OperatorAuthEnabled: whether the record file exists.
common::Result<bool> OperatorAuthEnabled();
// EnableOperatorAuth writes a new record; refused while one exists.
common::Result<void> EnableOperatorAuth(std::string_view passphrase);
// VerifyOperatorAuth passes when the passphrase matches, or when the passphrase is off;
// a mismatch is ErrOperatorAuth itself.
common::Result<void> VerifyOperatorAuth(std::string_view passphrase);
// DisableOperatorAuth verifies, then removes the record.
common::Result<void> DisableOperatorAuth(std::string_view passphrase);

}  // namespace vault
