// The secret store: one JSON file ("secrets.json") of sealed secrets with plain bookkeeping
// and one default secret per slot (identity, form, instance). Versions 1 to 3 are upgraded in
// memory on load; saving always writes version 4.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/instant.h"
#include "common/json_writer.h"
#include "vault/vault/datadir.h"
#include "vault/vault/ledger.h"

namespace vault {

inline constexpr int64_t storeVersion = 4;

// What a store holds is bounded, so that every store that can be written can also be exported
// and imported: a value, each text (name, identity, instance, account, principal, note), and
// the store file a save may grow to. A transfer package is at most about six times the size
// of the store it carries (a value byte escaped as \u00XX at worst, then the whole in Base64),
// so a full store still fits the 64 MiB that import reads.
inline constexpr size_t maxValueBytes = 1 << 20;
inline constexpr size_t maxTextBytes = 4 << 10;
inline constexpr size_t maxStoreBytes = 8 << 20;

struct Secret {
  std::string Identity;   // the identity served; empty: none
  std::string Instance;   // the instance bound; only together with an identity
  std::string Form;       // one of FormNames()
  std::string Account;    // non-secret half of a pair
  std::string Principal;  // the owner; never used to address a secret
  std::string ExpiresAt;  // minute stamp; empty: never expires
  std::string Note;
  std::string Scheme;  // "aesgcm-keyfile"
  std::string Cipher;  // sealed value, standard Base64
  std::string SavedAt;  // minute stamp of sealing

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("identity", &Secret::Identity, kOmitEmpty),
                      Field("instance", &Secret::Instance, kOmitEmpty),
                      Field("form", &Secret::Form),
                      Field("account", &Secret::Account, kOmitEmpty),
                      Field("principal", &Secret::Principal, kOmitEmpty),
                      Field("expiresAt", &Secret::ExpiresAt, kOmitEmpty),
                      Field("note", &Secret::Note, kOmitEmpty),
                      Field("scheme", &Secret::Scheme),
                      Field("cipher", &Secret::Cipher),
                      Field("savedAt", &Secret::SavedAt)};
  }
};

// The argument of Store::Put; empty fields keep what is stored.
struct PutRequest {
  std::string Name;
  std::string Identity;
  std::string Instance;
  std::string Account;
  std::string Principal;
  bool ClearPrincipal = false;
  std::string ExpiresAt;  // already parsed by ParseExpiry
  std::string Form;
  std::string Note;
  bool ClearNote = false;
  std::string Value;
  bool KeepValue = false;
};

// One row of RevealAll.
struct SlotDefault {
  std::string Form;
  std::string Name;
  std::string Account;
  std::string Principal;
  std::string Value;
  std::string ExpiresAt;
  bool Expired = false;
};

// One row of List; never carries the value or the cipher.
struct Item {
  std::string Name;
  std::string Identity;
  std::string Instance;
  std::string Form;
  std::string Account;
  std::string Principal;
  std::string ExpiresAt;
  bool Expired = false;
  bool Default = false;
  std::string SavedAt;
  std::string Note;
  bool InLedger = false;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("name", &Item::Name),
                      Field("identity", &Item::Identity, kOmitEmpty),
                      Field("instance", &Item::Instance, kOmitEmpty),
                      Field("form", &Item::Form),
                      Field("account", &Item::Account, kOmitEmpty),
                      Field("principal", &Item::Principal, kOmitEmpty),
                      Field("expiresAt", &Item::ExpiresAt, kOmitEmpty),
                      Field("expired", &Item::Expired, kOmitEmpty),
                      Field("default", &Item::Default),
                      Field("savedAt", &Item::SavedAt),
                      Field("note", &Item::Note, kOmitEmpty),
                      Field("inLedger", &Item::InLedger)};
  }
};

