#include "vault/vault/obtain.h"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>

#include "common/format.h"
#include "common/utf8.h"
#include "vault/vault/errors.h"
#include "vault/vault/ledger.h"
#include "vault/vault/token_cache.h"
#include "vault/vault/util.h"
#include "vault/vault/wipe.h"

namespace vault {

using common::Error;
using common::Errorf;
using common::Fail;
using common::Result;

namespace {

// The installed exchanger. Written once at start in practice; the lock only keeps a late
// replacement (tests) from racing a reader.
struct Installed {
  std::mutex mu;
  std::shared_ptr<Exchanger> exchanger;
};

Installed& installed() {
  static Installed i;
  return i;
}

std::shared_ptr<Exchanger> currentExchanger() {
  std::lock_guard lock(installed().mu);
  return installed().exchanger;
}

// One exchange per key at a time: later callers of a key wait for the leader's result.
class flightGroup {
 public:
  template <class Work>
  Result<Credential> Do(const std::string& key, Work&& work) {
    std::unique_lock lock(mu_);
    if (auto it = flying_.find(key); it != flying_.end()) {
      std::shared_future<Result<Credential>> done = it->second;
      lock.unlock();
      return done.get();
    }
    std::promise<Result<Credential>> promise;
    flying_.emplace(key, promise.get_future().share());
    lock.unlock();
    // On every way out the key is freed and the waiters are released.
    struct Land {
      flightGroup* group;
      const std::string& key;
      std::promise<Result<Credential>>& promise;
      std::optional<Result<Credential>> result;
      ~Land() {
        {
          std::lock_guard lock(group->mu_);
          group->flying_.erase(key);
        }
        promise.set_value(result ? std::move(*result) : Result<Credential>(Fail("换取中断")));
      }
    } land{this, key, promise, std::nullopt};
    Result<Credential> result = work();
    land.result = result;
    return result;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_future<Result<Credential>>> flying_;
};

flightGroup& exchangeFlight() {
  static flightGroup group;
  return group;
}

bool isTokenForm(std::string_view form) { return form == kFormToken || form == kFormUserToken; }

std::vector<Credential> preferDeclaredForm(std::string_view identity, std::vector<Credential> all) {
  const Entry* entry = LookupEntry(identity);
  if (entry == nullptr || entry->Form.empty() || all.size() < 2) return all;
  auto declared = [&](const Credential& c) { return c.Form == entry->Form; };
  if (std::none_of(all.begin(), all.end(), declared)) return all;
  std::stable_partition(all.begin(), all.end(), declared);
  return all;
}

std::optional<Credential> rootAccountOf(std::string_view principal) {
  auto store = Load();
  if (!store) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, secret] : store->Secrets) {
    if (secret.Identity == kVexoAccount && secret.Form == kFormAccountPassword && secret.Principal == principal) {
      names.push_back(name);
    }
  }
  if (names.empty()) return std::nullopt;  // the map keeps the names in byte order
  const std::string& name = names.front();
  auto pair = store->RevealPair(name);
  if (!pair) return std::nullopt;
  const Entry* entry = LookupEntry(kVexoAccount);
  return Credential{.Identity = std::string(kVexoAccount),
                    .Name = name,
                    .Kind = entry ? entry->Kind : "",
                    .Form = std::string(kFormAccountPassword),
                    .Stage = entry ? entry->Stage : "",
                    .Account = std::move(pair->first),
                    .Principal = std::string(principal),
                    .Value = std::move(pair->second),
                    .ExpiresAt = store->Secrets.at(name).ExpiresAt,
                    .Source = std::string(kSourceVault)};
}

// rootAccountPair: the root account's pair for a principal; another person's pair is never used.
std::optional<Credential> rootAccountPair(std::string_view principal) {
  if (!principal.empty()) {
    if (auto pair = rootAccountOf(principal)) return pair;
  }
  auto rows = ResolveAll(kVexoAccount, "");
  if (!rows) return std::nullopt;
  for (auto& row : *rows) {
    if (row.Form != kFormAccountPassword) continue;
    if (principal.empty() || row.Principal.empty() || row.Principal == principal) return std::move(row);
    return std::nullopt;
  }
  return std::nullopt;
}

Result<Credential> exchangeWork(std::string_view identity, std::string_view instance, const Credential& pair) {
  const Entry* entry = LookupEntry(identity);
  auto cached = TR_TRY(cacheLookup(identity, instance, pair.Account, common::Instant::Now()));
  if (auto& hit = cached) {
    if (entry != nullptr) {
      hit->Kind = entry->Kind;
      hit->Stage = entry->Stage;
    }
    return std::move(*hit);
  }
  auto exchanger = currentExchanger();
  if (!exchanger) {
    return Fail(Errorf(
        "%w：%s 需要拿账号密码换令牌，但本进程没挂换取实现\n  接真实颁发方：启动时调 secrets.SetExchanger\n"
        "  本地模拟：起 tools/tokenforge 并设 VEXO_EXCHANGE_URL=<地址>",
        ErrExchangeUnavailable, identity));
  }
  auto got = exchanger->Exchange(identity, pair.Account, pair.Value);
  if (!got) {
    // Whatever the exchanger says never shows the password and steers no terminal, but the
    // line breaks of a hint stay (the exchanger escapes those of what an issuer says itself); a
    // failure it already calls an unavailable exchange is not called so twice.
    std::string text = ShownMessage(got.error().Message(), {pair.Value});
    if (common::Is(got.error(), ErrExchangeUnavailable)) return Fail(Error(std::move(text), ErrExchangeUnavailable));
    return Fail(Errorf("%w：%s", ErrExchangeUnavailable, text));
  }
  // A reply without a token is a refusal: nothing is cached and the caller hears of it.
  if (got->Token.empty()) return Fail(Errorf("%w：%s 的颁发方没给令牌", ErrExchangeUnavailable, identity));
  // The token goes into request headers and onto terminals: a control character would forge
  // a header or steer the terminal, and bytes that are no UTF-8 text fit in no JSON record
  // (a JSON reply brings them as U+FFFD, the token no longer the one issued). Such a token is
  // refused without being shown or cached.
  std::string escaped = CleanText(got->Token, {});
  const bool plain = escaped == got->Token;
  Wipe(escaped);
  if (!plain || !common::ValidUTF8(got->Token) || got->Token.find("\uFFFD") != std::string::npos) {
    Wipe(got->Token);
    return Fail(Errorf("%w：%s 的颁发方给的令牌含控制字符或不是合法的 UTF-8 文本，不收", ErrExchangeUnavailable, identity));
  }
  std::string expiresAt;
  if (got->ExpiresAt) {
    // An expiry no local minute stamp can carry is refused: cached under another date it
    // would be dropped or misread by every later lookup.
    auto stamp = MinuteStamp(*got->ExpiresAt);
    if (!stamp) return Fail(Errorf("%w：%s 的颁发方给的到期时刻记不下：%v", ErrExchangeUnavailable, identity, stamp.error()));
    expiresAt = std::move(*stamp);
  }
  Credential c{.Identity = std::string(identity),
               .Instance = std::string(instance),
               .Kind = entry ? entry->Kind : pair.Kind,
               .Form = std::string(kFormUserToken),
               .Stage = entry ? entry->Stage : pair.Stage,
               .Account = std::move(got->User),
               .Principal = pair.Principal,
               .Value = std::move(got->Token),
               .ExpiresAt = std::move(expiresAt),
               .Source = std::string(kSourceExchange)};
  // A token already past its expiry is handed out marked, as a held expired token is (the
  // cache never gives it back).
  c.Expired = expired(c.ExpiresAt, common::Instant::Now());
  cacheStore(c, pair.Account);
  return c;
}

}  // namespace

