/*
 * Tests the operator passphrase through its public functions, on a fresh data directory for each
 * test: the off state, a full enable, verify and disable round, refusal of records that others
 * could write or own, and damaged records that fail every check. Record reads the file as text
 * (empty when absent), and Edit rewrites the first match of a substring, so a test can corrupt one
 * field and put it back.
 */
#include "vault/credkeep/transfer/operator_auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/test_env.h"

namespace vault {
namespace {

class OperatorAuthTest : public testing::VaultDirTest {
 protected:
  std::string Record() { return ReadFile(Path("operator-auth.json")).value().value_or(""); }
  void Edit(const std::string& from, const std::string& to) {
    std::string text = Record();
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    ASSERT_TRUE(WriteFileAtomic(Path("operator-auth.json"), text));
  }
};

TEST_F(OperatorAuthTest, OffAcceptsAnything) {
  EXPECT_FALSE(OperatorAuthEnabled().value());
  EXPECT_TRUE(VerifyOperatorAuth(""));
  EXPECT_TRUE(DisableOperatorAuth("whatever"));
}

TEST_F(OperatorAuthTest, EnableVerifyDisable) {
  // "elevenchars" has 11 code points, one under the minimum; "twelve chars" has exactly 12.
  EXPECT_EQ(EnableOperatorAuth("elevenchars").error().Message(), "二次验证口令至少 12 个字符");
  ASSERT_TRUE(EnableOperatorAuth("twelve chars"));
  EXPECT_TRUE(OperatorAuthEnabled().value());
  EXPECT_EQ(Mode(Path("operator-auth.json")), 0600);
  EXPECT_EQ(Mode(dir_), 0700);
  std::string rec = Record();
  // The record is JSON indented by two spaces, with its fields in JsonFields order and the default
  // 600000 iterations; the passphrase text appears nowhere in it.
  EXPECT_TRUE(rec.starts_with("{\n  \"version\": 1,\n  \"kdf\": \"pbkdf2-hmac-sha256\",\n  \"iterations\": 600000,\n"))
      << rec;
  EXPECT_EQ(rec.find("twelve chars"), std::string::npos);

  EXPECT_TRUE(VerifyOperatorAuth("twelve chars"));
  auto wrong = VerifyOperatorAuth("twelve chars!");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().SameAs(ErrOperatorAuth));
  EXPECT_EQ(EnableOperatorAuth("twelve chars").error().Message(), "操作员二次验证已经开启");

  // A failed disable leaves the record in place, so the passphrase stays on.
  EXPECT_FALSE(DisableOperatorAuth("not the one!"));
  EXPECT_TRUE(OperatorAuthEnabled().value());
  ASSERT_TRUE(DisableOperatorAuth("twelve chars"));
  EXPECT_FALSE(OperatorAuthEnabled().value());
}

TEST_F(OperatorAuthTest, ARecordOthersCouldWriteIsRefused) {
  ASSERT_TRUE(EnableOperatorAuth("twelve chars"));
  // A record others can read is accepted. One others can write makes the enabled check, verify and
  // disable all fail, with ErrUntrusted on the first two.
  ASSERT_EQ(::chmod(Path("operator-auth.json").c_str(), 0644), 0);  // readable: only a verifier
  EXPECT_TRUE(VerifyOperatorAuth("twelve chars"));
  ASSERT_EQ(::chmod(Path("operator-auth.json").c_str(), 0666), 0);  // anyone could swap in their own verifier
  auto refused = [](const common::Result<void>& r) { return !r && common::Is(r.error(), ErrUntrusted); };
  auto enabled = OperatorAuthEnabled();
  EXPECT_TRUE(!enabled && common::Is(enabled.error(), ErrUntrusted));
  EXPECT_TRUE(refused(VerifyOperatorAuth("twelve chars")));
  EXPECT_FALSE(DisableOperatorAuth("twelve chars"));
  // Changing the owner needs root; a record owned by another user is refused even at mode 0600.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the record to another user";
  ASSERT_EQ(::chmod(Path("operator-auth.json").c_str(), 0600), 0);
  ASSERT_EQ(::chown(Path("operator-auth.json").c_str(), 65534, 65534), 0);
  EXPECT_TRUE(refused(VerifyOperatorAuth("twelve chars")));
}

TEST_F(OperatorAuthTest, DamagedRecordsLockEveryCheck) {
  ASSERT_TRUE(EnableOperatorAuth("twelve chars"));
  // 50000 is below the minimum count. Disable fails as well, because it verifies first; the edit
  // is then undone.
  Edit("600000", "50000");
  EXPECT_EQ(VerifyOperatorAuth("twelve chars").error().Message(), "二次验证配置版本或 KDF 参数无效");
  EXPECT_FALSE(DisableOperatorAuth("twelve chars"));
  Edit("50000", "600000");

  std::string rec = Record();
  // 13 is the length of "verifier": " so `at` points at the first Base64 character; the
  // replacement's 31 bytes are one short of the verifier length.
  size_t at = rec.find("\"verifier\": \"") + 13;
  std::string verifier = rec.substr(at, rec.find('"', at) - at);
  Edit(verifier, Base64Encode(std::string(31, 'v')));
  EXPECT_EQ(VerifyOperatorAuth("twelve chars").error().Message(), "二次验证配置损坏");

  // Text that is not JSON gives the damage message followed by the decoder's own error.
  ASSERT_TRUE(WriteFileAtomic(Path("operator-auth.json"), "{oops"));
  EXPECT_TRUE(VerifyOperatorAuth("twelve chars").error().Message().starts_with("二次验证配置损坏："));
}

}  // namespace
}  // namespace vault
