// The two levels of the token cache: a map in process memory and "token-cache.json" in the
// data directory. The cache never fails a call: whatever cannot be read is a miss, whatever
// cannot be written leaves only the memory level.
#include <map>
#include <mutex>

#include "common/json_reader.h"
#include "vault/vault/datadir.h"
#include "vault/vault/errors.h"
#include "vault/vault/obtain.h"
#include "vault/vault/seal.h"
#include "vault/vault/token_cache.h"

namespace vault {

using common::Result;

namespace {

struct memoEntry {
  Credential credential;
  common::Instant cachedAt;
};

struct MemoryCache {
  std::mutex mu;
  std::map<std::string, memoEntry, std::less<>> entries;
};

MemoryCache& memory() {
  static MemoryCache cache;
  return cache;
}

bool cacheUsable(const cacheEntry& e, common::Instant now) {
  return usable(e.ExpiresAt, ReadMinuteStamp(e.CachedAt), now);
}

// readCacheFile: the cache file, nullopt when it is missing or unreadable; an error only
// for a file that is not the user's own.
Result<std::optional<cacheFile>> readCacheFile() {
  auto path = cachePath();
  if (!path) return std::optional<cacheFile>();
  auto data = ReadOwnedFile(*path, Access::kPrivate);
  if (!data && common::Is(data.error(), ErrUntrusted)) return common::Fail(std::move(data.error()));
  if (!data || !*data) return std::optional<cacheFile>();
  cacheFile file;
  if (!common::json::Decode(**data, file, common::json::Policy::kLenient)) return std::optional<cacheFile>();
  return std::optional<cacheFile>(std::move(file));
}

void writeCacheFile(const cacheFile& file) {
  auto path = cachePath();
  if (!path) return;
  if (!MakeDirs(DirName(*path))) return;
  auto text = common::json::Encode(file, {.indent = 2});
  if (!text) return;
  (void)WriteFileAtomic(*path, *text);
}

void pruneCache(cacheFile& file, common::Instant now) {
  std::erase_if(file.Tokens, [&](const auto& kv) { return !cacheUsable(kv.second, now); });
}

}  // namespace

std::string cacheKey(std::string_view identity, std::string_view instance, std::string_view account) {
  std::string key;
  key.reserve(identity.size() + instance.size() + account.size() + 2);
  key.append(identity).append("|").append(instance).append("|").append(account);
  return key;
}

bool usable(std::string_view expiresAt, std::optional<common::Instant> cachedAt, const common::Instant& now) {
  if (expiresAt.empty()) {
    if (!cachedAt) return false;
    auto until = cachedAt->Add(cacheMaxAge);
    return until && now.Before(*until);
  }
  auto until = ReadMinuteStamp(expiresAt);
  auto horizon = now.Add(cacheSlack);
  return until && horizon && until->After(*horizon);
}

Result<std::string> cachePath() {
  const std::string dir = TR_TRY(DataDir());
  return JoinPath(dir, kCacheFileName);
}

void forgetMemoryCache() {
  std::lock_guard lock(memory().mu);
  memory().entries.clear();
}

Result<std::optional<Credential>> cacheLookup(std::string_view identity, std::string_view instance,
                                              std::string_view account, const common::Instant& now) {
  const std::string key = cacheKey(identity, instance, account);
  {
    std::lock_guard lock(memory().mu);
    if (auto it = memory().entries.find(key); it != memory().entries.end()) {
      if (usable(it->second.credential.ExpiresAt, it->second.cachedAt, now)) return {it->second.credential};
    }
  }
  auto file = TR_TRY(readCacheFile());
  if (!file) return std::optional<Credential>();
  auto it = file->Tokens.find(key);
  if (it == file->Tokens.end()) return std::optional<Credential>();
  const cacheEntry& e = it->second;
  if (!cacheUsable(e, now) || e.Scheme != kScheme) return std::optional<Credential>();
  auto token = OpenValue(key, e.Scheme, e.Cipher);
  if (!token) return std::optional<Credential>();
  Credential c{.Identity = std::string(identity),
               .Instance = std::string(instance),
               .Form = std::string(kFormUserToken),
               .Account = e.Account,
               .Principal = e.Principal,
               .Value = std::move(*token),
               .ExpiresAt = e.ExpiresAt,
               .Source = std::string(kSourceExchange)};
  const common::Instant cachedAt = ReadMinuteStamp(e.CachedAt).value_or(common::Instant::Now());
  {
    std::lock_guard lock(memory().mu);
    memory().entries.insert_or_assign(key, memoEntry{c, cachedAt});
  }
  return std::optional<Credential>(std::move(c));
}

void cacheStore(const Credential& c, std::string_view keyAccount) {
  const std::string key = cacheKey(c.Identity, c.Instance, keyAccount);
  const common::Instant now = common::Instant::Now();
  {
    std::lock_guard lock(memory().mu);
    memory().entries.insert_or_assign(key, memoEntry{c, now});
  }
  // The key file may be created here only while the store holds nothing sealed under an
  // earlier key (a fresh key would orphan those records).
  auto store = Load();
  const KeyUse use = store && !store->HoldsSealed() ? KeyUse::kCreateIfMissing : KeyUse::kExisting;
  auto sealed = SealValue(c.Value, use);
  auto cachedAt = MinuteStamp(now);
  if (!sealed || !cachedAt) return;
  auto read = readCacheFile();
  if (!read) return;  // not the user's own file: left alone, as the lookup refused it
  cacheFile file = std::move(*read).value_or(cacheFile{});
  file.Tokens.insert_or_assign(key, cacheEntry{.Account = c.Account,
                                               .Principal = c.Principal,
                                               .Scheme = sealed->Scheme,
                                               .Cipher = sealed->Cipher,
                                               .ExpiresAt = c.ExpiresAt,
                                               .CachedAt = std::move(*cachedAt)});
  pruneCache(file, now);
  writeCacheFile(file);
}

}  // namespace vault
