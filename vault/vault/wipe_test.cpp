#include "vault/vault/wipe.h"

#include <gtest/gtest.h>

namespace vault {
namespace {

TEST(Wipe, OverwritesTheWholeBufferNotJustTheText) {
  std::string secret(100, 's');
  secret.resize(3);  // a short text in a buffer that once held a longer one
  const char* buffer = secret.data();
  const size_t capacity = secret.capacity();
  Wipe(secret);
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(secret.data(), buffer);  // still ours to look at
  for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;

  std::string scoped = "passphrase";
  const char* inline_buffer = scoped.data();
  { WipeOnExit wipe(scoped); }
  EXPECT_TRUE(scoped.empty());
  EXPECT_EQ(std::string_view(inline_buffer, 10), std::string(10, '\0'));
}

}  // namespace
}  // namespace vault
