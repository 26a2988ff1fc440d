// Token exchange set-up at the start of every run.
#include <cstdlib>

#include "common/text.h"
#include "vault/credkeep/cli/frame.h"
#include "vault/vault/issuers.h"

namespace credkeep {

// No exchanger is linked into this program yet, so nothing is installed; what remains of the
// set-up is its report of an issuer table that cannot be read, which users rely on to learn
// that their table is broken before an exchange is due.
void setUpExchange() {
  const char* url = std::getenv("VEXO_EXCHANGE_URL");
  if (!common::TrimSpace(url != nullptr ? url : "").empty()) return;
  if (auto table = vault::LoadIssuers(); !table) writeErr("credkeep: " + table.error().Message() + "\n");
}

}  // namespace credkeep
