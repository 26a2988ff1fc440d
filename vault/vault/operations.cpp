// Operations on a loaded store: storing, defaults, removal, reading back and listing.
#include <algorithm>
#include <set>

#include "common/format.h"
#include "common/text.h"
#include "common/utf8.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/store.h"
#include "vault/vault/util.h"

namespace vault {

using common::Errorf;
using common::Fail;
using common::Result;

namespace {

// Joins the forms in FormNames order with " | ", so error messages list them as "token |
// user-token | account-password | dsn".
std::string JoinedForms() { return Join(FormNames(), " | "); }

// Covers the C0 controls below 0x20, DEL and the C1 range 0x80–0x9f; tab, carriage return and
// newline all fall in the first range.
bool IsControl(char32_t r) { return r < 0x20 || r == 0x7f || (r >= 0x80 && r <= 0x9f); }

}  // namespace

// Unlike checkText, this accepts control characters, so "line one\nline two" is a valid value.
// Size is checked before encoding, so an oversized value with bad bytes reports its length.
Result<void> checkValue(std::string_view value) {
  if (value.size() > maxValueBytes) {
    return Fail(Errorf("值太长：%d 字节，上限 %d 字节（1 MiB）", value.size(), maxValueBytes));
  }
  if (!common::ValidUTF8(value)) return Fail("值不是合法的 UTF-8 文本：库与迁移包都是 JSON 文本，装不下它");
  return {};
}

// Checks length against maxTextBytes first, then walks the text rune by rune. field only labels
// the error messages.
Result<void> checkText(std::string_view field, std::string_view text) {
  if (text.size() > maxTextBytes) {
    return Fail(Errorf("%s太长：%d 字节，上限 %d 字节", field, text.size(), maxTextBytes));
  }
  for (size_t i = 0; i < text.size();) {
    const common::DecodedRune d = common::DecodeRune(text.substr(i));
    // Only a kRuneError of width 1 counts as an invalid byte. Every other decode advances by its
    // own width, so the loop always makes progress.
    if (d.rune == common::kRuneError && d.width == 1) {
      return Fail(Errorf("%s不是合法的 UTF-8 文本：%q", field, text));
    }
    // Example: "\xc2\x9b" decodes to U+009B, which is in the C1 range and is refused here. The
    // same bytes inside a value would pass checkValue.
    if (IsControl(d.rune)) {
      return Fail(Errorf("%s里有控制字符：%q；列出时它们会操纵终端，不收", field, text));
    }
    i += static_cast<size_t>(d.width);
  }
  return {};
}

// Checks the six texts in this fixed order and stops at the first failure, so when several are bad
// only the earliest is reported. Empty texts pass.
Result<void> checkTexts(std::string_view name, std::string_view identity, std::string_view instance,
                        std::string_view account, std::string_view principal, std::string_view note) {
  for (const auto& [field, text] : {std::pair{"名称", name}, {"标识", identity}, {"实例", instance},
                                    {"账号", account}, {"主体", principal}, {"备注", note}}) {
    TR_TRY(checkText(field, text));
  }
  return {};
}

// Built once, on the first call; this order is the order shown in error messages.
const std::vector<std::string>& FormNames() {
  static const std::vector<std::string> forms{std::string(kFormToken), std::string(kFormUserToken),
                                              std::string(kFormAccountPassword), std::string(kFormDSN)};
  return forms;
}

bool ValidForm(std::string_view form) {
  const auto& forms = FormNames();
  return std::find(forms.begin(), forms.end(), form) != forms.end();
}

// A non-empty existing form wins outright. An identity unknown to the ledger gives
// account-password if the account has non-space text, else token. A business-token entry gives
// user-token or token by the same test. A credential entry gives account-password only with an
// account. Every other case returns empty, which Put turns into a request for an explicit form.
std::string inferForm(std::string_view identity, std::string_view account, std::string_view existing) {
  if (!existing.empty()) return std::string(existing);
  const bool hasAccount = !common::TrimSpace(account).empty();
  const Entry* entry = LookupEntry(identity);
  if (entry == nullptr) return std::string(hasAccount ? kFormAccountPassword : kFormToken);
  if (entry->Kind == kKindBusinessToken) return std::string(hasAccount ? kFormUserToken : kFormToken);
  if (entry->Kind == kKindCredential && hasAccount) return std::string(kFormAccountPassword);
  return {};
}

// Every check runs before any state is touched, so a refused request leaves Secrets and Defaults
// unchanged. Sealing, which may create the key file, happens only after the form has been resolved
// and accepted.
Result<void> Store::Put(const PutRequest& req) {
  if (common::TrimSpace(req.Name).empty()) return Fail("名称不能为空");
  TR_TRY(checkTexts(req.Name, req.Identity, req.Instance, req.Account, req.Principal, req.Note));
  if (!req.KeepValue) TR_TRY(checkValue(req.Value));
  if (!req.Instance.empty() && req.Identity.empty()) return Fail("实例只能随标识一起给：-inst 需要 -i");
  // old points into Secrets and stays valid until Secrets[req.Name] is assigned below. Nothing in
  // between inserts into or erases from Secrets.
  auto found = Secrets.find(req.Name);
  const Secret* old = found != Secrets.end() ? &found->second : nullptr;
  // Only a new name is tested against identities; an existing record skips this check so that it
  // can still be updated.
  if (old == nullptr && isIdentity(req.Name)) {
    return Fail(Errorf("%w：%q 已经是一个标识", ErrNameIsIdentity, req.Name));
  }
  if (req.KeepValue && old == nullptr) {
    return Fail(Errorf("%w：%q 不在库里，没有可保留的值", ErrNoSecret, req.Name));
  }
  // The reverse rule: an identity may not equal any stored name, even when the request only
  // rebinds an existing secret.
  if (!req.Identity.empty() && Secrets.contains(req.Identity)) {
    return Fail(Errorf("%w：%q 已经是一个名称，不能同时当标识", ErrNameIsIdentity, req.Identity));
  }
  // A secret bound to an identity of its own name could never be told apart from it again.
  if (req.Identity == req.Name) {
    return Fail(Errorf("%w：%q 不能同时当自己的标识", ErrNameIsIdentity, req.Name));
  }

  // An empty given value falls back to the old record's field; on create it stays empty. So this
  // path can never blank a field, which is why principal and note have their own clear flags.
  auto keep = [&](const std::string& given, const std::string Secret::*field) {
    return !given.empty() || old == nullptr ? given : old->*field;
  };
  const std::string identity = keep(req.Identity, &Secret::Identity);
  const std::string instance = keep(req.Instance, &Secret::Instance);
  const std::string account = keep(req.Account, &Secret::Account);
  const std::string expiresAt = keep(req.ExpiresAt, &Secret::ExpiresAt);
  // ClearPrincipal overrides both a given principal and the old one.
  const std::string principal = req.ClearPrincipal ? std::string() : keep(req.Principal, &Secret::Principal);
  const std::string note = req.ClearNote ? std::string() : keep(req.Note, &Secret::Note);

  std::string form = req.Form;
  // On update the old form is passed as existing, so an update without a form keeps the old one
  // even when the identity or account changes.
  if (form.empty()) form = inferForm(identity, account, old != nullptr ? std::string_view(old->Form) : "");
  if (form.empty()) return Fail(Errorf("推断不出形态，请显式指定（%s）", JoinedForms()));
  if (!ValidForm(form)) return Fail(Errorf("形态 %q 不在封闭集里（%s）", form, JoinedForms()));

  Secret next;
  // The sealed bytes and their SavedAt are copied as they are, so no key is read or created and
  // the save time does not move.
  if (req.KeepValue) {
    next.Scheme = old->Scheme;
    next.Cipher = old->Cipher;
    next.SavedAt = old->SavedAt;
  } else {
    // The key file may be created only while nothing is sealed under another key, and a key
    // that does not open what is sealed is not the store's.
    if (auto r = checkKey(); !r) return Fail(SealFailure(std::move(r.error())));
    const KeyUse use = HoldsSealed() ? KeyUse::kExisting : KeyUse::kCreateIfMissing;
    auto sealed = SealValue(req.Value, use);
    if (!sealed) return Fail(SealFailure(std::move(sealed.error())));
    next.Scheme = std::move(sealed->Scheme);
    next.Cipher = std::move(sealed->Cipher);
    next.SavedAt = TR_TRY(MinuteStamp(common::Instant::Now()));
  }

  // When the record leaves its slot (its identity, form or instance changes), its claim as that
  // slot's default is handed on before the record is overwritten. A new record, or one with no
  // identity, has nothing to detach.
  if (old != nullptr && !old->Identity.empty() &&
      (old->Identity != identity || old->Form != form || old->Instance != instance)) {
    // detachDefault takes views, so they point into this copy rather than into the record that
    // Secrets[req.Name] is about to replace.
    const Secret before = *old;
    detachDefault(req.Name, before.Identity, before.Form, before.Instance);
  }

  next.Identity = identity;
  next.Instance = instance;
  next.Form = form;
  // Account, principal and expiry are stored trimmed, but the note keeps its surrounding spaces.
  // The name is never trimmed, only tested for being blank.
  next.Account = Trimmed(account);
  next.Principal = Trimmed(principal);
  next.ExpiresAt = Trimmed(expiresAt);
  next.Note = note;
  Secrets[req.Name] = std::move(next);

  // try_emplace makes this secret the default only if the slot has none, so Put never displaces a
  // default. Example: putting K1 and then K2 as x/token leaves x|token on K1.
  if (!identity.empty()) Defaults.try_emplace(DefaultKey(identity, form, instance), req.Name);
  return {};
}

// Binds the secret to identity and makes it the default of its new slot, keeping its form and
// instance. Unlike Put, this overwrites an existing default.
Result<void> Store::SetDefault(std::string_view identity, const std::string& name) {
  if (Secrets.contains(std::string(identity))) {
    return Fail(Errorf("%w：%q 是一个名称，不是标识", ErrNameIsIdentity, identity));
  }
  auto it = Secrets.find(name);
  if (it == Secrets.end()) return Fail(Errorf("%w：%q", ErrNoSecret, name));
  // Leaving a different identity hands the old slot's default on. Rebinding to the same identity
  // skips this, and the assignment below simply takes over the slot.
  if (!it->second.Identity.empty() && it->second.Identity != identity) {
    const Secret before = it->second;
    detachDefault(name, before.Identity, before.Form, before.Instance);
  }
  it->second.Identity = std::string(identity);
  Defaults[DefaultKey(identity, it->second.Form, it->second.Instance)] = name;
  return {};
}

// The record is moved out and erased before detaching, so namesFor no longer sees it when choosing
// a successor. removed owns the strings that the views point at.
Result<void> Store::Remove(const std::string& name) {
  auto it = Secrets.find(name);
  if (it == Secrets.end()) return Fail(Errorf("%w：%q", ErrNoSecret, name));
  const Secret removed = std::move(it->second);
  Secrets.erase(it);
  if (!removed.Identity.empty()) detachDefault(name, removed.Identity, removed.Form, removed.Instance);
  return {};
}

// Acts only if name is the slot's current default. The successor is the first other name in byte
// order with the same identity, form and instance; if there is none, the slot is left without a
// default. Example: with K1, K10 and K2, removing K1 passes the default to K10.
void Store::detachDefault(std::string_view name, std::string_view identity, std::string_view form,
                          std::string_view instance) {
  const std::string key = DefaultKey(identity, form, instance);
  auto it = Defaults.find(key);
  if (it == Defaults.end() || it->second != name) return;
  Defaults.erase(it);
  for (const auto& other : namesFor(identity, form, instance)) {
    if (other != name) {
      Defaults[key] = other;
      return;
    }
  }
}

// An unknown name fails with ErrNoSecret; otherwise the result is whatever decrypt returns.
Result<std::string> Store::Reveal(const std::string& name) const {
  auto it = Secrets.find(name);
  if (it == Secrets.end()) return Fail(Errorf("%w：%q", ErrNoSecret, name));
  return decrypt(name, it->second);
}

// The account is returned as stored and may be empty.
Result<std::pair<std::string, std::string>> Store::RevealPair(const std::string& name) const {
  auto it = Secrets.find(name);
  if (it == Secrets.end()) return Fail(Errorf("%w：%q", ErrNoSecret, name));
  std::string value = TR_TRY(decrypt(name, it->second));
  return std::pair{it->second.Account, std::move(value)};
}

// A missing default yields ErrNoSecret, which RevealAll treats as skippable. A default that names
// an absent secret yields an error with no sentinel, so callers stop on it.
Result<Store::NamedPair> Store::RevealDefaultPair(std::string_view identity, std::string_view form,
                                                  std::string_view instance) const {
  auto it = Defaults.find(DefaultKey(identity, form, instance));
  if (it == Defaults.end()) {
    return Fail(Errorf("%w：标识 %q 的 %s 形态下没有密钥", ErrNoSecret, identity, form));
  }
  if (!Secrets.contains(it->second)) {
    return Fail(Errorf("库不一致：标识 %q 的 %s 默认指向不存在的名称 %q", identity, form, it->second));
  }
  auto [account, value] = TR_TRY(RevealPair(it->second));
  return NamedPair{it->second, std::move(account), std::move(value)};
}

// Returns one row per form bound to identity and instance, each holding that slot's default,
// decrypted. Forms come in byte order, so account-password comes before token. A slot without a
// default is skipped, but any other failure, such as a dangling default or an undecryptable value,
// fails the whole call.
Result<std::vector<SlotDefault>> Store::RevealAll(std::string_view identity, std::string_view instance) const {
  const auto forms = FormsFor(identity, instance);
  if (forms.empty()) {
    if (!instance.empty()) {
      return Fail(Errorf("%w：标识 %q 实例 %q 下没有密钥", ErrNoSecret, identity, instance));
    }
    return Fail(Errorf("%w：标识 %q 下没有密钥", ErrNoSecret, identity));
  }
  // One instant for every row, so their Expired flags agree.
  const common::Instant now = common::Instant::Now();
  std::vector<SlotDefault> rows;
  for (const auto& form : forms) {
    auto pair = RevealDefaultPair(identity, form, instance);
    if (!pair) {
      if (common::Is(pair.error(), ErrNoSecret)) continue;
      return Fail(pair.error());
    }
    // at cannot throw here, since RevealDefaultPair has just checked that the name exists.
    const Secret& s = Secrets.at(pair->Name);
    rows.push_back(SlotDefault{form, pair->Name, std::move(pair->Account), s.Principal, std::move(pair->Value),
                               s.ExpiresAt, expired(s.ExpiresAt, now)});
  }
  // Reached when every form was skipped for lack of a default.
  if (rows.empty()) return Fail(Errorf("%w：标识 %q 下没有可用的默认", ErrNoSecret, identity));
  return rows;
}

// The set drops duplicate forms and orders them by bytes.
std::vector<std::string> Store::FormsFor(std::string_view identity, std::string_view instance) const {
  std::set<std::string> forms;
  for (const auto& [name, s] : Secrets) {
    if (s.Identity == identity && s.Instance == instance) forms.insert(s.Form);
  }
  return {forms.begin(), forms.end()};
}

// Names come out in the key order of Secrets; detachDefault relies on this when it takes the first
// name other than the one leaving.
std::vector<std::string> Store::namesFor(std::string_view identity, std::string_view form,
                                         std::string_view instance) const {
  std::vector<std::string> names;
  for (const auto& [name, s] : Secrets) {
    if (s.Identity == identity && s.Form == form && s.Instance == instance) names.push_back(name);
  }
  return names;  // map order is byte order
}

// Matches on identity alone, across all forms and instances.
std::vector<std::string> Store::Names(std::string_view identity) const {
  std::vector<std::string> names;
  for (const auto& [name, s] : Secrets) {
    if (s.Identity == identity) names.push_back(name);
  }
  return names;
}

// The overload that takes now lets expiry be judged at a fixed instant.
std::vector<Item> Store::List() const { return List(common::Instant::Now()); }

std::vector<Item> Store::List(common::Instant now) const {
  std::vector<Item> items;
  items.reserve(Secrets.size());
  for (const auto& [name, s] : Secrets) {
    Item item;
    item.Name = name;
    item.Identity = s.Identity;
    item.Instance = s.Instance;
    item.Form = s.Form;
    item.Account = s.Account;
    item.Principal = s.Principal;
    item.ExpiresAt = s.ExpiresAt;
    item.Expired = expired(s.ExpiresAt, now);
    // Default and InLedger are computed only for bound secrets; unbound ones keep Item's defaults.
    if (!s.Identity.empty()) {
      auto d = Defaults.find(DefaultKey(s.Identity, s.Form, s.Instance));
      item.Default = d != Defaults.end() && d->second == name;
      item.InLedger = LookupEntry(s.Identity) != nullptr;
    }
    item.SavedAt = s.SavedAt;
    item.Note = s.Note;
    items.push_back(std::move(item));
  }
  // Bound before unbound, then by identity, then by instance with the empty instance first, then
  // the default ahead of the others, then by name. Example: b2, the default, precedes b1, and the
  // unbound aaa and loose come last, by name.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const bool ai = !a.Identity.empty(), bi = !b.Identity.empty();
    if (ai != bi) return ai;
    if (a.Identity != b.Identity) return a.Identity < b.Identity;
    if (a.Instance != b.Instance) return a.Instance < b.Instance;
    if (a.Default != b.Default) return a.Default;
    return a.Name < b.Name;
  });
  return items;
}

// Exact match, so passing "" selects the items that have no principal.
std::vector<Item> FilterItems(const std::vector<Item>& items, std::string_view principal) {
  std::vector<Item> out;
  for (const auto& item : items) {
    if (item.Principal == principal) out.push_back(item);
  }
  return out;
}

}  // namespace vault
