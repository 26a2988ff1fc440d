#include "research/actions/credential.h"

#include <cstdint>
#include <mutex>

#include "common/format.h"
#include "common/text.h"
#include "vault/exchange/exchange.h"
#include "vault/secrets/secrets.h"
#include "vault/vault/util.h"

namespace hostapi {

namespace {

constexpr size_t kMaxHostMessage = common::kPeerTextCap;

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
    // The vault's refusals name folders and accounts that others may have named.
    return {{}, Failure{CodeAuth, hostMessage(vault::ShownMessage(got.error().Message()), {})}};
  }
  if (common::TrimSpace(got->Value).empty()) {
    return {{}, Failure{CodeAuth, "凭据 " + std::string(identity) + " 取到的是空值"}};
  }
  return {std::move(*got), Failure{}};
}

namespace {

// maskOne replaces every occurrence of `material` in `text` by "***", left to right, in one pass.
std::string maskOne(std::string_view text, std::string_view material) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(material); at != std::string_view::npos; at = text.find(material, from)) {
    out.append(text.substr(from, at - from));
    out += "***";
    from = at + material.size();
  }
  out.append(text.substr(from));
  return out;
}

// headNeeded: how much of a text the masking must see so that the first `keep` bytes of its
// result come out as they would from the whole text. Every material masked after the head's
// end started inside the last m-1 bytes of what it saw; a match turns m bytes into three, so
// the bytes seen shrink by at most m/3 (or grow, for materials of three bytes or fewer).
size_t headNeeded(const std::vector<std::string_view>& materials, size_t keep) {
  size_t need = keep;
  for (auto it = materials.rbegin(); it != materials.rend(); ++it) {
    const size_t m = common::TrimSpace(*it).size();
    if (m == 0) continue;
    if (m > 3 && need / 3 + 1 > SIZE_MAX / m) return SIZE_MAX;
    const size_t before = m > 3 ? m * (need / 3 + 1) : need;
    need = before > SIZE_MAX - m ? SIZE_MAX : before + m;
  }
  return need;
}

}  // namespace

std::string redact(std::string_view text, const std::vector<std::string_view>& materials) {
  std::string out(text);
  for (std::string_view m : materials) {
    m = common::TrimSpace(m);
    if (!m.empty()) out = maskOne(out, m);
  }
  return out;
}

std::string hostMessage(std::string_view text, const std::vector<std::string_view>& materials) {
  // Only the head of a long text reaches the host, so only the head is masked: a service that
  // echoes megabytes costs no more than a short reply.
  const std::string masked = redact(text.substr(0, headNeeded(materials, kMaxHostMessage + 1)), materials);
  return common::CutPeerText(masked, text.size());
}

}  // namespace hostapi
