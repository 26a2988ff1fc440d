/*
 * Checks RAND in four ways: through an injected source that records the bounds it is asked for,
 * against a table of failing inputs and sources, with the secure source on a six-sided range, and
 * through cryptoIntn at its extremes.
 */
#include "formula/runtime/random.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/format.h"
#include "formula/runtime/runtime_testing.h"

namespace runtime {
namespace {

using testing::Dump;
using testing::kAbsent;
using testing::S;

using testing::kTwo63;

TEST(Rand, InjectedSourceDrawsOncePerPresentBound) {
  std::vector<int64_t> asked;
  ExecutionContext execution;
  execution.RandomIntn = [&](int64_t bound) -> common::Result<int64_t> {
    asked.push_back(bound);
    // Returning bound − 1 makes each bar come back as its own bound, since RAND adds one.
    return bound - 1;
  };
  auto got = randomIntegers(S({6, kAbsent, 1, 100}), execution);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Dump(*got), Dump({6, kAbsent, 1, 100}));
  // The absent bar is never passed to the source.
  EXPECT_EQ(asked, (std::vector<int64_t>{6, 1, 100}));
}

TEST(Rand, Errors) {
  const common::Error sourceDown("entropy exhausted");
  struct Row {
    value::FloatSeries bounds;
    std::function<common::Result<int64_t>(int64_t)> source;
    const char* text;
  };
  const auto zero = [](int64_t) -> common::Result<int64_t> { return 0; };
  // Bars are checked in order, so the first bad bar is named: 0 at bar 1 after 3 passes, 2.5 at
  // bar 1 after the absent bar 0 is skipped, and 2^63 as the first value past int64_t; a source
  // returning its bound or −1 fails at bar 0 before bar 1 draws.
  const Row rows[] = {
      {S({3, 0}), zero, "RAND bound at bar 1 must be a positive integer"},
      {S({-3}), zero, "RAND bound at bar 0 must be a positive integer"},
      {S({kAbsent, 2.5}), zero, "RAND bound at bar 1 must be a positive integer"},
      {S({kTwo63}), zero, "RAND bound at bar 0 must be a positive integer"},
      {S({4, 4}), [](int64_t b) -> common::Result<int64_t> { return b; },
       "RAND source returned 4 outside [0,4) at bar 0"},
      {S({4, 4}), [](int64_t) -> common::Result<int64_t> { return -1; },
       "RAND source returned -1 outside [0,4) at bar 0"},
      {S({kAbsent, 4}), [&](int64_t) -> common::Result<int64_t> { return common::Fail(sourceDown); },
       "RAND source at bar 1: entropy exhausted"},
  };
  for (const Row& r : rows) {
    ExecutionContext execution;
    execution.RandomIntn = r.source;
    auto got = randomIntegers(r.bounds, execution);
    ASSERT_FALSE(got.has_value()) << r.text;
    EXPECT_EQ(got.error().Message(), r.text);
  }
  ExecutionContext execution;
  execution.RandomIntn = [&](int64_t) -> common::Result<int64_t> { return common::Fail(sourceDown); };
  // The source's error stays reachable through the wrapping, so common::Is still matches it.
  EXPECT_TRUE(common::Is(randomIntegers(S({2}), execution).error(), sourceDown));
}

TEST(Rand, SecureSourceStaysInBounds) {
  const ExecutionContext execution;  // no injected source
  // A thousand bars of bound 6, all drawn from cryptoIntn, must each hold a whole number from 1 to
  // 6.
  auto got = randomIntegers(value::Constant(1000, 6), execution);
  ASSERT_TRUE(got.has_value());
  std::vector<int> seen(7, 0);
  for (size_t i = 0; i < 1000; ++i) {
    const double v = got->Values[i];
    ASSERT_EQ(got->Valid[i], 1);
    ASSERT_TRUE(v >= 1 && v <= 6 && v == static_cast<int>(v)) << v;
    ++seen[static_cast<int>(v)];
  }
  for (int face = 1; face <= 6; ++face) EXPECT_GT(seen[face], 0) << face;  // p(miss) ~ 1e-79
}

TEST(CryptoIntn, Bounds) {
  // A bound of 1 leaves only 0.
  EXPECT_EQ(cryptoIntn(1).value(), 0);
  for (int k = 0; k < 200; ++k) {
    const int64_t big = cryptoIntn(INT64_MAX).value();
    EXPECT_GE(big, 0);
    const int64_t odd = cryptoIntn((int64_t{1} << 62) + 1).value();  // about half the draws are refused
    EXPECT_GE(odd, 0);
    EXPECT_LE(odd, int64_t{1} << 62);
  }
  EXPECT_FALSE(cryptoIntn(0).has_value());
  EXPECT_FALSE(cryptoIntn(-5).has_value());
}

}  // namespace
}  // namespace runtime
