/*
 * Checks the transfer package format against an independent reader built from direct HMAC, PBKDF2
 * and AES-GCM calls. It then covers the order of envelope checks, tamper detection, the iteration
 * bounds and how passphrase length is counted. The first helpers decode a sealed package without
 * the code's own derivation, Base64 or cipher wrappers, so a matching plaintext shows the envelope
 * layout is as written. The later tests feed openTransfer handcrafted or edited envelopes and
 * check which message or error comes back, and whether it is the caller's wrong-passphrase error.
 */
#include "vault/credkeep/transfer/package.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "common/json_reader.h"
#include "vault/vault/errors.h"
#include "vault/vault/seal.h"

namespace vault {
namespace {

// 21 code points, above the minimum of 12.
const std::string kPass = "correct horse battery";

// ---- An independent reader of the package format, written from the layout alone --------------

std::string hmacSHA256(const std::string& key, const std::string& data) {
  unsigned char out[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// One 32-byte block of PBKDF2-HMAC-SHA256: U1 = HMAC(P, S || 00000001), Uj = HMAC(P, Uj-1).
std::string pbkdf2Block(const std::string& pass, const std::string& salt, int iterations) {
  // Appends block index 1 as four big-endian bytes and XORs every round's output into the result;
  // for a 32-byte key, this one block is the whole output.
  std::string u = hmacSHA256(pass, salt + std::string("\0\0\0\1", 4));
  std::string t = u;
  for (int j = 1; j < iterations; ++j) {
    u = hmacSHA256(pass, u);
    for (size_t k = 0; k < t.size(); ++k) t[k] = static_cast<char>(t[k] ^ u[k]);
  }
  return t;
}

// EVP_DecodeBlock counts padding as output bytes, so each trailing "=" is taken off: "YWI="
// decodes to 3 bytes, less 1 pad, giving 2.
std::string b64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  size_t pads = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pads;
  out.resize(static_cast<size_t>(n) - pads);
  return out;
}

// Reads a string member, recording a test failure when it is missing or is not a string.
std::string field(simdjson::dom::element el, const char* key) {
  std::string_view v;
  EXPECT_EQ(el[key].get(v), simdjson::SUCCESS) << key;
  return std::string(v);
}

// Seals a small payload, then reads the envelope with a separate JSON parser and decrypts it by
// calling OpenSSL directly.
TEST(TransferPackage, OpensWithFreshPBKDF2AndAESGCM) {
  const std::string payload = R"({"version":1,"secrets":{"K1":{"form":"token","savedAt":"x","value":"v"}}})";
  auto pkg = sealTransfer(payload, kPass);
  ASSERT_TRUE(pkg) << pkg.error().Message();

  simdjson::dom::parser parser;
  simdjson::dom::element env;
  ASSERT_EQ(parser.parse(*pkg).get(env), simdjson::SUCCESS);
  EXPECT_EQ(field(env, "format"), "vexo-secret-transfer");
  EXPECT_EQ(field(env, "kdf"), "pbkdf2-hmac-sha256");
  EXPECT_EQ(int64_t(env["version"]), 1);
  int64_t iterations = env["iterations"];
  EXPECT_EQ(iterations, 600000);
  std::string salt = b64(field(env, "salt"));
  std::string nonce = b64(field(env, "nonce"));
  std::string sealed = b64(field(env, "ciphertext"));
  ASSERT_EQ(salt.size(), 16u);
  ASSERT_EQ(nonce.size(), 12u);
  // A non-empty payload makes the ciphertext longer than the 16-byte tag alone.
  ASSERT_GT(sealed.size(), 16u);

  // One PBKDF2 block at the envelope's count is the whole 32-byte key.
  std::string key = pbkdf2Block(kPass, salt, static_cast<int>(iterations));
  const std::string aad = "vexo-secret-transfer/v1";
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string plain(sealed.size() - 16, '\0');
  int len = 0;
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key), u(nonce)), 1);
  // The additional data goes in with a null output, before the ciphertext, and the ciphertext
  // passed in excludes the trailing 16-byte tag.
  ASSERT_EQ(EVP_DecryptUpdate(ctx, nullptr, &len, u(aad), static_cast<int>(aad.size())), 1);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, u(sealed),
                              static_cast<int>(sealed.size() - 16)),
            1);
  std::string tag = sealed.substr(sealed.size() - 16);
  // The tag is set before finalizing; the final call returns 1 only when the tag matches.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
  int fin = 0;
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(plain, payload);
}

