#include "research/actions/credential.h"

#include <mutex>

#include "common/format.h"
#include "common/text.h"
#include "common/utf8.h"
#include "vault/vault/errors.h"
#include "vault/vault/ledger.h"

namespace hostapi {

namespace {

constexpr size_t kMaxHostMessage = 4 << 10;

bool isToken(const vault::Credential& c) { return c.Form == vault::kFormToken || c.Form == vault::kFormUserToken; }

}  // namespace

CredentialSource& credentialSource() {
  static CredentialSource source{obtainHeld, nullptr};
  return source;
}

common::Result<vault::Credential> obtainHeld(std::string_view identity, std::string_view instance) {
  auto all = vault::ResolveAll(identity, instance);
  if (!all) return common::Fail(all.error());
  // The declared form's rows first, each group in resolution order.
  std::string_view declared;
  if (const vault::Entry* entry = vault::LookupEntry(identity)) declared = entry->Form;
  std::vector<const vault::Credential*> order;
  for (const vault::Credential& c : *all) {
    if (!declared.empty() && c.Form == declared) order.push_back(&c);
  }
  for (const vault::Credential& c : *all) {
    if (declared.empty() || c.Form != declared) order.push_back(&c);
  }
  const vault::Credential* expired = nullptr;
  for (const vault::Credential* c : order) {
    if (!isToken(*c)) continue;
    if (!c->Expired) return *c;
    if (expired == nullptr) expired = c;
  }
  if (expired != nullptr) return *expired;
  return common::Fail(common::Errorf("%w：%s 下没有可用的业务令牌", vault::ErrNotConfigured, identity));
}

std::pair<vault::Credential, Failure> credential(std::string_view identity) {
  static std::once_flag exchangeOnce;
  std::call_once(exchangeOnce, [] {
    if (credentialSource().install != nullptr) credentialSource().install();
  });
  auto got = credentialSource().obtain(identity, "");
  if (!got) {
    if (common::Is(got.error(), vault::ErrNotConfigured) || common::Is(got.error(), vault::ErrNotInLedger)) {
      return {{},
              Failure{CodeAuth, "凭据 " + std::string(identity) +
                                    " 未配置：用 credkeep 录入，或配它在支持清单里登记的环境变量"}};
    }
    return {{}, Failure{CodeAuth, got.error().Message()}};
  }
  if (common::TrimSpace(got->Value).empty()) {
    return {{}, Failure{CodeAuth, "凭据 " + std::string(identity) + " 取到的是空值"}};
  }
  return {std::move(*got), Failure{}};
}

std::string redact(std::string_view text, const std::vector<std::string_view>& materials) {
  std::string out(text);
  for (std::string_view m : materials) {
    m = common::TrimSpace(m);
    if (m.empty()) continue;
    for (size_t at = out.find(m); at != std::string::npos; at = out.find(m, at + 3)) out.replace(at, m.size(), "***");
  }
  return out;
}

std::string hostMessage(std::string_view text, const std::vector<std::string_view>& materials) {
  std::string out = redact(text, materials);
  if (out.size() <= kMaxHostMessage) return out;
  size_t cut = kMaxHostMessage;
  // Back up to the start of a character so the text stays valid UTF-8.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

}  // namespace hostapi
