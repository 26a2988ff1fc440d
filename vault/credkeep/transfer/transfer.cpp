#include "vault/credkeep/transfer/transfer.h"

#include <chrono>
#include <ctime>
#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "common/format.h"
#include "common/json_raw.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "common/utf8.h"
#include "vault/credkeep/transfer/package.h"
#include "vault/vault/changed_text.h"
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

// strayKey: the first key of `object` that is not exactly one of `names` or that comes again;
// nullopt when there is none. The decoder would match such a key without regard to case or
// let a later copy overwrite an earlier one.
template <class T>
std::optional<std::string> strayKey(simdjson::dom::object object) {
  namespace detail = common::json::detail;
  constexpr auto names = detail::FieldNames<T>(std::make_index_sequence<detail::FieldCount<T>()>());
  std::set<std::string_view> seen;
  for (auto [key, item] : object) {
    if (std::find(names.begin(), names.end(), key) == names.end() || !seen.insert(key).second) {
      return std::string(key);
    }
  }
  return std::nullopt;
}

bool isObject(simdjson::dom::element el) { return el.type() == simdjson::dom::element_type::OBJECT; }

// checkSecretsObject refuses the records of the payload's "secrets" (`raw` is its text) that
// the decoder would take changed or merged; it notes the records that have no value (a null
// one included: read as a text it would silently become an empty value).
Result<void> checkSecretsObject(simdjson::dom::object secrets, std::string_view raw,
                                std::set<std::string, std::less<>>& withoutValue) {
  const std::vector<std::string_view> records = common::json::RawElements(raw);
  std::set<std::string_view> seen;
  const char* from = raw.data();
  size_t i = 0;
  for (auto [name, record] : secrets) {
    if (i < records.size()) {
      const char* end = records[i].data() + records[i].size();
      if (ReadChanged(std::string_view(from, static_cast<size_t>(end - from)))) {
        return Fail(Errorf("迁移包凭据 %q 无效：文本里有不是 UTF-8 的字节或不成对的代理项转义", name));
      }
      from = end;
    }
    ++i;
    if (!seen.insert(name).second) return Fail(Errorf("迁移包凭据 %q 出现了不止一次", name));
    if (!isObject(record)) continue;  // the decoder names the type
    const simdjson::dom::object fields = record.get_object().value_unsafe();
    if (auto key = strayKey<TransferSecret>(fields)) {
      return Fail(Errorf("迁移包凭据 %q 无效：键 %q 不认识或重复", name, *key));
    }
    auto value = fields.at_key("value");
    if (value.error() || value.is_null()) withoutValue.insert(std::string(name));
  }
  return {};
}

// checkSecret refuses a package record that the store could not use as it stands. set's
// stricter rules for new input (length, control characters) are not applied: earlier releases
// stored such texts, and a package is the only way to carry them to another machine. They come
// in byte for byte and are shown escaped, as a store that holds them is; the package and store
// size caps bound them.
Result<void> checkSecret(const TransferSecret& s) {
  if (!s.Instance.empty() && s.Identity.empty()) return Fail("有实例却没有标识");
  // An expiry that does not read would never expire.
  if (!s.ExpiresAt.empty() && !ReadMinuteStamp(s.ExpiresAt)) {
    return Fail(Errorf("到期 %q 不是分钟时刻（如 2026-12-31 23:59）", s.ExpiresAt));
  }
  return {};
}

