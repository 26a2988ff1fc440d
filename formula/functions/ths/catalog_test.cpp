/*
 * Checks the ths signature catalog in three ways: its size and the invariants every entry keeps,
 * the exact signatures of a sample of functions, and how it differs from the tdx catalog in names
 * and argument constraints.
 */
#include "formula/functions/ths/catalog.h"

#include <gtest/gtest.h>

#include <string>

#include "formula/functions/tdx/catalog.h"

namespace functions::ths {
namespace {

using signature::IntegerArgument;
using signature::Signature;

TEST(ThsCatalog, CountsAndInvariants) {
  const auto& sigs = Signatures();
  EXPECT_EQ(sigs.size(), 38u);
  int constrained = 0;
  for (const auto& [name, sig] : sigs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sig.Evidence, "official-documented");
    EXPECT_TRUE(sig.OfficialName.empty());
    EXPECT_TRUE(sig.AliasOf.empty());
    EXPECT_FALSE(sig.Future);
    EXPECT_TRUE(sig.FutureKind.empty());
    EXPECT_EQ(NativeNames().at(name), sig.Arity);
    for (const auto& a : sig.IntegerArgs) {
      EXPECT_FALSE(a.Dynamic);
      EXPECT_FALSE(a.NonPositiveMeansAll);
      EXPECT_TRUE(a.Allowed.empty());
    }
    // An entry counts as constrained when it limits any integer or numeric argument; 19 of the 38
    // entries do.
    if (!sig.IntegerArgs.empty() || !sig.NumericArgs.empty()) ++constrained;
  }
  EXPECT_EQ(constrained, 19);
}

TEST(ThsCatalog, SpotChecks) {
  // Only index and minimum are set, so the whole-struct comparison also checks that every other
  // field is at its default.
  const auto intArg = [](int64_t index, int64_t min) { return IntegerArgument{.Index = index, .Minimum = min}; };
  const auto plain = [](int64_t arity, std::vector<IntegerArgument> ints = {}) {
    return Signature{.Arity = arity, .IntegerArgs = std::move(ints), .Evidence = "official-documented"};
  };
  // SAR takes three arguments: an integer of at least 1, then two numbers bounded by 0 (exclusive)
  // and 100.
  Signature sar = plain(3, {intArg(0, 1)});
  sar.NumericArgs = {{.Index = 1, .Minimum = 0.0, .Maximum = 100.0, .ExclusiveMinimum = true},
                     {.Index = 2, .Minimum = 0.0, .Maximum = 100.0, .ExclusiveMinimum = true}};
  const std::pair<std::string, Signature> cases[] = {
      {"ISNULL", plain(1)},
      {"SUMBARS", plain(2)},
      {"RANGE", plain(3)},
      {"MA", plain(2, {intArg(1, 1)})},
      {"COUNT", plain(2, {intArg(1, 0)})},
      {"SMA", plain(3, {intArg(1, 1), intArg(2, 1)})},
      {"LONGCROSS", plain(3, {intArg(2, 1)})},
      {"FORCAST", plain(2, {intArg(1, 2)})},
      {"SAR", sar},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    const Signature* got = Lookup(name);
    ASSERT_NE(got, nullptr);
    // The whole Signature is compared, so any extra field the catalog sets makes the case fail.
    EXPECT_EQ(*got, want);
  }
}

TEST(Catalogs, AreIndependentPerDialect) {
  EXPECT_NE(Lookup("ISNULL"), nullptr);
  // ISNULL exists only in ths, which shows that the two catalogs are built separately and not
  // layered.
  EXPECT_EQ(tdx::Lookup("ISNULL"), nullptr);
  for (const char* tdxOnly : {"MAX6", "EXPMA", "FINANCE", "DRAWICON", "IFF"}) {
    EXPECT_NE(tdx::Lookup(tdxOnly), nullptr) << tdxOnly;
    EXPECT_EQ(Lookup(tdxOnly), nullptr) << tdxOnly;
  }
  // One name, different constraints: MA's period is dynamic only in tdx, COUNT's minimum differs.
  EXPECT_TRUE(tdx::Lookup("MA")->IntegerArgs[0].Dynamic);
  EXPECT_FALSE(Lookup("MA")->IntegerArgs[0].Dynamic);
  EXPECT_TRUE(tdx::Lookup("COUNT")->IntegerArgs[0].NonPositiveMeansAll);
  EXPECT_EQ(Lookup("COUNT")->IntegerArgs[0].Minimum, 0);
  // Every ths name but ISNULL is also a tdx name.
  for (const auto& [name, sig] : Signatures()) {
    // ISNULL is skipped because, as checked above, tdx lacks it.
    if (name == "ISNULL") continue;
    EXPECT_NE(tdx::Lookup(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace functions::ths
