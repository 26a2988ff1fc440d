#include "vault/secrets/secrets.h"

#include <gtest/gtest.h>

#include "common/format.h"

namespace {

// Callers test the facade's errors and the vault's interchangeably.
TEST(Secrets, ErrorsAreTheVaultsOwn) {
  const common::Error err = common::Errorf("%w：x", vault::ErrNotConfigured);
  EXPECT_TRUE(common::Is(err, secrets::ErrNotConfigured));
  EXPECT_TRUE(secrets::ErrNotInLedger.SameAs(vault::ErrNotInLedger));
  EXPECT_FALSE(common::Is(err, secrets::ErrNotInLedger));
}

}  // namespace
