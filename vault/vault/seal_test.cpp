/*
 * Tests the key file and the sealing of values inside a temporary data directory. A sealed value
 * must open with plain OpenSSL from the documented layout. The key file must be created private
 * and whole, and concurrent creators must share one key. Reading must never create a key. The
 * exact failures of unseal, OpenValue and Base64Decode are checked.
 */
#include <openssl/evp.h>
#include <sys/wait.h>

#include "common/format.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"
#include "vault/vault/test_env.h"

namespace vault {
namespace {

using common::Is;

class SealTest : public testing::VaultDirTest {};

// Opens a stored cipher text with OpenSSL directly from the documented layout (Base64 of
// nonce(12) | ciphertext | tag(16), key = the raw 32 bytes of secrets.key), not through the vault.
std::string OpenIndependently(const std::string& keyFile, const std::string& b64) {
  std::string key = *ReadFile(keyFile).value();
  EXPECT_EQ(key.size(), 32u);
  std::string raw(b64.size(), '\0');
  // EVP_DecodeBlock turns padding positions into decoded zero bytes, so the trailing '='
  // characters are counted and cut off afterwards.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  // 28 is the 12-byte nonce plus the 16-byte tag, so a larger count means at least one ciphertext
  // byte.
  EXPECT_GT(n, 28);
  size_t pad = 0;
  for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) ++pad;
  raw.resize(static_cast<size_t>(n) - pad);
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  const size_t ctLen = raw.size() - 12 - 16;
  std::string plain(ctLen, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr), 1);
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), p), 1);
  EXPECT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, p + 12,
                              static_cast<int>(ctLen)),
            1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(p + 12 + ctLen)), 1);
  int fin = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(fin, 1) << "authentication failed";
  return plain;
}

// The value is 14 bytes, so the opened envelope is 6 prefix + 16 hex + 1 colon + 14 = 37 bytes,
// and the colons inside the value must come back unchanged.
TEST_F(SealTest, SealedFormOpensWithPlainOpenSSL) {
  auto sealed = SealValue("host=db;pw=a:b", KeyUse::kCreateIfMissing);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_EQ(sealed->Scheme, "aesgcm-keyfile");
  const std::string plain = OpenIndependently(Path("secrets.key"), sealed->Cipher);
  ASSERT_EQ(plain.size(), 6 + 16 + 1 + 14u);
  EXPECT_EQ(plain.substr(0, 6), "vexo1:");
  EXPECT_EQ(plain.substr(6, 16).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(plain.substr(22), ":host=db;pw=a:b");
}

// The directory must be 0700 and the file 0600 with exactly 32 bytes. A single directory entry
// shows that no temporary file was left behind.
TEST_F(SealTest, KeyFileIsCreatedPrivateAndWhole) {
  ASSERT_TRUE(SealValue("v", KeyUse::kCreateIfMissing));
  EXPECT_EQ(Mode(dir_), 0700);
  EXPECT_EQ(Mode(Path("secrets.key")), 0600);
  EXPECT_EQ(ReadFile(Path("secrets.key")).value()->size(), 32u);
  // Only the key is left in the directory (no temporary names).
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1);
}

// A fresh salt and nonce make two seals of the same value differ. The second call uses kExisting
// because the first one created the key.
TEST_F(SealTest, TwoSealsDifferAndBothOpen) {
  auto a = SealValue("same", KeyUse::kCreateIfMissing);
  auto b = SealValue("same", KeyUse::kExisting);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Cipher, b->Cipher);
  EXPECT_EQ(OpenValue("n", a->Scheme, a->Cipher).value(), "same");
  EXPECT_EQ(OpenValue("n", b->Scheme, b->Cipher).value(), "same");
}

// The cases cover upper-case hex with an empty value, a text without the prefix, a salt that is
// too short, a salt with no colon after it, and a non-hex digit.
TEST(Unseal, Envelopes) {
  struct Case {
    std::string opened;
    bool ok;
    std::string value;
  } cases[] = {
      {"vexo1:0123456789abcdef:a:b:c", true, "a:b:c"},
      {"vexo1:0123456789ABCDEF:", true, ""},
      {"plain text without envelope", true, "plain text without envelope"},
      {"vexo1:abc:v", false, ""},
      {"vexo1:0123456789abcdef", false, ""},
      {"vexo1:0123456789abcdeg:v", false, ""},
  };
  for (const auto& c : cases) {
    auto r = unseal("K1", c.opened);
    ASSERT_EQ(r.has_value(), c.ok) << c.opened;
    if (c.ok) {
      EXPECT_EQ(*r, c.value);
    } else {
      EXPECT_TRUE(Is(r.error(), ErrUndecryptable));
      EXPECT_EQ(r.error().Message(), "密文无法解开：\"K1\" 的信封已损坏");
    }
  }
}

