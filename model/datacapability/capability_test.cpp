#include "model/datacapability/capability.h"

#include <gtest/gtest.h>

#include "common/context.h"
#include "model/datacapability/error.h"

namespace datacapability {
namespace {

// A provider that has no events: it reports ErrSecurityEventNotFound inside its own context.
class NoEvents : public SecurityEvents {
 public:
  common::Result<SecurityEventObservation> Latest(Context ctx, const SecurityEventQuery& q) override {
    if (auto err = ctx.Err()) return common::Fail(*err);
    return common::Fail(common::Wrap("events of " + q.Security, ErrSecurityEventNotFound));
  }
};

TEST(Set, ProviderErrorsKeepTheirSentinel) {
  Set set;
  set.SecurityEvents = std::make_shared<NoEvents>();
  auto [ctx, cancel] = common::Context::WithCancel(common::Context::Background());
  auto r = set.SecurityEvents->Latest(ctx, SecurityEventQuery{.Security = "sh600000"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "events of sh600000: security event observation not found");
  EXPECT_TRUE(common::Is(r.error(), ErrSecurityEventNotFound));
  EXPECT_FALSE(common::Is(r.error(), ErrUnavailable));

  cancel();
  r = set.SecurityEvents->Latest(ctx, SecurityEventQuery{});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(common::Is(r.error(), common::ErrCanceled));
}

}  // namespace
}  // namespace datacapability
