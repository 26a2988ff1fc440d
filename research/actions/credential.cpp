#include "research/actions/credential.h"

#include <mutex>

#include "common/format.h"
#include "common/text.h"
#include "common/utf8.h"
#include "vault/exchange/exchange.h"
#include "vault/secrets/secrets.h"

namespace hostapi {

namespace {

constexpr size_t kMaxHostMessage = 4 << 10;

}  // namespace

CredentialSource& credentialSource() {
  static CredentialSource source{secrets::Obtain, [] { (void)exchange::Install(); }};
  return source;
}

std::pair<vault::Credential, Failure> credential(std::string_view identity) {
  static std::once_flag exchangeOnce;
  std::call_once(exchangeOnce, [] {
    if (credentialSource().install != nullptr) credentialSource().install();
  });
  auto got = credentialSource().obtain(identity, "");
  if (!got) {
    if (common::Is(got.error(), secrets::ErrNotConfigured) || common::Is(got.error(), secrets::ErrNotInLedger)) {
      return {{},
              Failure{CodeAuth, "凭据 " + std::string(identity) +
                                    " 未配置：用 credkeep 录入，或配它在支持清单里登记的环境变量"}};
    }
    return {{}, Failure{CodeAuth, hostMessage(got.error().Message(), {})}};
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
