// Test support: each test gets its own data directory and a clean vault environment.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "vault/vault/datadir.h"

namespace vault::testing {

// Fixture giving each test a fresh directory under Base(); SetUp only creates root_, and dir_
// (root_/data) is left for the code under test to make.
class VaultDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so tmpl must be a writable buffer; it makes a
    // new directory with a unique path.
    std::string tmpl = Base() + "/vault-test-XXXXXX";
    root_ = ::mkdtemp(tmpl.data());
    dir_ = root_ + "/data";
    ::setenv("VEXO_CREDKEEP_DIR", dir_.c_str(), 1);
    // Clearing these stops settings from the outer environment from leaking into a test.
    for (const char* v : {"VEXO_ISSUERS_FILE", "VEXO_EXCHANGE_URL", "VEXO_SEARCH_API_KEY", "VEXO_SEARCH_USER_ID",
                          "VEXO_ASSET_API_KEY"}) {
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during TearDown.
    std::filesystem::remove_all(root_, ec);
    ::unsetenv("VEXO_CREDKEEP_DIR");
  }
  // Where the test directories go.
  virtual std::string Base() const { return "/tmp"; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static int Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    // Keeps the permission bits plus setuid, setgid and sticky (e.g. 0600 for a private file);
    // gives -1 when stat fails.
    return static_cast<int>(st.st_mode & 07777);
  }

  std::string root_;
  std::string dir_;
};

}  // namespace vault::testing
