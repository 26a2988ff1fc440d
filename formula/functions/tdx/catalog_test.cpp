/*
 * Checks the tdx catalog as a whole and entry by entry. A counting pass pins totals and per-entry
 * invariants: the label, Future agreeing with its kind, the arity map and lookup agreeing with the
 * catalog, alias targets present, and argument indexes below arity. Spot checks compare whole
 * Signature values written out by hand through intArg, realArg and sig. Further tests tie
 * FINANCE's allowed selectors to the financial registry, fix the arities of provider-backed names
 * and compare the catalog with the shared entry list.
 */
#include "formula/functions/tdx/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "formula/functions/catalog/catalog.h"
#include "model/financial/financial.h"

namespace functions::tdx {
namespace {

using signature::IntegerArgument;
using signature::NumericArgument;
using signature::Signature;

TEST(TdxCatalog, CountsAndInvariants) {
  const auto& sigs = Signatures();
  // The totals pin the catalog's size and makeup; adding or dropping a built-in changes them and
  // must be matched here.
  EXPECT_EQ(sigs.size(), 136u);
  int future = 0, aliases = 0, constrained = 0;
  for (const auto& [name, sig] : sigs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sig.Evidence, "official-documented");
    EXPECT_TRUE(sig.OfficialName.empty());
    EXPECT_EQ(sig.Future, !sig.FutureKind.empty());
    EXPECT_EQ(NativeNames().at(name), sig.Arity);
    // Lookup must return the address of this very map entry, not an equal copy, for the pointers
    // to compare equal.
    EXPECT_EQ(Lookup(name), &sig);
    if (!sig.AliasOf.empty()) {
      ++aliases;
      // An alias target must itself be a tdx name; only its presence is checked, not its arity or
      // constraints.
      EXPECT_NE(Lookup(sig.AliasOf), nullptr) << "alias target " << sig.AliasOf;
    }
    if (sig.Future) ++future;
    if (!sig.IntegerArgs.empty() || !sig.NumericArgs.empty()) ++constrained;
    // Argument indexes count from 0, so each must be below Arity for the argument to exist.
    for (const auto& a : sig.IntegerArgs) EXPECT_LT(a.Index, sig.Arity);
    for (const auto& a : sig.NumericArgs) EXPECT_LT(a.Index, sig.Arity);
  }
  EXPECT_EQ(future, 7);  // BARSNEXT CONST ALIGNRIGHT BACKSET FILTERX REFX XMA
  EXPECT_EQ(aliases, 4);
  EXPECT_EQ(constrained, 83);
}

TEST(TdxCatalog, LookupIsExactUpperCase) {
  EXPECT_NE(Lookup("MA"), nullptr);
  EXPECT_EQ(Lookup("ma"), nullptr);
  EXPECT_EQ(Lookup("Ma"), nullptr);
  EXPECT_EQ(Lookup("ISNULL"), nullptr);  // a ths-only name
  EXPECT_EQ(Lookup(""), nullptr);
}

TEST(TdxCatalog, FinanceAllowsExactlyTheRegistrySelectors) {
  std::vector<int64_t> want;
  // EXPECT_EQ on vectors also compares order, so Allowed must list the selectors in the order the
  // registry yields them.
  for (const auto& [selector, row] : financial::FinanceSelectorRegistry()) want.push_back(selector);
  const Signature* finance = Lookup("FINANCE");
  ASSERT_NE(finance, nullptr);
  ASSERT_EQ(finance->IntegerArgs.size(), 1u);
  EXPECT_EQ(finance->IntegerArgs[0].Allowed, want);
  EXPECT_EQ(want.size(), 55u);
  EXPECT_EQ(want.front(), 1);
  EXPECT_EQ(want.back(), 102);
}

// Expected entries written out field by field, independent of how the catalog is built.
IntegerArgument intArg(int64_t index, int64_t min, std::optional<int64_t> max = std::nullopt, bool dyn = false,
                       bool uncapped = false, std::vector<int64_t> allowed = {}, bool allIfNonPositive = false) {
  // Aggregate initialisation follows IntegerArgument's field order, which differs from this
  // helper's parameters: dyn moves to second, right after index.
  return IntegerArgument{index, dyn, min, max, uncapped, std::move(allowed), allIfNonPositive};
}
NumericArgument realArg(int64_t index, std::optional<double> min, bool exclMin, std::optional<double> max, bool exclMax,
                        bool dyn = false) {
  // NumericArgument puts both bounds before both exclusivity flags, and Dynamic second, so the
  // arguments are reordered here.
  return NumericArgument{index, dyn, min, max, exclMin, exclMax};
}
Signature sig(int64_t arity, std::vector<IntegerArgument> ints = {}, std::vector<NumericArgument> reals = {},
              std::string futureKind = "", std::string aliasOf = "") {
  // Future is derived from the kind as FromRow does, so an expected entry cannot have the two out
  // of step.
  const bool future = !futureKind.empty();
  // The seventh field, OfficialName, is left empty; the counting test expects that of every entry.
  return Signature{arity, std::move(ints),   std::move(reals), future, std::move(futureKind), "official-documented",
                   "",    std::move(aliasOf)};
}

// oneTo(51) gives 1, 2, …, 51; for n below 1 the list is empty.
std::vector<int64_t> oneTo(int64_t n) {
  std::vector<int64_t> out;
  for (int64_t i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

struct SpotCheck {
  std::string name;
  Signature want;
};

TEST(TdxCatalog, SpotChecks) {
  const SpotCheck cases[] = {
      {"ABS", sig(1)},
      {"MAX6", sig(6)},
      {"DRAWTEXT", sig(3)},
      {"NOT", sig(1)},
      {"IFF", sig(3, {}, {}, "", "IF")},
      {"SGN", sig(1, {}, {}, "", "SIGN")},
      {"MEMA", sig(2, {intArg(1, 1)}, {}, "", "SMA")},
      {"EXPMA", sig(2, {intArg(1, 1, std::nullopt, true)}, {}, "", "EMA")},
      {"BARSNEXT", sig(1, {}, {}, "direct")},
      {"BACKSET", sig(2, {intArg(1, 1)}, {}, "confirm")},
      {"REFX", sig(2, {intArg(1, 0, std::nullopt, true)}, {}, "direct")},
      {"XMA", sig(2, {intArg(1, 1, std::nullopt, true)}, {}, "direct")},
      {"MA", sig(2, {intArg(1, 1, std::nullopt, true)})},
      {"DATETODAY", sig(1, {intArg(0, 901219, 1341231, true, true)})},
      {"SECTOTIME", sig(1, {intArg(0, 0, 86399, true, true)})},
      {"RAND", sig(1, {intArg(0, 1, std::nullopt, true, true)})},
      {"COUNT", sig(2, {intArg(1, 1, std::nullopt, false, false, {}, true)})},
      {"HHVLLV", sig(4, {intArg(1, 0, std::nullopt, false, false, {0, 1}), intArg(2, 0), intArg(3, 0)})},
      {"FINDLOWBARS", sig(4, {intArg(1, 0), intArg(2, 1), intArg(3, 1)})},
      {"LAST", sig(3, {intArg(1, 0, std::nullopt, true), intArg(2, 0, std::nullopt, true)})},
      {"STICKLINE", sig(5, {intArg(4, -1, std::nullopt, false, false, {-1, 0, 1, 2, 3})})},
      {"DRAWICON", sig(3, {intArg(2, 1, std::nullopt, false, false, oneTo(51))})},
      {"TFILT", sig(5, {intArg(1, 101, std::nullopt, false, true), intArg(2, 0, 2359, false, true),
                        intArg(3, 101, std::nullopt, false, true), intArg(4, 0, 2359, false, true)})},
      {"REFDATE", sig(2, {intArg(1, 101, std::nullopt, false, true)})},
      {"HORCALC", sig(4, {intArg(1, 100), intArg(2, 0), intArg(3, 0)})},
      {"INSUM", sig(4, {intArg(2, 1), intArg(3, 0, std::nullopt, false, false, {0, 1, 2, 3, 4, 5})})},
      {"IVOLAT", sig(2, {intArg(0, 2, std::nullopt, true), intArg(1, 0, std::nullopt, true, false, {0, 1})})},
      {"SAR", sig(3, {intArg(0, 1)}, {realArg(1, 0, true, 100, false), realArg(2, 0, true, 100, false)})},
      {"NEWSAR", sig(2, {intArg(0, 1)}, {realArg(1, 0, true, 100, false)})},
      {"DMA", sig(2, {}, {realArg(1, 0, true, 1, true, true)})},
      {"TMA", sig(3, {}, {realArg(1, std::nullopt, false, 1, true), realArg(2, std::nullopt, false, 1, true)})},
      {"ZTPRICE", sig(2, {}, {realArg(0, 0, true, std::nullopt, false, true), realArg(1, 0, false, 1, false, true)})},
      {"COST", sig(1, {}, {realArg(0, 0, false, 100, false, true)})},
  };
  // The defaulted operator== compares every field, so any extra constraint or changed field fails,
  // not only the ones written out.
  for (const SpotCheck& c : cases) {
    SCOPED_TRACE(c.name);
    const Signature* got = Lookup(c.name);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, c.want);
  }
}

TEST(TdxCatalog, ArityOfProviderBackedNames) {
  const std::pair<std::string, int64_t> cases[] = {
      {"FINANCE", 1}, {"DIVFACTOR", 1}, {"SPLIT", 2},          {"SPLITBARS", 2},   {"COST", 1},
      {"COSTEX", 2},  {"WINNER", 1},    {"LWINNER", 2},        {"PWINNER", 2},     {"PPART", 1},
      {"BETA", 1},    {"IVOLAT", 2},    {"CALCSTOCKINDEX", 3}, {"BLOCKSETNUM", 1}, {"INSUM", 4},
  };
  // at throws std::out_of_range for a missing name, which gtest reports as a failure of this test.
  for (const auto& [name, arity] : cases) EXPECT_EQ(NativeNames().at(name), arity) << name;
}

// The dialect's view holds every built-in of the catalog except the one that only "ths" has.
TEST(TdxCatalog, HoldsEveryBuiltinButIsnull) {
  // The shared entry list is the reference: every name but ISNULL must resolve here, and ISNULL
  // must not.
  for (const catalog::Entry& entry : catalog::Entries()) {
    EXPECT_EQ(Lookup(entry.Name) != nullptr, entry.Name != "ISNULL") << entry.Name;
  }
}

}  // namespace
}  // namespace functions::tdx
