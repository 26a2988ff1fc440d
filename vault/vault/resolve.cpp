/*
 * Turns an identity, with an optional instance, into credentials. ResolveAll tries the store first
 * and falls back to an environment variable named by the ledger entry; otherwise it builds a
 * not-configured error. ResolveCredential requires exactly one result. CredentialPayload and
 * JsonWrite shape a credential for JSON output.
 */
#include "vault/vault/resolve.h"

#include <cstdlib>

#include "common/format.h"
#include "common/text.h"
#include "vault/vault/errors.h"
#include "vault/vault/util.h"

namespace vault {

using common::Errorf;
using common::Fail;
using common::Result;

Result<std::vector<Credential>> ResolveAll(std::string_view identity, std::string_view instance) {
  // The entry may be null. Kind and Stage are then left empty for stored rows.
  const Entry* entry = LookupEntry(identity);
  const Store store = TR_TRY(Load());
  auto rows = store.RevealAll(identity, instance);
  if (rows) {
    std::vector<Credential> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
      // Each row's strings are moved out, since `rows` is not used after this loop.
      out.push_back(Credential{.Identity = std::string(identity),
                               .Instance = std::string(instance),
                               .Name = std::move(row.Name),
                               .Kind = entry ? entry->Kind : "",
                               .Form = std::move(row.Form),
                               .Stage = entry ? entry->Stage : "",
                               .Account = std::move(row.Account),
                               .Principal = std::move(row.Principal),
                               .Value = std::move(row.Value),
                               .ExpiresAt = std::move(row.ExpiresAt),
                               .Expired = row.Expired,
                               .Source = std::string(kSourceVault)});
    }
    return out;
  }
  // A stored value that cannot be opened never falls back to the environment.
  if (common::Is(rows.error(), ErrUndecryptable) || !common::Is(rows.error(), ErrNoSecret)) {
    return Fail(rows.error());
  }
  // The environment fallback applies only to the default slot, with no instance, and only to an
  // entry that names a variable.
  if (instance.empty() && entry != nullptr && !entry->Env.empty()) {
    // An empty result here falls through to the not-configured error.
    if (std::string value = EnvTrimmed(entry->Env); !value.empty()) {
      Credential c{.Identity = std::string(identity),
                   .Kind = entry->Kind,
                   .Form = std::string(kFormToken),
                   .Stage = entry->Stage,
                   .Value = std::move(value),
                   .Source = std::string(kSourceEnv)};
      // The form switches from kFormToken to the entry's own form only when the account variable
      // is named and also holds a non-empty value.
      if (!entry->EnvAccount.empty()) {
        if (std::string account = EnvTrimmed(entry->EnvAccount); !account.empty()) {
          c.Account = std::move(account);
          c.Form = entry->Form;
        }
      }
      return std::vector<Credential>{std::move(c)};
    }
  }
  return Fail(notConfigured(identity, instance, store, entry));
}

Result<Credential> ResolveCredential(std::string_view identity, std::string_view instance) {
  auto all = TR_TRY(ResolveAll(identity, instance));
  // Any count other than one, including zero, ends in ErrAmbiguousForm listing the forms found.
  if (all.size() == 1) return std::move(all.front());
  std::vector<std::string> forms;
  for (const auto& c : all) forms.push_back(c.Form);
  return Fail(Errorf("%w：标识 %q 配了多种形态（%s），请用 ResolveAll 自行选择", ErrAmbiguousForm, identity,
                     Join(forms, "、")));
}

common::Error notConfigured(std::string_view identity, std::string_view instance, const Store& store,
                            const Entry* entry) {
  // "Not in the ledger" requires both no ledger entry and no identity the store knows; either one
  // alone leads to the not-configured message.
  if (entry == nullptr && !store.isIdentity(identity)) {
    const auto near = suggest(identity);
    const std::string hint = near.empty() ? "" : "，近似：" + Join(near, "、");
    return Errorf("%w：%q%s", ErrNotInLedger, identity, hint);
  }
  if (!instance.empty()) {
    // With an instance the message gives no environment hint, matching ResolveAll, which skips the
    // fallback for instances.
    return Errorf("%w：%s（实例 %s）\n  录入：credkeep set -i %s -inst %s <名称>\n  本槽位不走环境变量兜底",
                  ErrNotConfigured, identity, instance, identity, instance);
  }
  return Errorf("%w：%s\n  录入：credkeep set -i %s <名称>\n%s", ErrNotConfigured, identity, identity,
                envHint(entry));
}

std::string envHint(const Entry* entry) {
  if (entry == nullptr || entry->Env.empty()) return "  本条不接受环境变量";
  return "  或设：" + entry->Env;
}

void JsonWrite(common::json::Writer& w, const PayloadValue& v) {
  if (const auto* s = std::get_if<std::string>(&v.V)) {
    w.String(*s);
  } else {
    // Any alternative that is not a string is read as a bool.
    w.Bool(std::get<bool>(v.V));
  }
}

Payload CredentialPayload(const Credential& c) {
  // These eight keys are always written, even when empty.
  Payload p{{"name", {c.Identity}},  {"kind", {c.Kind}},       {"form", {c.Form}},
            {"stage", {c.Stage}},    {"value", {c.Value}},     {"source", {c.Source}},
            {"account", {c.Account}}, {"secret", {c.Name}}};
  // expiresAt and expired appear together, and only when an expiry is known.
  if (!c.ExpiresAt.empty()) {
    p["expiresAt"] = {c.ExpiresAt};
    p["expired"] = {c.Expired};
  }
  if (!c.Instance.empty()) p["instance"] = {c.Instance};
  if (!c.Principal.empty()) p["principal"] = {c.Principal};
  return p;
}

}  // namespace vault
