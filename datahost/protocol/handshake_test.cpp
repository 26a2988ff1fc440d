#include "datahost/protocol/handshake.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/format.h"
#include "datahost/protocol/frame.h"
#include "datahost/protocol/wire.h"

namespace dhproto {
namespace {

using namespace std::string_literals;

std::string counting(unsigned char from, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(from + i));
  return s;
}

// serverHello writes a station hello from its parts; `share` replaces the key share when set.
std::string serverHello(std::string_view random, uint64_t cipher, uint64_t curve, std::string_view key,
                        bool extension = true, std::string_view trailing = "", const std::string* share = nullptr) {
  std::string out;
  appendRawBytes(out, random);
  AppendVarint(out, cipher);
  std::string ks;
  AppendVarint(ks, curve);
  appendRawBytes(ks, key);
  appendRawBytes(out, share != nullptr ? *share : ks);
  if (extension) appendRawBytes(out, "");
  out += trailing;
  return out;
}

const KeyLabels kLabels{"ABCDEFGHIJKLMN", "abcdefghijklm", "NOPQRSTUVWXYZa", "nopqrstuvwxyz"};

TEST(HandshakeTest, ClientHelloBytes) {
  ClientHello hello;
  hello.Random = counting(0x00, 16);
  hello.PublicKey = counting(0x20, 32);
  const std::string body = MarshalClientHello(hello);
  const std::string want = "\x10"s + counting(0, 16) + "\x03\xab\x80\x03" "\x22\x1d\x20"s + counting(0x20, 32) +
                           "\x07\x66\x00\x00\x00\x00\x00\x00" "\x00\x00"s;
  EXPECT_EQ(body, want);
  EXPECT_EQ(body.size(), 66u);

  auto fresh = NewClientHello();
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_EQ(fresh->second.Random.size(), clientRandomSize);
  EXPECT_EQ(fresh->second.PublicKey.size(), 32u);
  EXPECT_EQ(MarshalClientHello(fresh->second).size(), 66u);
}

TEST(HandshakeTest, ParseServerHelloTable) {
  const std::string key = counting(0x40, 32);
  std::string extraAfterKey;
  AppendVarint(extraAfterKey, 29);
  appendRawBytes(extraAfterKey, key);
  extraAfterKey += "!";
  struct Row {
    std::string name, body, err;
  };
  const Row rows[] = {
      {"no random", serverHello("", CipherSuite, 29, key), "server hello carries no random"},
      {"empty body", "", "server hello carries no random"},
      {"other cipher", serverHello("r", 0xC02C, 29, key), "server chose cipher 0xc02c, only 0xc02b is offered"},
      {"cut cipher", "\x01r\x80"s, "server hello cipher: protobuf buffer ended mid-field"},
      {"no key share", "\x01r\xab\x80\x03"s, "server hello key share: protobuf buffer ended mid-field"},
      {"curve 23", serverHello("r", CipherSuite, 23, key), "server chose curve 0x17, only x25519 is offered"},
      {"empty key share", "\x01r\xab\x80\x03\x00"s, "key share curve: protobuf buffer ended mid-field"},
      {"31-byte key", serverHello("r", CipherSuite, 29, key.substr(1)), "invalid x25519 public key in server hello"},
      {"byte after key", serverHello("r", CipherSuite, 29, key, true, "", &extraAfterKey),
       "invalid x25519 public key in server hello"},
      {"no extension", serverHello("r", CipherSuite, 29, key, false),
       "server hello extension: protobuf buffer ended mid-field"},
  };
  for (const Row& row : rows) {
    auto got = ParseServerHello(row.body);
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error().Message(), row.err) << row.name;
  }
  auto cut = ParseServerHello(serverHello("r", CipherSuite, 29, key, false));
  EXPECT_TRUE(common::Is(cut.error(), ErrTruncated));

  const std::string body = serverHello("rnd", CipherSuite, 29, key, true, "trailing");
  auto ok = ParseServerHello(body);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Random, "rnd");
  EXPECT_EQ(ok->PublicKey, key);
  EXPECT_EQ(ok->Cipher, CipherSuite);
  EXPECT_EQ(ok->Payload, body);
}

TEST(HandshakeTest, BothSidesDeriveTheSameKeys) {
  auto client = NewClientHello();
  ASSERT_TRUE(client);
  auto station = generateKeyPair();
  ASSERT_TRUE(station);
  const std::string body = serverHello("station random", CipherSuite, 29, station->second);
  auto hello = ParseServerHello(body);
  ASSERT_TRUE(hello);

  auto mine = DeriveTrafficSecrets(client->first, *hello, client->second.Random, kLabels);
  ASSERT_TRUE(mine) << mine.error().Message();
  auto shared = x25519Shared(station->first, client->second.PublicKey);
  ASSERT_TRUE(shared);
  const TrafficSecrets theirs = deriveFromShared(*shared, client->second.Random, body, kLabels);
  EXPECT_EQ(mine->ClientKey, theirs.ClientKey);
  EXPECT_EQ(mine->ServerIV, theirs.ServerIV);
  EXPECT_EQ(mine->ClientKey.size(), trafficKeySize);
  EXPECT_EQ(mine->ClientIV.size(), nonceSize);
  EXPECT_NE(mine->ClientKey, mine->ServerKey);

  // Trailing bytes after the extension enter the digest, and so do the labels.
  auto longer = ParseServerHello(body + "x");
  ASSERT_TRUE(longer);
  auto changed = DeriveTrafficSecrets(client->first, *longer, client->second.Random, kLabels);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->ClientKey, mine->ClientKey);
  KeyLabels other = kLabels;
  other.ClientKey[0] = 'Z';
  const TrafficSecrets relabelled = deriveFromShared(*shared, client->second.Random, body, other);
  EXPECT_NE(relabelled.ClientKey, mine->ClientKey);
  EXPECT_EQ(relabelled.ServerKey, mine->ServerKey);
}

