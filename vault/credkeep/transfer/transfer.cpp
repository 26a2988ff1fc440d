#include "vault/credkeep/transfer/transfer.h"

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <tuple>

#include "common/format.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "common/utf8.h"
#include "vault/credkeep/transfer/package.h"
#include "vault/vault/errors.h"
#include "vault/vault/ledger.h"
#include "vault/vault/seal.h"
#include "vault/vault/wipe.h"

namespace vault {

namespace {

using common::Errorf;
using common::Fail;
using common::Result;

struct TransferSecret {
  std::string Identity;
  std::string Instance;
  std::string Form;
  std::string Account;
  std::string Principal;
  std::string ExpiresAt;
  std::string Note;
  std::string SavedAt;
  std::string Value;
  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("identity", &TransferSecret::Identity, kOmitEmpty),
                      Field("instance", &TransferSecret::Instance, kOmitEmpty),
                      Field("form", &TransferSecret::Form),
                      Field("account", &TransferSecret::Account, kOmitEmpty),
                      Field("principal", &TransferSecret::Principal, kOmitEmpty),
                      Field("expiresAt", &TransferSecret::ExpiresAt, kOmitEmpty),
                      Field("note", &TransferSecret::Note, kOmitEmpty),
                      Field("savedAt", &TransferSecret::SavedAt),
                      Field("value", &TransferSecret::Value)};
  }
};

struct TransferPayload {
  int64_t Version = 0;
  std::string ExportedAt;
  std::map<std::string, TransferSecret> Secrets;
  std::map<std::string, std::string> Defaults;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("version", &TransferPayload::Version), Field("exportedAt", &TransferPayload::ExportedAt),
                      Field("secrets", &TransferPayload::Secrets), Field("defaults", &TransferPayload::Defaults)};
  }
};

std::string utcNow() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool blank(std::string_view s) { return common::TrimSpace(s).empty(); }

// WipeValuesOnExit wipes every value of a payload when the scope ends.
class WipeValuesOnExit {
 public:
  explicit WipeValuesOnExit(TransferPayload& payload) : payload_(payload) {}
  WipeValuesOnExit(const WipeValuesOnExit&) = delete;
  WipeValuesOnExit& operator=(const WipeValuesOnExit&) = delete;
  ~WipeValuesOnExit() {
    for (auto& [name, secret] : payload_.Secrets) Wipe(secret.Value);
  }

 private:
  TransferPayload& payload_;
};

}  // namespace

Result<std::string> ExportPortable(const Store& store, std::string_view passphrase) {
  if (!passphraseLongEnough(passphrase, transferMinPassLen)) {
    return Fail(common::Sprintf("迁移口令至少 %d 个字符", transferMinPassLen));
  }
  if (store.Secrets.empty()) return Fail("凭据库为空，无可导出的凭据");
  TransferPayload payload;
  WipeValuesOnExit wipeValues(payload);
  payload.Version = 1;
  payload.ExportedAt = utcNow();
  for (const auto& [name, secret] : store.Secrets) {
    if (blank(name) || store.IsIdentity(name) || !ValidForm(secret.Form)) {
      return Fail(common::Sprintf("导出 %q：凭据元数据无效或名称与标识重名", name));
    }
    auto value = store.Reveal(name);
    if (!value) return Fail(Errorf("导出 %q：%w", name, value.error()));
    WipeOnExit wipe(*value);
    // The package is JSON text: bytes that are not UTF-8 would arrive changed.
    if (!common::ValidUTF8(*value)) return Fail(common::Sprintf("导出 %q：值不是合法的 UTF-8 文本，迁移包装不下它", name));
    payload.Secrets[name] = TransferSecret{secret.Identity, secret.Instance,  secret.Form,
                                           secret.Account,  secret.Principal, secret.ExpiresAt,
                                           secret.Note,     secret.SavedAt,   std::move(*value)};
  }
  payload.Defaults = store.Defaults;
  std::string text = TR_TRY(common::json::Encode(payload));
  WipeOnExit wipeText(text);
  return sealTransfer(text, passphrase);
}

Result<int> ImportPortable(Store& store, std::string_view package, std::string_view passphrase, bool replace) {
  std::string plain = TR_TRY(openTransfer(package, passphrase, ErrTransferPassword));
  WipeOnExit wipePlain(plain);
  TransferPayload payload;
  WipeValuesOnExit wipeValues(payload);
  if (auto r = common::json::Decode(plain, payload, common::json::Policy::kLenient); !r) {
    return Fail(Errorf("迁移包内容损坏：%w", r.error()));
  }
  if (payload.Version != 1 || payload.Secrets.empty()) return Fail("迁移包内容为空或版本无效");

  std::set<std::string, std::less<>> identities;
  for (const Entry& e : Ledger()) identities.insert(e.Name);
  for (const auto& [name, s] : store.Secrets) {
    if (!s.Identity.empty()) identities.insert(s.Identity);
  }
  for (const auto& [name, s] : payload.Secrets) {
    if (!s.Identity.empty()) identities.insert(s.Identity);
  }
  std::set<std::string, std::less<>> names;
  for (const auto& [name, s] : store.Secrets) names.insert(name);
  for (const auto& [name, s] : payload.Secrets) names.insert(name);

  for (const auto& [name, s] : payload.Secrets) {
    if (blank(name) || !ValidForm(s.Form)) return Fail("迁移包含无效凭据元数据");
    if (!replace && store.Secrets.count(name) > 0) {
      return Fail(Errorf("%w：名称 %q 已存在；确认迁移同一库时显式使用 -replace", ErrTransferConflict, name));
    }
  }
  for (const std::string& name : names) {
    if (identities.count(name) > 0) return Fail(Errorf("%w：名称 %q 与凭据标识重名", ErrTransferConflict, name));
  }
  for (const auto& [slot, name] : payload.Defaults) {
    auto it = payload.Secrets.find(name);
    if (it == payload.Secrets.end() || DefaultKey(it->second.Identity, it->second.Form, it->second.Instance) != slot) {
      return Fail(common::Sprintf("迁移包默认表不一致：%q", slot));
    }
    auto held = store.Defaults.find(slot);
    if (!replace && held != store.Defaults.end() && held->second != name) {
      return Fail(Errorf("%w：默认槽位 %q 已指向 %q；显式使用 -replace 才可改写", ErrTransferConflict, slot, held->second));
    }
  }

  // A new key file is made only while nothing sealed exists under the old one, and a key that
  // does not open what is sealed is not the store's.
  TR_TRY(store.checkKey());
  const KeyUse use = store.HoldsSealed() ? KeyUse::kExisting : KeyUse::kCreateIfMissing;
  std::map<std::string, Secret> sealed;
  for (const auto& [name, s] : payload.Secrets) {
    auto rec = SealValue(s.Value, use);
    if (!rec) return Fail(Errorf("重新加密 %q：%w", name, rec.error()));
    sealed[name] = Secret{s.Identity, s.Instance, s.Form,  s.Account,   s.Principal,
                          s.ExpiresAt, s.Note,    rec->Scheme, rec->Cipher, s.SavedAt};
  }

  for (auto it = store.Defaults.begin(); it != store.Defaults.end();) {
    if (sealed.count(it->second) > 0) {
      it = store.Defaults.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [name, secret] : sealed) store.Secrets[name] = std::move(secret);
  for (const auto& [slot, name] : payload.Defaults) store.Defaults[slot] = name;
  return static_cast<int>(sealed.size());
}

}  // namespace vault
