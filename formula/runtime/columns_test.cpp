#include "formula/runtime/columns.h"

#include <gtest/gtest.h>

#include <thread>

namespace runtime {
namespace {

// A column released by its last owner serves the next request without a fresh allocation.
// The pool is per thread: the test runs on a thread of its own so that columns left by earlier
// tests on the main thread cannot fill it.
void releasedStorageIsReused() {
  value::FloatSeries first = takeColumn(1000);
  const double* storage = first.Values.data();
  {
    auto shared = shareColumn(std::move(first));
    EXPECT_EQ(shared->Values.size(), 1000u);
  }
  value::FloatSeries again = takeColumn(1000);
  EXPECT_EQ(again.Values.data(), storage);
  EXPECT_EQ(again.Valid.size(), 1000u);
  giveColumn(std::move(again));
  // A longer request than any kept column gets storage of its own.
  value::FloatSeries longer = takeColumn(5000);
  EXPECT_NE(longer.Values.data(), storage);
  EXPECT_EQ(longer.Values.size(), 5000u);
}

TEST(Columns, ReleasedStorageIsReused) { std::thread(releasedStorageIsReused).join(); }

}  // namespace
}  // namespace runtime