TEST(TransferPackage, PBKDF2MatchesTheDefinition) {
  // RFC 7914 section 11 vector for PBKDF2-HMAC-SHA256 (P="passwd", S="salt", c=1, 64 bytes).
  std::string got = pbkdf2SHA256("passwd", "salt", 1, 64);
  static const unsigned char want[] = {0x55, 0xac, 0x04, 0x6e, 0x56, 0xe3, 0x08, 0x9f, 0xec, 0x16, 0x91, 0xc2, 0x25,
                                       0x44, 0xb6, 0x05, 0xf9, 0x41, 0x85, 0x21, 0x6d, 0xde, 0x04, 0x65, 0xe6, 0x8b,
                                       0x9d, 0x57, 0xc2, 0x0d, 0xac, 0xbc, 0x49, 0xca, 0x9c, 0xcc, 0xf1, 0x79, 0xb6,
                                       0x45, 0x99, 0x16, 0x64, 0xb3, 0x9d, 0x77, 0xef, 0x31, 0x7c, 0x71, 0xb8, 0x45,
                                       0xb1, 0xe3, 0x0b, 0xd5, 0x09, 0x11, 0x20, 0x41, 0xd3, 0xa1, 0x97, 0x83};
  EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(want), sizeof want));
  // A count of 0 is raised to 1, and three rounds agree with the independent block.
  EXPECT_EQ(pbkdf2SHA256("p", "s", 0, 32), pbkdf2SHA256("p", "s", 1, 32));
  EXPECT_EQ(pbkdf2SHA256("p", "s", 3, 32), pbkdf2Block("p", "s", 3));
}

// ---- Reading packages: checks in their order ------------------------------------------------

std::string envelope(const std::string& format, int version, const std::string& kdf, int64_t iterations,
                     const std::string& salt, const std::string& nonce, const std::string& cipher) {
  // The JSON is built by plain concatenation without escaping, so no field may contain quotes or
  // backslashes.
  return "{\"format\":\"" + format + "\",\"version\":" + std::to_string(version) + ",\"kdf\":\"" + kdf +
         "\",\"iterations\":" + std::to_string(iterations) + ",\"salt\":\"" + salt + "\",\"nonce\":\"" + nonce +
         "\",\"ciphertext\":\"" + cipher + "\"}";
}

TEST(TransferPackage, EnvelopeChecksComeBeforeTheKey) {
  const std::string salt16 = Base64Encode(std::string(16, 's'));
  const std::string nonce12 = Base64Encode(std::string(12, 'n'));
  const std::string ct = Base64Encode(std::string(40, 'c'));
  // Each case breaks one field while every field checked earlier is valid, so the expected message
  // shows which check catches it. The last two cases share a 3-byte nonce and differ only in
  // passphrase length, which is checked before the nonce length.
  struct Case {
    std::string package;
    std::string pass;
    std::string want;
  } cases[] = {
      {"not json", kPass, "迁移包格式错误："},
      {envelope("other", 1, "pbkdf2-hmac-sha256", 600000, salt16, nonce12, ct), kPass, "不支持的迁移包格式或版本"},
      {envelope("vexo-secret-transfer", 2, "pbkdf2-hmac-sha256", 600000, salt16, nonce12, ct), kPass,
       "不支持的迁移包格式或版本"},
      {envelope("vexo-secret-transfer", 1, "scrypt", 600000, salt16, nonce12, ct), kPass, "不支持的迁移包格式或版本"},
      {envelope("vexo-secret-transfer", 1, "pbkdf2-hmac-sha256", 99999, salt16, nonce12, ct), kPass,
       "迁移包 KDF 参数无效"},
      {envelope("vexo-secret-transfer", 1, "pbkdf2-hmac-sha256", 2000001, salt16, nonce12, ct), kPass,
       "迁移包 KDF 参数无效"},
      {envelope("vexo-secret-transfer", 1, "pbkdf2-hmac-sha256", 600000, "!!", nonce12, ct), kPass, "迁移包 salt 无效"},
      {envelope("vexo-secret-transfer", 1, "pbkdf2-hmac-sha256", 600000, Base64Encode("short"), nonce12, ct), kPass,
       "迁移包 salt 无效"},
      {envelope("vexo-secret-transfer", 1, "pbkdf2-hmac-sha256", 600000, salt16, "@@", ct), kPass, "迁移包 nonce 无效"},
      {envelope("vexo-secret-transfer", 1, "pbkdf2-hmac-sha256", 600000, salt16, nonce12, "%%"), kPass,
       "迁移包 ciphertext 无效"},
      // The passphrase length is checked only after every text of the envelope has passed.
      {envelope("vexo-secret-transfer", 1, "pbkdf2-hmac-sha256", 600000, salt16, Base64Encode("abc"), ct),
       "elevenchars", "迁移口令至少 12 个字符"},
      {envelope("vexo-secret-transfer", 1, "pbkdf2-hmac-sha256", 600000, salt16, Base64Encode("abc"), ct), kPass,
       "迁移包 nonce 长度无效"},
  };
  // Messages are matched by prefix, so the decoder's text after the format-error prefix may vary;
  // none of the results may be the wrong-passphrase error.
  for (const Case& c : cases) {
    auto r = openTransfer(c.package, c.pass, ErrTransferPassword);
    ASSERT_FALSE(r) << c.want;
    EXPECT_TRUE(r.error().Message().starts_with(c.want)) << r.error().Message();
    EXPECT_FALSE(common::Is(r.error(), ErrTransferPassword)) << c.want;
  }
}

