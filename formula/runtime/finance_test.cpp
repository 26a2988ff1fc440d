/*
 * Tests financeSeries and its event path against two in-memory fakes keyed by a bar's second. Each
 * fake records every query and answers with a value, a stored error, or not-found for seconds it
 * does not list. The tests check the order of the configuration checks, trimming of the security,
 * the fields sent in each query, NaN and missing answers left absent, error wrapping, the
 * all-missing and zero-bar failures, and cancellation before any request.
 */
#include "formula/runtime/finance.h"

#include <gtest/gtest.h>

#include <map>

#include "formula/runtime/runtime_testing.h"
#include "model/datacapability/error.h"
#include "model/financial/financial.h"

namespace runtime {
namespace {

using testing::At;
using testing::Dump;
using testing::InstantAt;
using testing::kAbsent;

using testing::kTimes;

// Answers by bar second: a value, or an error; seconds not listed are not found.
class FakeFinancials : public financial::Provider {
 public:
  // Keyed by the query's AsOf seconds; a stored error is returned as is, and an unlisted second
  // yields a wrapped ErrNotFound.
  std::map<int64_t, common::Result<double>> answers;
  std::vector<financial::Query> queries;

  // Records the query before answering, so tests can count requests, including those that fail.
  common::Result<financial::Observation> Lookup(datacapability::Context, const financial::Query& q) override {
    queries.push_back(q);
    auto it = answers.find(q.AsOf.Seconds);
    if (it == answers.end()) return common::Fail(common::Wrap("no row", financial::ErrNotFound));
    if (!it->second) return common::Fail(it->second.error());
    return financial::Observation{.Value = *it->second};
  }
};

class FakeEvents : public datacapability::SecurityEvents {
 public:
  // An unlisted second yields the bare ErrSecurityEventNotFound, which the event path skips.
  std::map<int64_t, common::Result<Instant>> answers;  // event date by bar second
  std::vector<datacapability::SecurityEventQuery> queries;

  common::Result<datacapability::SecurityEventObservation> Latest(
      datacapability::Context, const datacapability::SecurityEventQuery& q) override {
    queries.push_back(q);
    auto it = answers.find(q.AsOf.Seconds);
    if (it == answers.end()) return common::Fail(datacapability::ErrSecurityEventNotFound);
    if (!it->second) return common::Fail(it->second.error());
    return datacapability::SecurityEventObservation{.EventDate = *it->second};
  }
};

// The fake goes in through a shared pointer, so the test keeps it and can read its queries after
// the call.
ExecutionContext withFinancials(std::shared_ptr<FakeFinancials> fake, std::string security = "sh600000") {
  ExecutionContext execution;
  execution.Security = std::move(security);
  execution.FinancialProvider = std::move(fake);
  return execution;
}

TEST(FinanceSeries, SelectorAndProviderChecks) {
  ExecutionContext none;
  // Selector 2 is unknown and fails before anything on the context is looked at.
  EXPECT_EQ(financeSeries(2, kTimes, none).error().Message(), "FINANCE selector 2 is not implemented");
  // No provider: the bare sentinel, before the security is looked at.
  auto missing = financeSeries(1, kTimes, none);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().SameAs(financial::ErrCapabilityMissing));
  EXPECT_EQ(missing.error().Message(), "financial data capability is not configured");

  // A security of only spaces trims to empty and is refused once a provider is present.
  auto blank = withFinancials(std::make_shared<FakeFinancials>(), "  ");
  EXPECT_EQ(financeSeries(1, kTimes, blank).error().Message(), "FINANCE requires a security in execution options");
}

TEST(FinanceSeries, Lookups) {
  auto fake = std::make_shared<FakeFinancials>();
  // Only the fourth bar has an answer, yet all four bars are queried and the first three stay
  // absent.
  fake->answers = {{kTimes[3], 42.5}};
  auto got = financeSeries(1, kTimes, withFinancials(fake, " sh600000\t"));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(Dump(*got), Dump({kAbsent, kAbsent, kAbsent, 42.5}));
  ASSERT_EQ(fake->queries.size(), 4u);
  EXPECT_EQ(fake->queries[0].Security, "sh600000");  // trimmed
  EXPECT_EQ(fake->queries[0].Field, "total-shares");
  EXPECT_EQ(fake->queries[2].AsOf, barInstant(kTimes[2]));

  // A NaN answer is kept out of the series, like a missing one.
  fake->answers = {{kTimes[0], std::nan("")}, {kTimes[1], 7.0}};
  EXPECT_EQ(Dump(financeSeries(1, kTimes, withFinancials(fake)).value()), Dump({kAbsent, 7, kAbsent, kAbsent}));
}

TEST(FinanceSeries, Failures) {
  auto fake = std::make_shared<FakeFinancials>();
  const common::Error boom("boom");
  // The third bar's error stops the loop and is wrapped with "FINANCE(1) lookup:", while the
  // values already found for bars 0 and 1 are discarded.
  fake->answers = {{kTimes[0], 1.0}, {kTimes[1], 2.0}, {kTimes[2], common::Fail(boom)}};
  auto got = financeSeries(1, kTimes, withFinancials(fake));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "FINANCE(1) lookup: boom");
  EXPECT_TRUE(common::Is(got.error(), boom));