TEST_F(SealTest, OpenFailures) {
  auto good = SealValue("v", KeyUse::kCreateIfMissing).value();
  auto other = OpenValue("K1", "vault-keyring", good.Cipher);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "密文无法解开：\"K1\" 以 vault-keyring 加密，本机后端为 aesgcm-keyfile");
  auto bad64 = OpenValue("K1", "aesgcm-keyfile", "!!!");
  ASSERT_FALSE(bad64);
  EXPECT_EQ(bad64.error().Message(), "密文无法解开：\"K1\" 的密文不是合法 base64");
  std::string damaged = good.Cipher;
  // Changing the character at index 5 alters a nonce byte, since the 12 nonce bytes span the first
  // 16 characters. The tag check then fails, and only the generic undecryptable message remains.
  damaged[5] = damaged[5] == 'A' ? 'B' : 'A';
  auto auth = OpenValue("K1", "aesgcm-keyfile", damaged);
  ASSERT_FALSE(auth);
  EXPECT_EQ(auth.error().Message(), "密文无法解开：\"K1\"");
  EXPECT_TRUE(Is(auth.error(), ErrUndecryptable));
  auto shortBlob = unprotect("short");
  ASSERT_FALSE(shortBlob);
  EXPECT_EQ(shortBlob.error().Message(), "密文太短");
}

// Lengths of 31, 33 and 0 are rejected even by loadOrCreateKey, and the file keeps its length, so
// a wrong key file is never replaced by a new one.
TEST_F(SealTest, WrongKeyLengthIsReportedAndLeftAlone) {
  ASSERT_TRUE(MakeDirs(dir_));
  for (size_t len : {31u, 33u, 0u}) {
    ASSERT_TRUE(WriteFileAtomic(Path("secrets.key"), std::string(len, 'k')));
    auto r = loadOrCreateKey();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "密钥文件长度不对：" + Path("secrets.key"));
    EXPECT_EQ(ReadFile(Path("secrets.key")).value()->size(), len);
  }
}

TEST_F(SealTest, ReadingNeverCreatesAKey) {
  auto sealed = SealValue("v", KeyUse::kCreateIfMissing).value();
  // With the key file removed, neither OpenValue nor SealValue with kExisting may recreate it;
  // both fail as ErrUndecryptable.
  ASSERT_EQ(::unlink(Path("secrets.key").c_str()), 0);
  auto r = OpenValue("K1", sealed.Scheme, sealed.Cipher);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrUndecryptable));
  EXPECT_EQ(r.error().Message(), "密文无法解开：\"K1\"");
  EXPECT_FALSE(ReadFile(Path("secrets.key")).value().has_value());
  auto seal = SealValue("w", KeyUse::kExisting);
  ASSERT_FALSE(seal);
  EXPECT_TRUE(Is(seal.error(), ErrUndecryptable));
  EXPECT_FALSE(ReadFile(Path("secrets.key")).value().has_value());
}

// Eight forked children race to create the key, and each writes the key it ended up with to its
// own pipe. The parent closes each write end right after the fork, so only the child holds it, and
// every key read back must equal the file's final bytes.
TEST_F(SealTest, ConcurrentKeyCreatorsShareOneKey) {
  constexpr int kProcs = 8;
  int pipes[kProcs][2];
  for (int i = 0; i < kProcs; ++i) {
    ASSERT_EQ(::pipe(pipes[i]), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto key = loadOrCreateKey();
      if (key) (void)!::write(pipes[i][1], key->data(), key->size());
      ::_exit(key ? 0 : 1);
    }
    ::close(pipes[i][1]);
  }
  for (int i = 0; i < kProcs; ++i) {
    int status = 0;
    ::wait(&status);
  }
  const std::string final = ReadFile(Path("secrets.key")).value().value();
  for (int i = 0; i < kProcs; ++i) {
    char buf[32];
    ASSERT_EQ(::read(pipes[i][0], buf, 32), 32);
    EXPECT_EQ(std::string(buf, 32), final);
    ::close(pipes[i][0]);
  }
}

// The round trips cover tails of zero, one and two bytes and non-text bytes. The bad inputs cover
// short or missing padding, inner white space, a pad in the middle, nonzero unused bits ('h' in
// "Zh=="), all padding, and data after a padded group.
TEST(Base64, RoundTripAndStrictness) {
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(Base64Decode(Base64Encode(s)).value(), s);
  }
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  for (const char* bad : {"Zm9vYg=", "Zm9vYg", "Zm9v Yg==", "Zm=vYg==", "Zh==", "====", "Zm9vYg==Zg=="}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace vault