// readPayload decodes a package's plaintext under import's rules: nothing is read changed,
// merged or loosely matched, every record is one the store can use (checkSecret), and every
// default names a secret of its slot. The store is not looked at.
Result<void> readPayload(std::string_view plain, TransferPayload& payload) {
  common::json::Parser parser;
  auto root = common::json::ParseOne(parser, plain, common::json::Trailing::kNothing);
  if (!root) return Fail(Errorf("迁移包内容损坏：%w", root.error()));
  std::set<std::string, std::less<>> withoutValue;
  if (isObject(*root)) {
    const simdjson::dom::object top = root->get_object().value_unsafe();
    if (auto key = strayKey<TransferPayload>(top)) return Fail(Errorf("迁移包内容损坏：键 %q 不认识或重复", *key));
    const std::vector<std::string_view> raws = common::json::RawElements(plain);
    size_t i = 0;
    for (auto [key, item] : top) {
      if (key == "secrets" && isObject(item) && i < raws.size()) {
        TR_TRY(checkSecretsObject(item.get_object().value_unsafe(), raws[i], withoutValue));
      }
      if (key == "defaults" && isObject(item)) {
        std::set<std::string_view> seen;
        const simdjson::dom::object defaults = item.get_object().value_unsafe();
        for (auto [slot, name] : defaults) {
          if (!seen.insert(slot).second) return Fail(Errorf("迁移包默认槽位 %q 出现了不止一次", slot));
        }
      }
      ++i;
    }
  }
  if (ReadChanged(plain)) return Fail("迁移包内容损坏：文本里有不是 UTF-8 的字节或不成对的代理项转义");
  if (auto r = common::json::DecodeValue(*root, payload, common::json::Policy::kStrict); !r) {
    return Fail(Errorf("迁移包内容损坏：%w", r.error()));
  }
  if (payload.Version != 1 || payload.Secrets.empty()) return Fail("迁移包内容为空或版本无效");
  for (const auto& [name, s] : payload.Secrets) {
    if (blank(name) || !ValidForm(s.Form)) return Fail("迁移包含无效凭据元数据");
    if (withoutValue.contains(name)) return Fail(Errorf("迁移包凭据 %q 无效：没有值", name));
    if (auto r = checkSecret(s); !r) return Fail(Errorf("迁移包凭据 %q 无效：%w", name, r.error()));
  }
  for (const auto& [slot, name] : payload.Defaults) {
    auto it = payload.Secrets.find(name);
    if (it == payload.Secrets.end() || it->second.Identity.empty() ||
        DefaultKey(it->second.Identity, it->second.Form, it->second.Instance) != slot) {
      return Fail(common::Sprintf("迁移包默认表不一致：%q", slot));
    }
  }
  return {};
}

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
    if (auto changed = store.ChangedOnRead.find(name); changed != store.ChangedOnRead.end()) {
      return Fail(common::Sprintf("导出 %q：%s不是合法的 UTF-8 文本，迁移包装不下它", name, changed->second));
    }
    auto value = store.Reveal(name);
    if (!value) return Fail(Errorf("导出 %q：%w", name, value.error()));
    WipeOnExit wipe(*value);
    // The package is JSON text: bytes that are not UTF-8 would arrive changed (as U+FFFD).
    const std::pair<const char*, std::string_view> texts[] = {
        {"名称", name},          {"标识", secret.Identity}, {"实例", secret.Instance},
        {"账号", secret.Account}, {"主体", secret.Principal}, {"到期", secret.ExpiresAt},
        {"备注", secret.Note},    {"保存时刻", secret.SavedAt}, {"值", *value}};
    for (const auto& [field, text] : texts) {
      if (!common::ValidUTF8(text)) {
        return Fail(common::Sprintf("导出 %q：%s不是合法的 UTF-8 文本，迁移包装不下它", name, field));
      }
    }
    payload.Secrets[name] = TransferSecret{secret.Identity, secret.Instance,  secret.Form,
                                           secret.Account,  secret.Principal, secret.ExpiresAt,
                                           secret.Note,     secret.SavedAt,   std::move(*value)};
  }
  for (const auto& [slot, name] : store.Defaults) {
    // A default that names no secret of its slot (one that an older import let in for a name
    // without identity) points nowhere; import would refuse the whole package for it.
    auto it = store.Secrets.find(name);
    if (it != store.Secrets.end() && !it->second.Identity.empty() &&
        DefaultKey(it->second.Identity, it->second.Form, it->second.Instance) == slot) {
      payload.Defaults[slot] = name;
    }
  }
  std::string text = TR_TRY(common::json::Encode(payload));
  WipeOnExit wipeText(text);
  // A package that import refuses is of no use: checked here, the user learns it now.
  TransferPayload check;
  WipeValuesOnExit wipeCheck(check);
  if (auto r = readPayload(text, check); !r) return Fail(Errorf("导出的迁移包会被 import 拒收：%w", r.error()));
  return sealTransfer(text, passphrase);
}

Result<int> ImportPortable(Store& store, std::string_view package, std::string_view passphrase, bool replace) {
  std::string plain = TR_TRY(openTransfer(package, passphrase, ErrTransferPassword));
  WipeOnExit wipePlain(plain);
  TransferPayload payload;
  WipeValuesOnExit wipeValues(payload);
  TR_TRY(readPayload(plain, payload));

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
    if (!replace && store.Secrets.count(name) > 0) {
      return Fail(Errorf("%w：名称 %q 已存在；确认迁移同一库时显式使用 -replace", ErrTransferConflict, name));
    }
  }
  for (const std::string& name : names) {
    if (identities.count(name) > 0) return Fail(Errorf("%w：名称 %q 与凭据标识重名", ErrTransferConflict, name));
  }
  for (const auto& [slot, name] : payload.Defaults) {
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

  // A replaced secret that moves to another slot passes its old slot's default on as rm does;
  // every other default that names an imported secret is dropped.
  std::vector<std::pair<std::string, Secret>> moved;
  for (auto it = store.Defaults.begin(); it != store.Defaults.end();) {
    auto incoming = sealed.find(it->second);
    if (incoming == sealed.end()) {
      ++it;
      continue;
    }
    auto old = store.Secrets.find(it->second);
    const Secret& next = incoming->second;
    if (old != store.Secrets.end() && DefaultKey(old->second.Identity, old->second.Form, old->second.Instance) == it->first &&
        DefaultKey(next.Identity, next.Form, next.Instance) != it->first) {
      moved.emplace_back(it->second, old->second);
      ++it;
    } else {
      it = store.Defaults.erase(it);
    }
  }
  for (auto& [name, secret] : sealed) store.Secrets[name] = std::move(secret);
  for (const auto& [slot, name] : payload.Defaults) store.Defaults[slot] = name;
  for (const auto& [name, old] : moved) store.detachDefault(name, old.Identity, old.Form, old.Instance);
  return static_cast<int>(sealed.size());
}

}  // namespace vault
