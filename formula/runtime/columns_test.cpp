#include "formula/runtime/columns.h"

#include <gtest/gtest.h>

namespace runtime {
namespace {

// A column released by its last owner serves the next request without a fresh allocation.
TEST(Columns, ReleasedStorageIsReused) {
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

}  // namespace
}  // namespace runtime
