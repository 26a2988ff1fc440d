// Resolution of an identity to its configured values: the store's defaults first, one per
// form; only when nothing is stored, the environment variable the ledger names.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/json_writer.h"
#include "vault/vault/ledger.h"
#include "vault/vault/store.h"

namespace vault {

struct Credential {
  std::string Identity;
  std::string Instance;
  std::string Name;  // the stored secret; "" for env and exchange values
  std::string Kind;
  std::string Form;
  std::string Stage;
  std::string Account;
  std::string Principal;
  std::string Value;
  std::string ExpiresAt;  // minute stamp or ""
  bool Expired = false;
  std::string Source;  // "vault", "env" or "exchange"
};

// ResolveAll: every configured value of the identity, at most one per form.
common::Result<std::vector<Credential>> ResolveAll(std::string_view identity, std::string_view instance);
// ResolveCredential: the single configured value (ErrAmbiguousForm when several forms are).
common::Result<Credential> ResolveCredential(std::string_view identity, std::string_view instance);

// A text or a flag in the JSON description of a credential.
struct PayloadValue {
  std::variant<std::string, bool> V;
  bool operator==(const PayloadValue&) const = default;
};
void JsonWrite(common::json::Writer& w, const PayloadValue& v);
using Payload = std::map<std::string, PayloadValue>;

// CredentialPayload: the credential's JSON object (keys in byte order when encoded).
Payload CredentialPayload(const Credential& c);

common::Error notConfigured(std::string_view identity, std::string_view instance, const Store& store,
                            const Entry* entry);
std::string envHint(const Entry* entry);

}  // namespace vault
