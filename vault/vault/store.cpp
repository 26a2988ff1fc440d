// Loading, upgrading and saving the secret store file.
#include "vault/vault/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/json_reader.h"
#include "vault/vault/changed_text.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/util.h"

namespace vault {

using common::Errorf;
using common::Fail;
using common::Result;
namespace json = common::json;

namespace {

// Only "version" is read at first. A text that does not decode at all leaves version 0, which
// parse sends to the version-1 upgrade.
struct VersionProbe {
  int64_t Version = 0;
  static constexpr auto JsonFields() { return std::tuple{json::Field("version", &VersionProbe::Version)}; }
};

// A version-1 file is a bare object mapping each name to one such record; it carries no scheme, so
// the upgrade assigns kScheme.
struct V1Record {
  std::string Cipher;
  std::string Note;
  std::string SavedAt;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("cipher", &V1Record::Cipher), json::Field("note", &V1Record::Note),
                      json::Field("savedAt", &V1Record::SavedAt)};
  }
};

struct LegacyValue {
  std::string Label;
  std::string Scheme;
  std::string Cipher;
  std::string SavedAt;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("label", &LegacyValue::Label), json::Field("scheme", &LegacyValue::Scheme),
                      json::Field("cipher", &LegacyValue::Cipher), json::Field("savedAt", &LegacyValue::SavedAt)};
  }
};

// In version 2, one entry carries a type and note shared by all of its values.
struct LegacyEntry {
  std::string Type;
  std::string Note;
  std::vector<LegacyValue> Values;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("type", &LegacyEntry::Type), json::Field("note", &LegacyEntry::Note),
                      json::Field("values", &LegacyEntry::Values)};
  }
};

struct LegacyV2 {
  int64_t Version = 0;
  std::map<std::string, LegacyEntry> Entries;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("version", &LegacyV2::Version), json::Field("entries", &LegacyV2::Entries)};
  }
};

// Read from a version-3 file only to recover each secret's old "type", which normalize uses to
// keep DSN secrets as DSN.
struct TypeOnly {
  std::string Type;
  static constexpr auto JsonFields() { return std::tuple{json::Field("type", &TypeOnly::Type)}; }
};
struct TypesFile {
  std::map<std::string, TypeOnly> Secrets;
  static constexpr auto JsonFields() { return std::tuple{json::Field("secrets", &TypesFile::Secrets)}; }
};

// The words export uses for a text of a stored secret, by its key in the file of any version;
// "" for what export does not carry.
std::string_view fieldWords(std::string_view key) {
  // Keys are matched with json::FoldEquals, and both "form" and "type" map to the same words.
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"identity", "标识"},  {"instance", "实例"}, {"form", "形态"},       {"type", "形态"},
      {"account", "账号"},   {"principal", "主体"}, {"expiresAt", "到期"}, {"note", "备注"},
      {"savedAt", "保存时刻"}, {"label", "名称"}};
  for (const auto& [k, words] : kWords) {
    if (json::FoldEquals(key, k)) return words;
  }
  return {};
}

// markChanged notes in ChangedOnRead that reading changed the text `words` of the secret `name`
// (the first one found stays).
void markChanged(Store& store, const std::string& name, std::string_view words) {
  // emplace keeps the first note for a name. Paths that name a secret no longer in Secrets are
  // ignored.
  if (!words.empty() && store.Secrets.contains(name)) store.ChangedOnRead.emplace(name, std::string(words));
}

// noteChanged notes the changed texts of a file of versions 3 and 4: {"secrets": {NAME: {KEY: text}}}.
void noteChanged(Store& store, std::string_view data) {
  // path[1] is the secret's name. A two-element path means the name itself changed, which is noted
  // under the name's words.
  for (const auto& path : ChangedPaths(data)) {
    if (path.size() < 2 || !json::FoldEquals(path[0], "secrets")) continue;
    markChanged(store, path[1], path.size() == 2 ? "名称" : fieldWords(path[2]));
  }
}

template <class T>
Result<void> DecodeFile(std::string_view data, std::string_view path, T& out) {
  // A decode error is wrapped with the shown path, and callers return it as the load error.
  auto r = json::Decode(data, out, json::Policy::kLenient);
  if (!r) return Fail(Errorf("密钥库损坏（%s）：%w", ShownPath(path), r.error()));
  return {};
}

}  // namespace

