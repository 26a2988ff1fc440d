/*
 * Picks a business token for obtain from the rows vault::ResolveAll returns, putting the ledger's
 * declared form first. When it cannot give one, it explains why. obtainToken takes the first
 * unexpired token; otherwise it fails for credential-kind identities. It reports a missing
 * exchanger when an account-password pair exists here or, for business tokens, under a root
 * account. Failing that, it falls back to an expired token and finally says what to configure.
 * IsMockToken is a plain prefix test kept alongside.
 */
#include "vault/credkeep/cli/obtain.h"

#include <optional>
#include <vector>

#include "common/format.h"
#include "vault/vault/errors.h"
#include "vault/vault/ledger.h"
#include "vault/vault/store.h"

namespace vault {

bool IsMockToken(std::string_view value) {
  static constexpr std::string_view mockTokenPrefixes[] = {"wsl-mock-", "mock-token:"};
  for (std::string_view p : mockTokenPrefixes) {
    if (value.starts_with(p)) return true;
  }
  return false;
}

}  // namespace vault

namespace credkeep {

namespace {

using common::Errorf;
using common::Fail;
using common::Result;
using vault::Credential;

// preferDeclaredForm puts the rows of the ledger's declared form first.
std::vector<Credential> preferDeclaredForm(std::string_view identity, std::vector<Credential> all) {
  const vault::Entry* entry = vault::LookupEntry(identity);
  // Unknown identities, entries without a declared form, and fewer than two rows keep their order.
  // Otherwise the split keeps the relative order within each group.
  if (entry == nullptr || entry->Form.empty() || all.size() < 2) return all;
  std::vector<Credential> first, rest;
  for (Credential& c : all) (c.Form == entry->Form ? first : rest).push_back(std::move(c));
  first.insert(first.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return first;
}

// rootAccountOf: the first stored root pair of this principal, in name order.
bool rootAccountOf(std::string_view principal) {
  auto store = vault::Load();
  if (!store) return false;
  for (const auto& [name, s] : store->Secrets) {
    if (s.Identity == vault::kVexoAccount && s.Form == vault::kFormAccountPassword && s.Principal == principal) {
      // A pair counts only when RevealPair yields a truthy result for it; other entries are
      // skipped and the scan goes on.
      if (store->RevealPair(name)) return true;
    }
  }
  return false;
}

// rootAccountPair: whether a root account (never another person's) could be exchanged.
bool rootAccountPair(std::string_view principal) {
  if (!principal.empty() && rootAccountOf(principal)) return true;
  auto rows = vault::ResolveAll(vault::kVexoAccount, "");
  if (!rows) return false;
  for (const Credential& c : *rows) {
    if (c.Form != vault::kFormAccountPassword) continue;
    // Only the first account-password row decides: it matches when either principal is empty or
    // the two are equal, and later rows are never examined.
    return principal.empty() || c.Principal.empty() || c.Principal == principal;
  }
  return false;
}

}  // namespace

Result<Credential> obtainToken(std::string_view identity, std::string_view instance) {
  auto resolved = vault::ResolveAll(identity, instance);
  std::optional<common::Error> resolveErr;
  std::vector<Credential> rows;
  // Only a not-configured error is kept, for the final message; any other resolve error ends
  // obtain at once.
  if (!resolved) {
    if (!common::Is(resolved.error(), vault::ErrNotConfigured)) return Fail(resolved.error());
    resolveErr = resolved.error();
  } else {
    rows = preferDeclaredForm(identity, std::move(*resolved));
  }
  std::string principal;
  std::optional<Credential> expiredToken;
  bool havePair = false;
  for (Credential& c : rows) {
    // The first nonempty principal among the rows is the one rootAccountPair later matches
    // against.
    if (principal.empty()) principal = c.Principal;
    if (c.Form == vault::kFormToken || c.Form == vault::kFormUserToken) {
      if (!c.Expired) return c;
      if (!expiredToken) expiredToken = c;
    } else if (c.Form == vault::kFormAccountPassword) {
      havePair = true;
    }
  }
  const vault::Entry* entry = vault::LookupEntry(identity);
  if (entry != nullptr && entry->Kind == vault::kKindCredential) {
    return Fail(Errorf("%w：%s 是凭据（适用于 %s），没有令牌可换\n  取值请用 resolve", vault::ErrNotExchangeable,
                       identity, entry->AppliesTo));
  }
  if (!havePair && entry != nullptr && entry->Kind == vault::kKindBusinessToken) havePair = rootAccountPair(principal);
  if (havePair) {
    return Fail(Errorf(
        "%w：%s 需要拿账号密码换令牌，但本进程没挂换取实现\n  接真实颁发方：启动时调 secrets.SetExchanger\n  本地模拟：起 "
        "tools/tokenforge 并设 VEXO_EXCHANGE_URL=<地址>",
        vault::ErrExchangeUnavailable, identity));
  }
  // Reached only when no pair was found, so an expired token never hides the missing-exchanger
  // error.
  if (expiredToken) return *expiredToken;
  std::string hint = common::Sprintf("  或录根凭据供换取：credkeep set -i %s <名称>", vault::kVexoAccount);
  if (resolveErr) return Fail(Errorf("%w\n%s", *resolveErr, hint));
  return Fail(Errorf("%w：%s 下没有可用的业务令牌\n%s", vault::ErrNotConfigured, identity, hint));
}

}  // namespace credkeep
