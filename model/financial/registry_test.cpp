/*
 * Checks the FINANCE registry in several ways: the exact ascending selector list, the count of
 * each verification status and the set of units. It also covers which selectors carry event types,
 * FindSelector hits and misses, and that each FinanceSelectorRegistry call returns an independent
 * copy. Finally it checks the JSON form and the texts and identity of the two sentinel errors.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/json_writer.h"
#include "model/financial/financial.h"

namespace financial {
namespace {

TEST(Registry, HasTheFiftyFiveSelectorsAscending) {
  const std::vector<int64_t> want = {1,  5,  6,  7,  8,  9,  10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                     24, 25, 27, 28, 30, 31, 32, 34, 37, 39, 40, 46, 48, 49, 50, 51, 52, 53, 54,
                                     55, 56, 57, 58, 59, 60, 61, 62, 64, 66, 67, 80, 85, 90, 91, 99, 102};
  std::vector<int64_t> got;
  for (const auto& s : Selectors()) got.push_back(s.Selector);
  EXPECT_EQ(got, want);
}

TEST(Registry, StatusesUnitsAndEventTypes) {
  int real = 0, mock = 0;
  std::set<std::string> units;
  std::map<int64_t, std::string> events;
  for (const auto& s : Selectors()) {
    if (s.VerificationStatus == "real-data-verified") ++real;
    if (s.VerificationStatus == "mock-verified") ++mock;
    units.insert(s.Unit);
    if (!s.EventType.empty()) events[s.Selector] = s.EventType;
  }
  // 33 plus 22 is 55, so every row carries one of the two statuses.
  EXPECT_EQ(real, 33);
  EXPECT_EQ(mock, 22);
  EXPECT_EQ(units, (std::set<std::string>{"shares", "person", "percent", "currency", "currency/share", "quarter",
                                          "boolean", "day", "ratio", "currency/unit", "underlying-unit/derivative-unit",
                                          "underlying-unit/contract"}));
  EXPECT_EQ(events, (std::map<int64_t, std::string>{{80, "financial-report-announcement"},
                                                    {85, "earnings-forecast-announcement"},
                                                    {90, "share-repurchase-plan"},
                                                    {91, "equity-incentive-plan"}}));
}

TEST(Registry, FindSelector) {
  const SelectorSpec* s = FindSelector(54);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Field, "net-profit-excluding-non-recurring-items");
  EXPECT_EQ(s->Unit, "currency");
  EXPECT_EQ(s->VerificationStatus, "real-data-verified");

  // The misses cover both int64 extremes, values below the first and above the last selector, and
  // gaps between rows. The binary search must therefore reject keys that land between rows as well
  // as keys beyond either end.
  for (int64_t missing :
       {INT64_MIN,   int64_t{-1}, int64_t{0},   int64_t{2},   int64_t{3},   int64_t{4},  int64_t{14}, int64_t{26},
        int64_t{29}, int64_t{33}, int64_t{35},  int64_t{36},  int64_t{38},  int64_t{41}, int64_t{45}, int64_t{47},
        int64_t{63}, int64_t{65}, int64_t{68},  int64_t{79},  int64_t{81},  int64_t{84}, int64_t{86}, int64_t{89},
        int64_t{92}, int64_t{98}, int64_t{100}, int64_t{101}, int64_t{103}, INT64_MAX}) {
    EXPECT_EQ(FindSelector(missing), nullptr) << missing;
  }
}

TEST(Registry, CopiesAreEqualButSeparate) {
  auto a = FinanceSelectorRegistry();
  auto b = FinanceSelectorRegistry();
  ASSERT_EQ(a.size(), 55u);
  EXPECT_EQ(a, b);
  // Only copy a is changed. The later checks show that b, the table and a fresh copy all stay as
  // they were.
  a[1].Field = "changed";
  a.erase(102);
  EXPECT_NE(a, b);
  EXPECT_EQ(FindSelector(1)->Field, "total-shares");
  EXPECT_EQ(FinanceSelectorRegistry(), b);
}

// Selector 1 has an empty event type, so kOmitEmpty drops that key. Selector 90 keeps it, last, in
// JsonFields order.
TEST(Registry, JsonFormOmitsEmptyEventType) {
  EXPECT_EQ(common::json::Encode(*FindSelector(1)).value(),
            R"({"selector":1,"field":"total-shares","unit":"shares","verificationStatus":"real-data-verified"})");
  EXPECT_EQ(
      common::json::Encode(*FindSelector(90)).value(),
      R"({"selector":90,"field":"share-repurchase-plan-days","unit":"day","verificationStatus":"mock-verified","eventType":"share-repurchase-plan"})");
}

TEST(Sentinels, TextsAndIdentity) {
  EXPECT_EQ(ErrNotFound.Message(), "financial observation not found");
  EXPECT_EQ(ErrCapabilityMissing.Message(), "financial data capability is not configured");
  // Wrapping keeps identity, so Is still finds ErrNotFound through the wrap.
  const auto wrapped = common::Wrap("FINANCE", ErrNotFound);
  EXPECT_TRUE(common::Is(wrapped, ErrNotFound));
  EXPECT_FALSE(common::Is(wrapped, ErrCapabilityMissing));
  // A new Error with the same message does not match, so equal text alone is not enough for Is.
  EXPECT_FALSE(common::Is(common::Error("financial observation not found"), ErrNotFound));
}

}  // namespace
}  // namespace financial
