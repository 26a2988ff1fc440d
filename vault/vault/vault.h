// The vault library in one include: data directory, sealing, ledger, secret store and its
// operations, resolution and the issuer table.
#pragma once

#include "vault/vault/datadir.h"
#include "vault/vault/errors.h"
#include "vault/vault/issuers.h"
#include "vault/vault/ledger.h"
#include "vault/vault/obtain.h"
#include "vault/vault/resolve.h"
#include "vault/vault/seal.h"
#include "vault/vault/store.h"