void SetExchanger(std::shared_ptr<Exchanger> next) {
  std::lock_guard lock(installed().mu);
  installed().exchanger = std::move(next);
}

Result<Credential> Obtain(std::string_view identity, std::string_view instance) {
  std::vector<Credential> rows;
  std::optional<Error> resolveErr;
  if (auto resolved = ResolveAll(identity, instance)) {
    rows = std::move(*resolved);
  } else if (common::Is(resolved.error(), ErrNotConfigured)) {
    resolveErr = resolved.error();
  } else {
    return Fail(resolved.error());
  }
  rows = preferDeclaredForm(identity, std::move(rows));

  std::string principal;
  std::optional<Credential> expiredToken;
  std::optional<Credential> pair;
  for (auto& row : rows) {
    if (principal.empty()) principal = row.Principal;
    if (isTokenForm(row.Form)) {
      if (!row.Expired) return std::move(row);
      if (!expiredToken) expiredToken = row;
    } else if (row.Form == kFormAccountPassword && !pair) {
      pair = row;
    }
  }

  const Entry* entry = LookupEntry(identity);
  if (entry != nullptr && entry->Kind == kKindCredential) {
    return Fail(Errorf("%w：%s 是凭据（适用于 %s），没有令牌可换\n  取值请用 resolve", ErrNotExchangeable, identity,
                       entry->AppliesTo));
  }
  if (!pair && entry != nullptr && entry->Kind == kKindBusinessToken) pair = rootAccountPair(principal);

  if (pair) {
    const std::string key = cacheKey(identity, instance, pair->Account);
    return exchangeFlight().Do(key, [&] { return exchangeWork(identity, instance, *pair); });
  }
  if (expiredToken) return std::move(*expiredToken);

  const std::string hint = common::Sprintf("  或录根凭据供换取：credkeep set -i %s <名称>", kVexoAccount);
  if (resolveErr) return Fail(Errorf("%w\n%s", *resolveErr, hint));
  return Fail(Errorf("%w：%s 下没有可用的业务令牌\n%s", ErrNotConfigured, identity, hint));
}

bool IsMockToken(std::string_view value) {
  static constexpr std::string_view mockTokenPrefixes[] = {"wsl-mock-", "mock-token:"};
  for (std::string_view p : mockTokenPrefixes) {
    if (value.starts_with(p)) return true;
  }
  return false;
}

}  // namespace vault
