// The vault as other programs see it: business tokens by identity, the vault's own error
// values (so a chain test against either name matches), and the hook for a real issuer.
#pragma once

#include <memory>
#include <string_view>

#include "vault/vault/errors.h"
#include "vault/vault/obtain.h"
#include "vault/vault/wipe.h"

namespace secrets {

using Credential = vault::Credential;
using Exchanger = vault::Exchanger;
using Exchanged = vault::Exchanged;

inline const common::Error& ErrNotConfigured = vault::ErrNotConfigured;
inline const common::Error& ErrNotInLedger = vault::ErrNotInLedger;

// Obtain: a usable business token for the identity (vault::Obtain).
inline common::Result<Credential> Obtain(std::string_view identity, std::string_view instance) {
  return vault::Obtain(identity, instance);
}

// KeepOutOfCoreFiles: no core file of a process that holds resolved credentials
// (vault::KeepOutOfCoreFiles).
inline void KeepOutOfCoreFiles() { vault::KeepOutOfCoreFiles(); }

// SetExchanger installs the exchanger that turns account and password into tokens.
inline void SetExchanger(std::shared_ptr<Exchanger> next) { vault::SetExchanger(std::move(next)); }

}  // namespace secrets