Store emptyStore() { return Store{}; }

// For example, ("mine", "token", "a") gives "mine|token@a", and an empty instance gives
// "mine|token".
std::string DefaultKey(std::string_view identity, std::string_view form, std::string_view instance) {
  std::string key(identity);
  key += '|';
  key += form;
  if (!instance.empty()) {
    key += '@';
    key += instance;
  }
  return key;
}

std::vector<std::string> sortedKeys(const std::map<std::string, std::string>& m) {
  std::vector<std::string> keys;
  keys.reserve(m.size());
  for (const auto& [k, v] : m) keys.push_back(k);  // std::map already orders by bytes
  return keys;
}

// Lock, load, change and save happen in this order under the lock, so concurrent updates cannot
// overwrite each other. A failing change returns before Save and leaves the file as it was.
Result<void> Update(const std::function<Result<void>(Store&)>& change) {
  StoreLock lock = TR_TRY(LockStore());
  Store store = TR_TRY(Load());
  TR_TRY(change(store));
  return store.Save();
}

Result<Store> Load() {
  std::string path = TR_TRY(StorePath());
  return LoadFrom(path);
}

Result<Store> LoadFrom(const std::string& path) {
  auto data = ReadOwnedFile(path, Access::kPrivate);
  // An ErrUntrusted error is passed on unchanged and other read errors are wrapped. A missing
  // file, shown by an empty optional, yields an empty store.
  if (!data && common::Is(data.error(), ErrUntrusted)) return Fail(std::move(data.error()));
  if (!data) return Fail(Errorf("读取密钥库失败：%w", data.error()));
  if (!*data) return emptyStore();
  return parse(**data, path);
}

Result<Store> parse(std::string_view data, std::string_view path) {
  VersionProbe probe;
  if (!json::Decode(data, probe, json::Policy::kLenient)) probe.Version = 0;
  // Versions at or above storeVersion are decoded as they are, and Save later refuses any above
  // it. Version 3 and version 2 have their own upgrades, and every other version, including 0, is
  // treated as version 1.
  if (probe.Version >= storeVersion) {
    Store store = emptyStore();
    TR_TRY(DecodeFile(data, path, store));
    noteChanged(store, data);
    return store;
  }
  if (probe.Version == 3) return upgradeFromV3(data, path);
  if (probe.Version == 2) return upgradeFromV2(data, path);
  return upgradeFromV1(data, path);
}

// The shape decodes like the current one, but Version is raised and empty forms are filled from
// the old types. If those types fail to decode, normalize falls back to its defaults.
Result<Store> upgradeFromV3(std::string_view data, std::string_view path) {
  Store store = emptyStore();
  TR_TRY(DecodeFile(data, path, store));
  store.Version = storeVersion;
  auto types = legacyTypes(data);
  normalize(store, types ? &*types : nullptr);
  noteChanged(store, data);
  return store;
}

std::optional<std::map<std::string, std::string>> legacyTypes(std::string_view data) {
  TypesFile file;
  if (!json::Decode(data, file, json::Policy::kLenient)) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto& [name, rec] : file.Secrets) out[name] = std::move(rec.Type);
  return out;
}

