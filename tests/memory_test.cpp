// toolrelay under a memory limit: a frame that needs more memory than the process may have is
// answered with code 1, and the process goes on serving with its programs intact.
#include <gtest/gtest.h>

#include "tests/relay.h"

namespace e2e {
namespace {

constexpr uint64_t kLimit = uint64_t{256} << 20;

TEST(MemoryLimitTest, ExhaustedFramesAreAnsweredAndServingGoesOn) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";

  // Three million terms: the syntax tree alone needs several times the limit.
  std::string huge = "X:C";
  huge.reserve(6'000'010);
  for (int i = 1; i < 3'000'000; ++i) huge += "+C";
  huge += ";";
  // Market data whose text alone is a tenth of the limit; reading it needs several times more.
  std::string bars = "[";
  for (int i = 0; bars.size() < (kLimit / 10); ++i) {
    if (i > 0) bars += ",";
    bars += R"({"time":)" + std::to_string(1700000000 + i * 60) +
            R"(,"open":10.25,"high":11.5,"low":9.75,"close":10.5,"volume":123456,"amount":1296288})";
  }
  bars += "]";
  const std::string few = R"([{"time":1,"open":1,"high":2,"low":1,"close":2,"volume":1,"amount":2}])";

  const std::vector<Reply> replies = Serve(
      {
          Compile("tdx", "X:C+1;"),
          Compile("tdx", huge),
          Execute(1, bars),
          Execute(1, few),
          Frame{.Fn = "formula.version"},
      },
      {}, kLimit);

  EXPECT_EQ(replies[0].Code, 0);
  EXPECT_EQ(replies[0].Handle, 1);
  for (size_t i : {1, 2}) {
    EXPECT_EQ(replies[i].ID, i + 1);
    EXPECT_FALSE(replies[i].OK);
    EXPECT_EQ(replies[i].Code, 1) << replies[i].Message;
    EXPECT_FALSE(replies[i].Message.empty());
  }
  EXPECT_EQ(replies[3].Code, 0) << replies[3].Message;
  const ResultValue v = ParseResult(replies[3]);
  EXPECT_EQ(v.Values.at("X").Values, std::vector<double>{3});
  EXPECT_EQ(replies[4].Value, "1.1.1");
}

}  // namespace
}  // namespace e2e
