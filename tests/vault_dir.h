// A test fixture with a vault directory of its own for the toolrelay it runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// The research services' keys the tests put in toolrelay's environment.
inline constexpr char kAssetKey[] = "asset-key-0123456789";
inline constexpr char kSearchKey[] = "search-key-abcdef";

class VaultDirTest : public ::testing::Test {
 protected:
  // `prefix` names the directory made under /tmp for each test.
  explicit VaultDirTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string tmpl = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The vault settings of the environment: this test's directory, no issuers and no exchange.
  std::vector<std::string> vaultEnv() const {
    return {"VEXO_CREDKEEP_DIR=" + dir_, "VEXO_ISSUERS_FILE=" + dir_ + "/issuers.json", "VEXO_EXCHANGE_URL="};
  }

  std::string dir_;

 private:
  std::string prefix_;
};

}  // namespace e2e
