// The vault's sentinel errors: callers recognise them with common::Is through the chain, and
// the command line maps them to exit codes.
#pragma once

#include "common/error.h"

namespace vault {

extern const common::Error ErrNoSecret;             // nothing stored for a name, slot or identity
extern const common::Error ErrUndecryptable;        // a stored record cannot be opened
extern const common::Error ErrNameIsIdentity;       // a name equal to an identity, or the reverse
extern const common::Error ErrNotConfigured;        // an identity with nothing configured
extern const common::Error ErrNotInLedger;          // an identity the ledger does not list
extern const common::Error ErrAmbiguousForm;        // several forms where one value was asked for
extern const common::Error ErrExchangeUnavailable;  // no exchanger, or the exchange failed
extern const common::Error ErrNotExchangeable;      // an exchange for an identity that is no business token
extern const common::Error ErrNoIssuerAddress;      // no address for the identity's issuer
extern const common::Error ErrOperatorAuth;         // the operator passphrase check failed
extern const common::Error ErrTransferPassword;     // wrong transfer passphrase or damaged package
extern const common::Error ErrTransferConflict;     // a transfer package clashes with the store
extern const common::Error ErrUntrusted;            // a vault path someone else could have made or changed
extern const common::Error ErrSealFailed;           // sealing failed: the key file or the system, not the input

// SealFailure: `err` with its text and causes unchanged, recognisable as ErrSealFailed too.
common::Error SealFailure(common::Error err);

}  // namespace vault