// An entry keeps its name as identity when the ledger knows it or it held several values; each
// value then becomes a secret named entry-label, and the first one becomes the default. Otherwise
// the single value becomes an identity-less secret named after the entry. For example, an entry
// "db" with values "a" and "b" yields "db-a" and "db-b".
Result<Store> upgradeFromV2(std::string_view data, std::string_view path) {
  LegacyV2 legacy;
  TR_TRY(DecodeFile(data, path, legacy));
  Store store = emptyStore();
  std::map<std::string, std::string> types;
  std::map<std::string, std::vector<std::string>> derived;  // entry -> its secrets' names, by value
  for (const auto& [entryName, entry] : legacy.Entries) {  // byte order
    const bool hasIdentity = LookupEntry(entryName) != nullptr || entry.Values.size() > 1;
    const std::string identity = hasIdentity ? entryName : std::string();
    std::string first;
    for (size_t i = 0; i < entry.Values.size(); ++i) {
      const LegacyValue& v = entry.Values[i];
      std::string name = hasIdentity ? store.freeName(entryName + "-" + v.Label) : store.freeName(entryName);
      Secret s;
      s.Identity = identity;
      s.Note = entry.Note;
      s.Scheme = v.Scheme;
      s.Cipher = v.Cipher;
      s.SavedAt = v.SavedAt;
      store.Secrets[name] = std::move(s);
      types[name] = entry.Type;
      derived[entryName].push_back(name);
      if (i == 0) first = name;
    }
    // Here the default is keyed by the bare identity; normalize rekeys it with the form.
    if (hasIdentity && !entry.Values.empty()) store.Defaults[identity] = first;
  }
  normalize(store, &types);
  // {"entries": {ENTRY: {"note", "type", "values": [{"label", "savedAt"...}]}}}: the entry's
  // name and texts belong to each of its secrets, a value's to the one made of it.
  for (const auto& path : ChangedPaths(data)) {
    if (path.size() < 2 || !json::FoldEquals(path[0], "entries") || !derived.contains(path[1])) continue;
    const std::vector<std::string>& names = derived[path[1]];
    if (path.size() == 5 && json::FoldEquals(path[2], "values")) {
      size_t at = names.size();
      // If path[3] is not a number, from_chars leaves `at` at names.size() and nothing is marked.
      std::from_chars(path[3].data(), path[3].data() + path[3].size(), at);
      if (at < names.size()) markChanged(store, names[at], fieldWords(path[4]));
    } else if (path.size() <= 3) {
      for (const std::string& name : names) markChanged(store, name, path.size() == 2 ? "名称" : fieldWords(path[2]));
    }
  }
  return store;
}

// Each record becomes an identity-less secret. freeName may rename it, for example "x" to "x-2"
// when "x" is an identity. `renamed` lets the changed-text notes follow the new names.
Result<Store> upgradeFromV1(std::string_view data, std::string_view path) {
  std::map<std::string, V1Record> records;
  TR_TRY(DecodeFile(data, path, records));
  Store store = emptyStore();
  std::map<std::string, std::string> renamed;
  for (const auto& [name, rec] : records) {  // byte order keeps renames reproducible
    Secret s;
    s.Note = rec.Note;
    s.Cipher = rec.Cipher;
    s.SavedAt = rec.SavedAt;
    s.Scheme = std::string(kScheme);
    renamed[name] = store.freeName(name);
    store.Secrets[renamed[name]] = std::move(s);
  }
  normalize(store, nullptr);
  // {NAME: {"note", "savedAt"...}}
  for (const auto& path : ChangedPaths(data)) {
    if (!path.empty() && renamed.contains(path[0])) markChanged(store, renamed[path[0]], path.size() == 1 ? "名称" : fieldWords(path[1]));
  }
  return store;
}

// An empty Form is first taken from inferForm; if that gives nothing, it becomes DSN only when the
// legacy type says so, otherwise account-password. Defaults are then rebuilt: each default whose
// secret exists is rekeyed by that secret's identity, form and instance. Defaults naming missing
// secrets are dropped, and on a key collision the one later in byte order wins.
void normalize(Store& store, const std::map<std::string, std::string>* legacy) {
  for (auto& [name, s] : store.Secrets) {
    if (!s.Form.empty()) continue;
    s.Form = inferForm(s.Identity, s.Account, "");
    if (s.Form.empty()) {
      const bool dsn = legacy != nullptr && legacy->contains(name) && legacy->at(name) == kFormDSN;
      s.Form = std::string(dsn ? kFormDSN : kFormAccountPassword);
    }
  }
  std::map<std::string, std::string> defaults;
  for (const auto& key : sortedKeys(store.Defaults)) {
    const std::string& name = store.Defaults[key];
    auto it = store.Secrets.find(name);
    if (it == store.Secrets.end()) continue;
    defaults[DefaultKey(it->second.Identity, it->second.Form, it->second.Instance)] = name;
  }
  store.Defaults = std::move(defaults);
}

