/*
 * Tests the "rd" decoder on bodies built from hex bytes and nested tagged fields. Groups checks a
 * full decode, including every bar field and the reset of the reused group record between groups.
 * Errors maps malformed bodies to their exact error texts.
 */
#include "datahost/protocol/realdata.h"

#include <gtest/gtest.h>

#include <string>

#include "datahost/protocol/testbytes.h"

namespace dhproto {
namespace {

using testing::Err;
using testing::H;
using testing::kSec;
using testing::N;

TEST(RealDataTest, Groups) {
  // An empty body has no fields and so yields no groups.
  EXPECT_TRUE(DecodeRealDataResponse("", nullptr, RealDataBudget(24 * 60))->empty());

  // Every bar field (an open past 32 bits keeps its low bits, money is signed), an unlisted
  // field 9; a group without bars needs no precision.
  const std::string bar =
      H("08 80d095ffbc31 10 8580808010 18 03 20 04 28 05 30 06 38 ffffffffffffffffff01 40 08 48 01");
  // The second bar carries only time 1; the trailing 10 01 is a top-level field 2, which the walk
  // ignores.
  auto groups = DecodeRealDataResponse(N("0a", N("0a", kSec) + N("12", bar) + N("12", H("08 01")) + H("18 02")) +
                                       N("0a", N("0a", H("73 7a"))) + H("10 01"),
                                       nullptr, RealDataBudget(24 * 60));
  ASSERT_TRUE(groups) << Err(groups);
  ASSERT_EQ(groups->size(), 2u);
  const RealDataSecurity& g = (*groups)[0];
  EXPECT_EQ(g.Security, "sh600000");
  EXPECT_EQ(g.Scale, 2u);
  EXPECT_TRUE(g.HasScale);
  ASSERT_EQ(g.Bars.size(), 2u);
  EXPECT_EQ(g.Bars[0], (RealDataBar{1700000000000, 5, 3, 4, 5, 6, -1, 8}));
  // Scale and HasScale are back at 0 and false here, although the first group set them to 2 and
  // true.
  EXPECT_EQ((*groups)[1], (RealDataSecurity{"sz", {}, 0, false}));
}

TEST(RealDataTest, Errors) {
  // A bar holding only time 1, shared by the cases.
  const std::string bar = N("12", H("08 01"));
  // The last two cases cut the input short: a lone tag byte 08, and an outer field whose length
  // byte claims two bytes when only one follows.
  const std::pair<std::string, std::string> cases[] = {
      {N("0a", N("0a", kSec) + bar + bar),
       "real data sh600000 carries 2 rows but no price precision; refusing to assume 0"},
      {N("0a", N("0a", kSec) + bar + H("18 09")), "real data sh600000 reports an implausible price precision 9"},
      // The missing security is reported before any precision test.
      {N("0a", bar + bar), "real-data group carries no security"},
      {N("0a", N("0a", "") + bar), "real-data group carries no security"},
      {N("0a", N("0a", std::string(33, 'a'))), "security code is 33 bytes long; the column layout is probably wrong"},
      {N("0a", N("0a", "s\nh")), "security code \"s\\nh\" is not printable ASCII; the column layout is probably wrong"},
      {N("0a", N("0a", kSec) + N("12", N("12", H("01"))) + H("18 02")),
       "real-data bar field 2: unsupported protobuf wire type: 2"},
      {N("0a", N("0a", kSec) + N("12", H("08 80b8ff90fdce39")) + H("18 02")),
       "real-data bar time 253402300800000 lies past the year 9999"},
      {N("0a", N("0a", kSec) + N("12", H("08"))), "protobuf buffer ended mid-field"},
      {H("0a 02 0a"), "protobuf buffer ended mid-field"},
  };
  // Each case gets a fresh budget built from 24 * 60.
  for (const auto& [body, err] : cases) EXPECT_EQ(Err(DecodeRealDataResponse(body, nullptr, RealDataBudget(24 * 60))), err) << err;
}

}  // namespace
}  // namespace dhproto
