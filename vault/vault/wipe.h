// Secrets leave no copy behind: a buffer that held a value, a passphrase or a key is
// overwritten before it is let go, so that neither freed memory nor a core file keeps it.
#pragma once

#include <string>

namespace vault {

// Wipe overwrites the whole buffer of `s` with OPENSSL_cleanse (which the compiler cannot drop),
// its capacity included, since a short text may sit in a buffer that once held a longer one,
// and empties it.
void Wipe(std::string& s);

// KeepOutOfCoreFiles keeps the process's memory, and the secrets in it, out of core files: no
// core file at all, and the process is not dumpable (which also keeps other processes of the
// user from reading its memory through /proc). Programs that hold secrets call it at start.
void KeepOutOfCoreFiles();

// WipeOnExit wipes a text when the scope that holds it ends, on every way out.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { Wipe(text_); }

 private:
  std::string& text_;
};

}  // namespace vault
