/*
 * Tests the capability environment with fake providers that record every query and return canned
 * answers. They cover the order of missing-provider errors, how breadth points land on bars and
 * what the breadth query carries, and names read from compiled programs. Further tests cover
 * readiness flags, derivative fields with a NaN answer and a failing feed, market parsing, and
 * observation windows built in the machine's zone.
 */
#include "formula/runtime/capability.h"

#include <gtest/gtest.h>

#include <ctime>

#include "formula/runtime/evaluator_testing.h"
#include "formula/runtime/runtime_testing.h"
#include "model/datacapability/error.h"

namespace runtime {
namespace {

using datacapability::BreadthPoint;
using datacapability::TimedValue;
using testing::At;
using testing::Dump;
using testing::InstantAt;
using testing::kAbsent;

// Three bars one day apart, shared by the fakes and the tests; the fake derivative answers refer
// to them by position.
const std::vector<int64_t> kThreeTimes = {At(2024, 3, 11, 15), At(2024, 3, 12, 15), At(2024, 3, 13, 15)};

class FakeBreadth : public datacapability::MarketBreadth {
 public:
  std::vector<BreadthPoint> answer;
  // Each call appends its query, so the tests can check both the count of calls and their
  // contents.
  std::vector<datacapability::BreadthQuery> queries;
  common::Result<std::vector<BreadthPoint>> Breadth(datacapability::Context,
                                                    const datacapability::BreadthQuery& q) override {
    queries.push_back(q);
    return answer;
  }
};

class FakeReadiness : public datacapability::ProviderReadiness {
 public:
  bool initialized = false;
  std::vector<datacapability::ReadinessQuery> queries;
  common::Result<datacapability::Readiness> Readiness(datacapability::Context,
                                                      const datacapability::ReadinessQuery& q) override {
    queries.push_back(q);
    return datacapability::Readiness{.Initialized = initialized};
  }
};

class FakeDerivatives : public datacapability::DerivativeBars {
 public:
  // When set, every call fails with this error. Otherwise the first bar gets 100 for open interest
  // or 7.5 for any other field, the third gets NaN, and the second gets nothing.
  std::optional<common::Error> failure;
  std::vector<datacapability::DerivativeBarQuery> queries;
  common::Result<std::vector<TimedValue>> DerivativeField(datacapability::Context,
                                                          const datacapability::DerivativeBarQuery& q) override {
    queries.push_back(q);
    if (failure) return common::Fail(*failure);
    return std::vector<TimedValue>{{barInstant(kThreeTimes[0]), q.Field == "open-interest" ? 100.0 : 7.5},
                                   {barInstant(kThreeTimes[2]), std::nan("")}};
  }
};

TEST(CapabilityEnvironment, NotConfiguredInGroupOrder) {
  ExecutionContext none;
  struct Row {
    NameSet used;
    const char* text;
  };
  // Whatever the order of the set, the error names the first group in the fixed order breadth,
  // readiness, derivatives; among derivatives VOLINSTK comes before HKSHORTVOL.
  const Row rows[] = {
      {{"DECLINE"}, "DC-MARKET-BREADTH capability unavailable for ADVANCE/DECLINE: provider not configured"},
      {{"ADVANCE", "ISJYDATE"}, "DC-MARKET-BREADTH capability unavailable for ADVANCE/DECLINE: provider not configured"},
      {{"ISJYDATE", "VOLINSTK"}, "DC-PROVIDER-READINESS capability unavailable for ISJYDATE: provider not configured"},
      {{"QHJSJ"}, "DC-DERIVATIVE-BAR capability unavailable for QHJSJ: provider not configured"},
      {{"HKSHORTVOL", "VOLINSTK"}, "DC-DERIVATIVE-BAR capability unavailable for VOLINSTK: provider not configured"},
  };
  for (const Row& r : rows) {
    auto got = capabilityEnvironmentFor(r.used, kThreeTimes, none);
    ASSERT_FALSE(got.has_value()) << r.text;
    EXPECT_EQ(got.error().Message(), r.text);
    // Every missing-provider error matches ErrUnavailable.
    EXPECT_TRUE(common::Is(got.error(), datacapability::ErrUnavailable));
  }
  // With no names no provider is needed, and the result is an empty map rather than an error.
  EXPECT_TRUE(capabilityEnvironmentFor({}, kThreeTimes, none).value().empty());
}

TEST(CapabilityEnvironment, Breadth) {
  auto fake = std::make_shared<FakeBreadth>();
  fake->answer = {
      {.Time = barInstant(kThreeTimes[0]), .AdvanceCount = 5, .DeclineCount = 1},
      {.Time = barInstant(kThreeTimes[0] + 60), .AdvanceCount = 99, .DeclineCount = 99},  // between bars
      {.Time = barInstant(kThreeTimes[2]), .AdvanceCount = 1, .DeclineCount = 1},
      {.Time = barInstant(kThreeTimes[2]), .AdvanceCount = 3, .DeclineCount = 4},  // the later one wins
  };
  ExecutionContext execution;
  execution.Security = " SH600000 ";
  // The untrimmed upper-case period still normalises to a one-hour window, as checked below.
  execution.Period = "60M";
  execution.Clock = [] { return InstantAt(2024, 3, 20, 10); };
  execution.DataCapabilities.MarketBreadth = fake;
  auto got = capabilityEnvironmentFor({"DECLINE"}, kThreeTimes, execution);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(Dump(got->at("ADVANCE")), Dump({5, kAbsent, 3}));
  EXPECT_EQ(Dump(got->at("DECLINE")), Dump({1, kAbsent, 4}));
  ASSERT_EQ(fake->queries.size(), 1u);
  const auto& q = fake->queries[0];
  EXPECT_EQ(q.Market, "sh");
  // Nothing sets Board, so it stays empty.
  EXPECT_EQ(q.Board, "");
  EXPECT_EQ(q.Times, barInstants(kThreeTimes));
  EXPECT_EQ(q.TargetTime, barInstant(kThreeTimes[2]));
  EXPECT_EQ(q.ObservationFrom, barInstant(kThreeTimes[2]));
  EXPECT_EQ(q.ObservationThrough, *q.ObservationFrom.Add(std::chrono::hours(1) - std::chrono::nanoseconds(1)));
  EXPECT_EQ(q.AsOf, InstantAt(2024, 3, 20, 10));

  // No bars: empty series and no request.
  auto empty = capabilityEnvironmentFor({"ADVANCE"}, {}, execution);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->at("ADVANCE").Len(), 0);
  EXPECT_EQ(empty->at("DECLINE").Len(), 0);
  // The count stays at one, which shows the empty call never reached the provider.
  EXPECT_EQ(fake->queries.size(), 1u);
}

TEST(CapabilityEnvironment, FromTheProgramsNames) {
  auto fake = std::make_shared<FakeBreadth>();
  fake->answer = {{.Time = barInstant(kThreeTimes[1]), .AdvanceCount = 2, .DeclineCount = 3}};
  ExecutionContext execution;
  execution.DataCapabilities.MarketBreadth = fake;
  // DECLINE alone still builds both, and a name in a modifier argument counts.
  auto got = capabilityEnvironment(testing::Compile("tdx", "A:DECLINE*2;"), kThreeTimes, execution);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // Only the second bar's second was answered, so the other two stay absent.
  EXPECT_EQ(Dump(got->at("ADVANCE")), Dump({kAbsent, 2, kAbsent}));
  EXPECT_EQ(Dump(got->at("DECLINE")), Dump({kAbsent, 3, kAbsent}));
  EXPECT_EQ(fake->queries.size(), 1u);

  // C is no capability name, so an execution without providers succeeds with an empty map.
  EXPECT_TRUE(capabilityEnvironment(testing::Compile("tdx", "A:C;"), kThreeTimes, ExecutionContext{}).value().empty());
  // ISJYDATE used only as a LINETHICK argument still counts as used and needs its provider.
  EXPECT_EQ(capabilityEnvironment(testing::Compile("tdx", "A:C,LINETHICK(ISJYDATE);"), kThreeTimes, ExecutionContext{})
                .error()
                .Message(),
            "DC-PROVIDER-READINESS capability unavailable for ISJYDATE: provider not configured");
}

TEST(CapabilityEnvironment, ReadinessAndDerivatives) {
  auto readiness = std::make_shared<FakeReadiness>();
  auto derivatives = std::make_shared<FakeDerivatives>();
  ExecutionContext execution;
  execution.Security = " sz000001";
  execution.Period = "day";
  execution.Clock = [] { return InstantAt(2024, 3, 20, 10); };
  execution.DataCapabilities.ProviderReadiness = readiness;
  execution.DataCapabilities.DerivativeBars = derivatives;

  readiness->initialized = true;
  auto got = capabilityEnvironmentFor({"ISJYDATE", "VOLINSTK", "QHJSJ", "HKSHORTVOL"}, kThreeTimes, execution);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(Dump(got->at("ISJYDATE")), Dump({1, 1, 1}));
  EXPECT_EQ(Dump(got->at("VOLINSTK")), Dump({100, kAbsent, kAbsent}));  // a NaN answer stays absent
  EXPECT_EQ(Dump(got->at("QHJSJ")), Dump({7.5, kAbsent, kAbsent}));
  // QHJSJ and HKSHORTVOL match because the fake answers 7.5 for every field but open interest.
  EXPECT_EQ(Dump(got->at("HKSHORTVOL")), Dump({7.5, kAbsent, kAbsent}));
  EXPECT_FALSE(got->contains("ADVANCE"));
  ASSERT_EQ(readiness->queries.size(), 1u);
  EXPECT_EQ(readiness->queries[0].Market, "sz");
  EXPECT_EQ(readiness->queries[0].AsOf, InstantAt(2024, 3, 20, 10));
  // There is one query per derivative name, in the fixed order of the table.
  ASSERT_EQ(derivatives->queries.size(), 3u);
  EXPECT_EQ(derivatives->queries[0].Field, "open-interest");
  EXPECT_EQ(derivatives->queries[1].Field, "settlement-price");
  EXPECT_EQ(derivatives->queries[2].Field, "short-sale-volume");
  EXPECT_EQ(derivatives->queries[0].Security, " sz000001");  // sent as given
  EXPECT_EQ(derivatives->queries[0].Period, "day");
  EXPECT_EQ(derivatives->queries[0].Times, barInstants(kThreeTimes));

  readiness->initialized = false;
  // An uninitialised provider gives 0 on every bar.
  EXPECT_EQ(Dump(capabilityEnvironmentFor({"ISJYDATE"}, kThreeTimes, execution).value().at("ISJYDATE")), Dump({0, 0, 0}));

  derivatives->failure = common::Error("feed down");
  auto failed = capabilityEnvironmentFor({"QHJSJ"}, kThreeTimes, execution);
  ASSERT_FALSE(failed.has_value());
  // The provider's own error is passed on, not turned into a capability error.
  EXPECT_TRUE(failed.error().SameAs(*derivatives->failure));
}

TEST(CapabilityEnvironment, MarketFromSecurity) {
  const std::pair<const char*, const char*> rows[] = {
      {" SH600000 ", "sh"}, {"sz000001", "sz"}, {"BJ430047", "bj"}, {"600000", "600000"},
      {"HK00700", "hk00700"}, {"sh", "sh"},     {"s", "s"},         {"  ", ""},
  };
  for (const auto& [security, market] : rows) EXPECT_EQ(marketFromSecurity(security), market) << security;
}

// localAt: an instant at a wall-clock reading of the machine's zone.
Instant localAt(int year, int month, int day, int hour) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  // A value of -1 lets mktime decide whether daylight saving applies at that wall time.
  tm.tm_isdst = -1;
  return barInstant(static_cast<int64_t>(std::mktime(&tm)));
}

