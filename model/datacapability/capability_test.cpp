/*
 * Checks that a provider installed in a Set keeps its sentinel errors visible to callers, and that
 * a security event observation encodes to JSON with its own field names in JsonFields order. The
 * provider here always fails, so the test follows the error path through wrapping and through
 * cancellation.
 */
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
    // The context is checked before anything else, so once it is cancelled the caller gets the
    // cancellation rather than not-found; the second half of the test relies on this.
    if (auto err = ctx.Err()) return common::Fail(*err);
    // Wrap prefixes "events of <security>: " to the sentinel's text, yet common::Is still finds
    // the sentinel through it.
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

  // After cancel the context reports an error, so Latest returns it even for an empty query.
  cancel();
  r = set.SecurityEvents->Latest(ctx, SecurityEventQuery{});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(common::Is(r.error(), common::ErrCanceled));
}

TEST(Set, ObservationJson) {
  const Instant day = Instant::Unix(1710460800);
  // In(8 * 3600) keeps the same instant but shows it at a +08:00 offset, so collectedAt encodes
  // with that suffix while the other instants encode with Z.
  SecurityEventObservation o{"sh600000", "share-repurchase-plan",     day,
                             day,        day,                         "https://example.invalid/a",
                             day.In(8 * 3600),  "e-1"};
  EXPECT_EQ(common::json::Encode(o).value(),
            R"({"security":"sh600000","eventType":"share-repurchase-plan","eventDate":"2024-03-15T00:00:00Z",)"
            R"("visibleAt":"2024-03-15T00:00:00Z","effectiveAt":"2024-03-15T00:00:00Z",)"
            R"("sourceUrl":"https://example.invalid/a","collectedAt":"2024-03-15T08:00:00+08:00","eventId":"e-1"})");
}

}  // namespace
}  // namespace datacapability
