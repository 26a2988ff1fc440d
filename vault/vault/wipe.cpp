#include "vault/vault/wipe.h"

#include <openssl/crypto.h>

namespace vault {

void Wipe(std::string& s) {
  OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

}  // namespace vault
