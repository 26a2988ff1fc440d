/*
 * Zeroes a string's whole buffer before emptying it, and disables core files and dumpability.
 */
#include "vault/vault/wipe.h"

#include <openssl/crypto.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace vault {

void Wipe(std::string& s) {
  OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

void KeepOutOfCoreFiles() {
  // The hard limit is zero too, so an unprivileged process cannot raise it back.
  const struct rlimit none {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace vault
