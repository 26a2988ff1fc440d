/*
 * Tests the capability error's text for each mix of empty and set operation and reason. It also
 * checks that the detail can be reached with As and that it counts as ErrUnavailable through
 * wrapping and under an unrelated cause, and it checks the sentinels' own texts.
 */
#include "model/datacapability/error.h"

#include <gtest/gtest.h>

#include "common/format.h"

namespace datacapability {
namespace {

TEST(CapabilityError, Text) {
  struct Case {
    std::string capability, operation, reason, want;
  };
  // Each case drops a part: an empty operation removes " for …" and an empty reason removes ": …".
  // An empty capability still leaves the leading space.
  const Case cases[] = {
      {"DC-MARKET-BREADTH", "ADVANCE/DECLINE", "provider not configured",
       "DC-MARKET-BREADTH capability unavailable for ADVANCE/DECLINE: provider not configured"},
      {"DC-BLOCKS", "", "", "DC-BLOCKS capability unavailable"},
      {"DC-COLUMNS", "", "no such column", "DC-COLUMNS capability unavailable: no such column"},
      {"DC-COLUMNS", "lookup-column", "", "DC-COLUMNS capability unavailable for lookup-column"},
      {"", "", "", " capability unavailable"},
  };
  for (const Case& c : cases) {
    const common::Error err = NewError(c.capability, c.operation, c.reason);
    EXPECT_EQ(err.Message(), c.want);
    // As must find the detail that NewError stored, with its three fields kept exactly as they
    // were passed in.
    const Error* detail = common::As<Error>(err);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Capability, c.capability);
    EXPECT_EQ(detail->Operation, c.operation);
    EXPECT_EQ(detail->Reason, c.reason);
  }
}

TEST(CapabilityError, IsUnavailableThroughAWrappedChain) {
  const common::Error err = NewError("DC-CHIP-DISTRIBUTION", "WINNER", "provider not configured");
  // Wrap and %w each add their text and ": " in front, so the message grows outward while the
  // chain still leads to the detail.
  const common::Error wrapped = common::Errorf("statement S: %w", common::Wrap("WINNER", err));
  EXPECT_EQ(wrapped.Message(),
            "statement S: WINNER: DC-CHIP-DISTRIBUTION capability unavailable for WINNER: provider not configured");
  EXPECT_TRUE(common::Is(err, ErrUnavailable));
  EXPECT_TRUE(common::Is(wrapped, ErrUnavailable));
  // The not-found sentinel is nowhere in this chain, so Is must fail for it.
  EXPECT_FALSE(common::Is(wrapped, ErrSecurityEventNotFound));
  const Error* detail = common::As<Error>(wrapped);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Capability, "DC-CHIP-DISTRIBUTION");
}

TEST(CapabilityError, DetailCountsAsUnavailableInAnyChain) {
  // Placed with another cause, the detail still answers for ErrUnavailable.
  const common::Error err("boards down", std::make_shared<const Error>("DC-BLOCKS", "", ""),
                          common::Error("socket closed"));
  // The cause here is an unrelated error, so Is succeeds only because Error::Is answers for
  // ErrUnavailable itself.
  EXPECT_TRUE(common::Is(err, ErrUnavailable));
}

TEST(Sentinels, Texts) {
  EXPECT_EQ(ErrUnavailable.Message(), "data capability is unavailable");
  EXPECT_EQ(ErrSecurityEventNotFound.Message(), "security event observation not found");
  // The two sentinels are distinct: not-found does not count as unavailable.
  EXPECT_FALSE(common::Is(ErrSecurityEventNotFound, ErrUnavailable));
}

}  // namespace
}  // namespace datacapability