TEST(HandshakeTest, KeyScheduleKnownAnswer) {
  // RFC 5869 test case 1 pins the HMAC-SHA256 extract and expand steps.
  const std::string ikm(22, '\x0b');
  const std::string salt = counting(0x00, 13);
  const auto prk = hkdfExtract(salt, ikm);
  std::string hex;
  for (unsigned char c : prk) hex += common::Sprintf("%02x", c);
  EXPECT_EQ(hex, "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  const std::string okm = hkdfExpand(std::string(reinterpret_cast<const char*>(prk.data()), 32), counting(0xf0, 10), 42);
  hex.clear();
  for (unsigned char c : okm) hex += common::Sprintf("%02x", c);
  EXPECT_EQ(hex,
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(HandshakeTest, LowOrderStationKeyIsRefused) {
  auto client = NewClientHello();
  ASSERT_TRUE(client);
  auto hello = ParseServerHello(serverHello("r", CipherSuite, 29, std::string(32, '\0')));
  ASSERT_TRUE(hello);
  auto got = DeriveTrafficSecrets(client->first, *hello, client->second.Random, kLabels);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().rfind("x25519 exchange: ", 0), 0u) << got.error().Message();
}

TEST(HandshakeTest, NonceTable) {
  const std::string zeros(12, '\0');
  const std::string iv = counting(1, 12);
  const struct {
    std::string iv;
    uint32_t sequence;
    std::string want;
  } rows[] = {
      {zeros, 258, std::string(8, '\0') + "\x02\x01\x00\x00"s},
      {iv, 0, iv},
      {iv, 0xFFFFFFFF, counting(1, 8) + "\xf6\xf5\xf4\xf3"},
  };
  for (const auto& row : rows) {
    auto got = Nonce(row.iv, row.sequence);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->begin(), got->end()), row.want) << row.sequence;
  }
  auto bad = Nonce(std::string(11, '\0'), 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "static iv is 11 bytes, want 12");
}

TEST(HandshakeTest, SealerRoundTripAndRefusals) {
  auto sealer = NewSealer(counting(1, 16), counting(100, 12));
  ASSERT_TRUE(sealer);
  for (const std::string& text : {""s, "x"s, std::string(100000, 'q')}) {
    auto sealed = sealer->Seal(7, text);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), text.size() + 16);
    auto opened = sealer->Open(7, *sealed);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, text);
  }
  auto sealed = sealer->Seal(7, "payload");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealer->Open(8, *sealed).error().Message(), "frame 8 failed authentication: message authentication failed");
  std::string flipped = *sealed;
  flipped[0] ^= 1;
  EXPECT_FALSE(sealer->Open(7, flipped));
  EXPECT_EQ(sealer->Open(7, "short").error().Message(), "frame 7 failed authentication: message authentication failed");
  auto otherKey = NewSealer(counting(2, 16), counting(100, 12));
  ASSERT_TRUE(otherKey);
  EXPECT_FALSE(otherKey->Open(7, *sealed));

  EXPECT_EQ(NewSealer(counting(1, 15), counting(100, 12)).error().Message(), "aes key: invalid key size 15");
  EXPECT_EQ(NewSealer(counting(1, 16), counting(100, 11)).error().Message(), "static iv is 11 bytes, want 12");
}

TEST(HandshakeTest, KeyLabelsTable) {
  const std::string refusal =
      "FORMULA_DATAHOST_KEY_LABELS must hold four ASCII labels separated by commas, of 14, 13, 14 and 13 bytes "
      "(server key, server IV, client key, client IV)";
  const struct {
    std::string in;
    bool ok;
  } rows[] = {
      {"ABCDEFGHIJKLMN,abcdefghijklm,NOPQRSTUVWXYZa,nopqrstuvwxyz", true},
      {"ABCDEFGHIJKLMN,abcdefghijklm,NOPQRSTUVWXYZa", false},
      {"ABCDEFGHIJKLMN,abcdefghijklm,NOPQRSTUVWXYZa,nopqrstuvwxyz,", false},
      {"ABCDEFGHIJKLM,abcdefghijklmn,NOPQRSTUVWXYZa,nopqrstuvwxyz", false},
      {"ABCDEFGHIJKLMN,abcdefghijkl\xc3\xa9,NOPQRSTUVWXYZa,nopqrstuvwxy", false},
      {"", false},
  };
  for (const auto& row : rows) {
    auto got = ParseKeyLabels(row.in);
    EXPECT_EQ(got.has_value(), row.ok) << row.in;
    if (!row.ok && !got) {
      EXPECT_EQ(got.error().Message(), refusal);
    }
  }
  auto parsed = ParseKeyLabels(rows[0].in);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->ServerKey, kLabels.ServerKey);
  EXPECT_EQ(parsed->ClientIV, kLabels.ClientIV);

  ::unsetenv("FORMULA_DATAHOST_KEY_LABELS");
  auto placeholders = KeyLabelsFromEnv();
  ASSERT_TRUE(placeholders);
  EXPECT_EQ(placeholders->ServerKey.size(), 14u);
  EXPECT_EQ(placeholders->ClientIV.size(), 13u);
  ::setenv("FORMULA_DATAHOST_KEY_LABELS", "bad", 1);
  EXPECT_FALSE(KeyLabelsFromEnv());
  ::unsetenv("FORMULA_DATAHOST_KEY_LABELS");
}

}  // namespace
}  // namespace dhproto