TEST(CapabilityEnvironment, ObservationWindow) {
  // January 31 makes the month step overflow a short month.
  const Instant target = localAt(2023, 1, 31, 10);
  const std::pair<const char*, std::chrono::nanoseconds> minutes[] = {
      {"1m", std::chrono::minutes(1)},   {"5m", std::chrono::minutes(5)},   {"15m", std::chrono::minutes(15)},
      {"30m", std::chrono::minutes(30)}, {" 60M", std::chrono::minutes(60)}, {"120m", std::chrono::minutes(120)}};
  for (const auto& [period, step] : minutes) {
    const auto [from, through] = breadthObservationWindow(target, period);
    EXPECT_EQ(from, target);
    EXPECT_EQ(through, *from.Add(step - std::chrono::nanoseconds(1))) << period;
  }
  // Calendar steps keep the local wall time; one nanosecond after `through` is the boundary.
  struct Row {
    const char* period;
    int month, day;
  };
  const Row rows[] = {
      {"day", 2, 1}, {"1d", 2, 1}, {"", 2, 1}, {"week", 2, 7},
      {"month", 3, 3},  // January 31 plus one month is March 3 in a common year
  };
  for (const Row& r : rows) {
    const auto [from, through] = breadthObservationWindow(target, r.period);
    EXPECT_EQ(from, target);
    // Adding the nanosecond back gives the next period's start, which must keep 10:00 local wall
    // time.
    const Instant boundary = through.Add(std::chrono::nanoseconds(1)).value();
    EXPECT_EQ(boundary, localAt(2023, r.month, r.day, 10)) << r.period;
  }
}

}  // namespace
}  // namespace runtime
