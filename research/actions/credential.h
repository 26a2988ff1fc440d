// The research actions' way to their service credentials: one lookup through the vault per
// call, every failure turned into CodeAuth, and secret material masked in texts for the host.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/hostapi/hostapi.h"
#include "common/error.h"
#include "vault/vault/resolve.h"  // vault::Credential

namespace hostapi {

// ObtainFunc: how a credential is obtained by identity and instance.
using ObtainFunc = common::Result<vault::Credential> (*)(std::string_view identity, std::string_view instance);
// InstallFunc: installs the token exchange; its outcome is not looked at.
using InstallFunc = void (*)();

// credentialSource: the lookup and the one-time exchange set-up that `credential` uses: the
// vault's secrets facade and the HTTP token exchange (tests put stand-ins here).
struct CredentialSource {
  ObtainFunc obtain;
  InstallFunc install;
};
CredentialSource& credentialSource();

// credential obtains the identity's credential with the default instance. On failure the code
// is CodeAuth and the credential is empty. The exchange set-up runs once per process, before
// the first lookup.
std::pair<vault::Credential, Failure> credential(std::string_view identity);

// redact masks every occurrence of each material (without its surrounding white space) in
// `text` with "***".
std::string redact(std::string_view text, const std::vector<std::string_view>& materials);

// hostMessage: an error text fit for the host: the materials masked, then cut to 4 KiB at a
// character boundary with the text's length named (common::CutPeerText). Only as much of a
// long text is read as its first 4 KiB need.
std::string hostMessage(std::string_view text, const std::vector<std::string_view>& materials);

}  // namespace hostapi