  // Nothing found, and zero bars (no request at all): not found, testable by identity.
  fake->answers = {{kTimes[0], std::nan("")}};
  fake->queries.clear();
  // The NaN-only case and the empty time list fail with the same message. The query count
  // afterwards equals kTimes.size(), because the empty list sends no request.
  for (const auto& times : {kTimes, std::vector<int64_t>{}}) {
    got = financeSeries(1, times, withFinancials(fake));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "FINANCE(1) for sh600000: financial observation not found");
    EXPECT_TRUE(common::Is(got.error(), financial::ErrNotFound));
  }
  EXPECT_EQ(fake->queries.size(), kTimes.size());

  // A cancelled run stops before the next request with the context's own error.
  auto execution = withFinancials(fake);
  // The context is cancelled before the call, so no query is made and the error is the context's
  // ErrCanceled itself.
  auto [ctx, cancel] = common::Context::WithCancel(common::Context::Background());
  execution.Context = ctx;
  cancel();
  fake->queries.clear();
  got = financeSeries(1, kTimes, execution);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(common::ErrCanceled));
  EXPECT_TRUE(fake->queries.empty());
}

TEST(FinanceEventSeries, DaysFromTheEventToTheClock) {
  ExecutionContext execution;
  execution.Security = " sh600000 ";
  execution.Clock = [] { return InstantAt(2024, 3, 20, 23, 30); };
  auto missing = financeSeries(80, kTimes, execution);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "DC-SECURITY-EVENTS capability unavailable for FINANCE(80): provider is not configured");
  EXPECT_TRUE(common::Is(missing.error(), datacapability::ErrUnavailable));
  // A context with neither capability nor security reports the missing capability, showing the
  // capability is checked first.
  ExecutionContext blank;  // the capability is tested before the security
  EXPECT_EQ(financeSeries(80, kTimes, blank).error().Message(),
            "DC-SECURITY-EVENTS capability unavailable for FINANCE(80): provider is not configured");

  auto fake = std::make_shared<FakeEvents>();
  execution.DataCapabilities.SecurityEvents = fake;
  // With the clock on 20 March, an event on 10 March gives 10, one at 00:01 on the 20th gives 0,
  // and one on the 22nd gives -2; bar 0 has no event and stays absent.
  fake->answers = {{kTimes[1], InstantAt(2024, 3, 10, 9)},
                   {kTimes[2], InstantAt(2024, 3, 20, 0, 1)},  // the clock's own date
                   {kTimes[3], InstantAt(2024, 3, 22)}};      // after the clock
  auto got = financeSeries(85, kTimes, execution);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(Dump(*got), Dump({kAbsent, 10, 0, -2}));
  ASSERT_EQ(fake->queries.size(), 4u);
  EXPECT_EQ(fake->queries[0].Security, "sh600000");
  EXPECT_EQ(fake->queries[0].EventType, "earnings-forecast-announcement");
  EXPECT_EQ(fake->queries[0].EvaluationTime, InstantAt(2024, 3, 20, 23, 30));
  EXPECT_EQ(fake->queries[3].AsOf, barInstant(kTimes[3]));

  const common::Error boom("boom");
  // Any error other than event-not-found is wrapped with "event lookup:" and ends the call.
  fake->answers = {{kTimes[1], common::Fail(boom)}};
  EXPECT_EQ(financeSeries(90, kTimes, execution).error().Message(), "FINANCE(90) event lookup: boom");
  fake->answers.clear();
  // With no events at all, the event path reports the same wrapped financial not-found error as
  // ordinary selectors.
  auto none = financeSeries(91, kTimes, execution);
  EXPECT_EQ(none.error().Message(), "FINANCE(91) for sh600000: financial observation not found");
  EXPECT_TRUE(common::Is(none.error(), financial::ErrNotFound));

  // With the capability configured, an empty security is the next check to fail.
  execution.Security = "";
  EXPECT_EQ(financeSeries(80, kTimes, execution).error().Message(),
            "FINANCE requires a security in execution options");
}

}  // namespace
}  // namespace runtime