// Candidates are want, want-2, want-3 and so on, until neither a secret nor an identity uses one.
std::string Store::freeName(std::string_view want) const {
  std::string candidate(want);
  for (int n = 2; Secrets.contains(candidate) || isIdentity(candidate); ++n) {
    candidate = std::string(want) + "-" + std::to_string(n);
  }
  return candidate;
}

// A default key "mine|token" marks "mine" as taken but not "min", because the character right
// after the candidate must be '|'.
bool Store::isIdentity(std::string_view candidate) const {
  if (candidate.empty()) return false;  // a secret without identity has none to clash with
  if (LookupEntry(candidate) != nullptr) return true;
  for (const auto& [key, name] : Defaults) {
    if (key.size() > candidate.size() && key.starts_with(candidate) && key[candidate.size()] == '|') return true;
  }
  for (const auto& [name, s] : Secrets) {
    if (s.Identity == candidate) return true;
  }
  return false;
}

// Only secrets with a cipher are offered, so a store without one passes.
Result<void> Store::checkKey() const {
  std::vector<NamedCipher> records;
  records.reserve(Secrets.size());
  for (const auto& [name, s] : Secrets) {
    if (!s.Cipher.empty()) records.push_back({name, s.Scheme, s.Cipher});
  }
  return checkKeyOpens(records);
}

bool Store::HoldsSealed() const {
  return std::any_of(Secrets.begin(), Secrets.end(), [](const auto& kv) { return !kv.second.Cipher.empty(); });
}

// The written version is always storeVersion, not the version loaded.
Result<std::string> Store::Encode() const {
  std::string out;
  json::Writer w(out, json::WriteOptions{.escapeHTML = true, .indent = 2});
  w.BeginObject();
  w.Key("version");
  w.Int(storeVersion);
  w.Key("secrets");
  json::WriteValue(w, Secrets);
  w.Key("defaults");
  json::WriteValue(w, Defaults);
  w.EndObject();
  if (w.error()) return Fail(*w.error());
  return out;
}

namespace {

// CheckSize refuses a store text that would grow the file at `path` beyond maxStoreBytes; a
// store already beyond it (written before the bound) may still shrink.
Result<void> CheckSize(const std::string& path, size_t size) {
  // A size at or under the bound always passes. Above it, the text passes only when the existing
  // file is at least as large, and a failed stat refuses.
  if (size <= maxStoreBytes) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && size <= static_cast<size_t>(st.st_size)) return {};
  // maxStoreBytes >> 20 shows the bound in MiB.
  return Fail(Errorf("库文件 %s 会超过 %d MiB 上限（%d 字节），没有保存：满库的迁移包要能被 import 读入\n"
                     "  先删掉不再用的密钥：credkeep rm <名称>",
                     ShownPath(path), maxStoreBytes >> 20, size));
}

}  // namespace

// Runs the same encoding and size check as Save without writing anything, so a change can be
// refused before it is made.
Result<void> Store::Fits() const {
  std::string path = TR_TRY(StorePath());
  auto text = Encode();
  if (!text) return Fail(Errorf("序列化失败：%w", text.error()));
  return CheckSize(path, text->size());
}

Result<void> Store::Save() {
  std::string path = TR_TRY(StorePath());
  if (Version > storeVersion) {
    // Saving would silently drop whatever the newer format holds that this one does not know.
    return Fail(Errorf("密钥库 %s 是更新的版本 %d 写的，本程序只认到版本 %d，不覆盖保存", ShownPath(path), Version,
                       storeVersion));
  }
  if (auto r = MakeDirs(DirName(path)); !r) return Fail(Errorf("建目录失败：%w", r.error()));
  auto text = Encode();
  if (!text) return Fail(Errorf("序列化失败：%w", text.error()));
  TR_TRY(CheckSize(path, text->size()));
  if (auto r = WriteFileAtomic(path, *text); !r) return Fail(Errorf("写入失败：%w", r.error()));
  // Version is set only after a successful write; after a failed save it still holds the version
  // that was loaded.
  Version = storeVersion;
  return {};
}

Result<std::string> Store::decrypt(std::string_view name, const Secret& secret) const {
  return OpenValue(name, secret.Scheme, secret.Cipher);
}

}  // namespace vault