// replaceField swaps one Base64 text of a package for another of the same length.
std::string replaceField(const std::string& pkg, const std::string& key, std::string (*change)(std::string)) {
  // Replaces the first occurrence of the old text anywhere in the package, taken to be the field
  // itself.
  simdjson::dom::parser parser;
  simdjson::dom::element env = parser.parse(pkg);
  std::string old = field(env, key.c_str());
  std::string next = change(old);
  std::string out = pkg;
  out.replace(out.find(old), old.size(), next);
  return out;
}

std::string flipFirst(std::string b) {
  // The first Base64 character holds the top six bits of the first byte. Toggling it between 'A'
  // and 'B' changes that byte but not the decoded length, so the envelope checks still pass.
  b[0] = b[0] == 'A' ? 'B' : 'A';
  return b;
}

TEST(TransferPackage, AnyChangedByteOrAnotherPassphraseIsTheOneError) {
  auto pkg = sealTransfer("{\"version\":1}", kPass);
  ASSERT_TRUE(pkg);
  auto ok = openTransfer(*pkg, kPass, ErrTransferPassword);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, "{\"version\":1}");

  // A changed salt gives another key, a changed nonce gives another keystream and tag, and a
  // changed ciphertext gives a tag mismatch; all three surface as ErrTransferPassword.
  for (const std::string& tampered : {replaceField(*pkg, "ciphertext", flipFirst), replaceField(*pkg, "nonce", flipFirst),
                                      replaceField(*pkg, "salt", flipFirst)}) {
    auto r = openTransfer(tampered, kPass, ErrTransferPassword);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().SameAs(ErrTransferPassword)) << r.error().Message();
  }
  // This passphrase has 24 code points, so it passes the length check and fails only at
  // authentication.
  auto wrong = openTransfer(*pkg, "another valid passphrase", ErrTransferPassword);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().SameAs(ErrTransferPassword));
}

TEST(TransferPackage, IterationBoundsAreInclusive) {
  // A package written with the lowest accepted count opens; the key derivation uses the
  // envelope's count, not the writer's default.
  auto pkg = sealTransfer("{}", kPass);
  ASSERT_TRUE(pkg);
  for (int n : {100000, 2000000}) {
    std::string edited = *pkg;
    // The first "600000" in the package is the iterations value; its six characters are replaced
    // by the bound.
    edited.replace(edited.find("600000"), 6, std::to_string(n));
    // A different count gives a different key, so the tag does not match. Failing with
    // ErrTransferPassword, rather than the KDF-parameter message, shows that each bound is
    // accepted.
    auto r = openTransfer(edited, kPass, ErrTransferPassword);
    ASSERT_FALSE(r);  // the key differs, so authentication fails: the count passed the check
    EXPECT_TRUE(r.error().SameAs(ErrTransferPassword)) << n;
  }
}

TEST(TransferPackage, PassphraseLengthCountsCodePoints) {
  std::string twelve, eleven;
  // Each "密" is three bytes in UTF-8, so twelve make 36 bytes and eleven make 33; only the code
  // point count decides.
  for (int i = 0; i < 12; ++i) twelve += "密";
  for (int i = 0; i < 11; ++i) eleven += "密";
  EXPECT_EQ(twelve.size(), 36u);
  EXPECT_TRUE(passphraseLongEnough(twelve, transferMinPassLen));
  EXPECT_FALSE(passphraseLongEnough(eleven, transferMinPassLen));
}

}  // namespace
}  // namespace vault