class Store {
 public:
  int64_t Version = storeVersion;
  std::map<std::string, Secret> Secrets;
  std::map<std::string, std::string> Defaults;  // slot key -> name
  // The texts of the file that reading took changed (bytes that are not UTF-8, escaped
  // surrogates without a pair, read as U+FFFD): secret name -> the first such text, in words
  // ("备注"). Never saved; export refuses to carry them changed.
  std::map<std::string, std::string> ChangedOnRead;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("version", &Store::Version), Field("secrets", &Store::Secrets),
                      Field("defaults", &Store::Defaults)};
  }

  // ---- reading -------------------------------------------------------------------------------
  // decrypt opens a stored secret's record; every failure wraps ErrUndecryptable.
  common::Result<std::string> decrypt(std::string_view name, const Secret& secret) const;
  common::Result<std::string> Reveal(const std::string& name) const;
  // (account, value)
  common::Result<std::pair<std::string, std::string>> RevealPair(const std::string& name) const;
  struct NamedPair {
    std::string Name;
    std::string Account;
    std::string Value;
  };
  common::Result<NamedPair> RevealDefaultPair(std::string_view identity, std::string_view form,
                                              std::string_view instance) const;
  common::Result<std::vector<SlotDefault>> RevealAll(std::string_view identity, std::string_view instance) const;
  // Sorted distinct forms of the secrets with exactly this identity and instance.
  std::vector<std::string> FormsFor(std::string_view identity, std::string_view instance) const;
  // Sorted names of one slot.
  std::vector<std::string> namesFor(std::string_view identity, std::string_view form, std::string_view instance) const;
  // Sorted names of every secret of an identity.
  std::vector<std::string> Names(std::string_view identity) const;
  std::vector<Item> List() const;
  std::vector<Item> List(common::Instant now) const;

  // checkKey: the key file opens the store's sealed records (one is enough; see
  // checkKeyOpens). Run before anything new is sealed into the store.
  common::Result<void> checkKey() const;

  bool isIdentity(std::string_view candidate) const;
  bool IsIdentity(std::string_view candidate) const { return isIdentity(candidate); }
  // Whether any secret holds a sealed value (then a new key would orphan it).
  bool HoldsSealed() const;
  // The first name derived from `want` that is neither stored nor an identity.
  std::string freeName(std::string_view want) const;

  // ---- changing (in memory; the caller saves) -----------------------------------------------
  common::Result<void> Put(const PutRequest& request);
  common::Result<void> SetDefault(std::string_view identity, const std::string& name);
  common::Result<void> Remove(const std::string& name);
  void detachDefault(std::string_view name, std::string_view identity, std::string_view form,
                     std::string_view instance);

  // Save writes the store whole as version 4 (crash-safe replace). A store read from a newer
  // format is never saved over, and a save never grows the file beyond maxStoreBytes.
  common::Result<void> Save();
  // Fits: Save would not refuse the store for its size.
  common::Result<void> Fits() const;

  // The file text that Save writes.
  common::Result<std::string> Encode() const;
};

// Update runs one change of the store under the store lock: lock, Load, `change`, Save. When
// `change` fails nothing is saved and its error is returned.
common::Result<void> Update(const std::function<common::Result<void>(Store&)>& change);

// Load reads the store of the current data directory; a missing file is an empty store.
common::Result<Store> Load();
// Loads from an explicit path (the same rules).
common::Result<Store> LoadFrom(const std::string& path);
common::Result<Store> parse(std::string_view data, std::string_view path);
common::Result<Store> upgradeFromV1(std::string_view data, std::string_view path);
common::Result<Store> upgradeFromV2(std::string_view data, std::string_view path);
common::Result<Store> upgradeFromV3(std::string_view data, std::string_view path);
std::optional<std::map<std::string, std::string>> legacyTypes(std::string_view data);
void normalize(Store& store, const std::map<std::string, std::string>* legacy);
Store emptyStore();

// Slot key: identity "|" form, plus "@" instance when there is one.
std::string DefaultKey(std::string_view identity, std::string_view form, std::string_view instance);
inline std::string defaultKey(std::string_view identity, std::string_view form, std::string_view instance) {
  return DefaultKey(identity, form, instance);
}
std::vector<std::string> sortedKeys(const std::map<std::string, std::string>& m);

// checkValue and checkText refuse what set may not store: a value beyond maxValueBytes, a text beyond
// maxTextBytes or with control characters (C0, DEL, C1: listed, they would steer the
// terminal), and anything that is not UTF-8 (the store and transfer packages are JSON texts).
// `field` names the text in the message.
common::Result<void> checkValue(std::string_view value);
common::Result<void> checkText(std::string_view field, std::string_view text);
// checkTexts: checkText of each text of one secret, in this order.
common::Result<void> checkTexts(std::string_view name, std::string_view identity, std::string_view instance,
                                std::string_view account, std::string_view principal, std::string_view note);

// The closed list of forms, in order: token, user-token, account-password, dsn.
const std::vector<std::string>& FormNames();
bool ValidForm(std::string_view form);
// inferForm: `existing` when set, else from the ledger entry's kind and the account; "" when none.
std::string inferForm(std::string_view identity, std::string_view account, std::string_view existing);

std::vector<Item> FilterItems(const std::vector<Item>& items, std::string_view principal);

// MinuteStamp writes the local minute of an instant ("2026-12-31 23:59"); a local year outside 0
// to 9999, which the stamp cannot carry, fails (the error wraps common::ErrInstantRange).
common::Result<std::string> MinuteStamp(const common::Instant& t);
// ParseExpiry reads a duration (1h, 90m, 1h30m) or a time (2026-12-31, 2026-12-31 23:59); an
// empty text is no expiry.
common::Result<std::string> ParseExpiry(std::string_view raw, const common::Instant& now);
// ReadMinuteStamp reads a minute stamp ("YYYY-MM-DD HH:MM", local time); nullopt when it
// does not parse.
std::optional<common::Instant> ReadMinuteStamp(std::string_view stamp);
// expired: now lies after the stamp; false for an empty or unreadable stamp.
bool expired(std::string_view stamp, const common::Instant& now);

}  // namespace vault
