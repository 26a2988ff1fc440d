#include "datahost/protocol/snapshot.h"

#include <gtest/gtest.h>

#include "datahost/protocol/testbytes.h"

namespace dhproto {
namespace {

using testing::Err;
using testing::H;

TEST(SnapshotTest, Fields) {
  EXPECT_EQ(*DecodeSnapshotResponse(""), Snapshot{});

  // Every listed field with its own value: 1-7, status 12, scale 14, limits 32 and 33,
  // previous close 34, counts 66 and 67; unlisted field 8 and a listed number in fixed32 form
  // are skipped.
  auto s = DecodeSnapshotResponse(
      H("08 01 10 02 18 03 20 04 28 05 30 06 38 07 60 08 70 02 800209 88020a 90020b 90040c 98040d 40 63 1d 00000000"));
  ASSERT_TRUE(s) << Err(s);
  Snapshot want{1, 2, 3, 4, 5, 6, 7, 8, 2, true, 9, 10, 11, 12, true, 13, true};
  EXPECT_EQ(*s, want);

  s = DecodeSnapshotResponse(H("70 02 18 d2 09"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Scale, 2u);
  EXPECT_EQ(s->Now, 1234);
  EXPECT_TRUE(s->HasScale);

  // Zero counts still count as present; a missing precision is told from an explicit 0.
  s = DecodeSnapshotResponse(H("90 04 00 70 00"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->HasUpAll);
  EXPECT_FALSE(s->HasDownAll);
  EXPECT_TRUE(s->HasScale);
  EXPECT_FALSE(DecodeSnapshotResponse(H("18 01"))->HasScale);
}

TEST(SnapshotTest, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {H("18"), "snapshot field 3: protobuf buffer ended mid-field"},
      {H("18 80"), "snapshot field 3: protobuf buffer ended mid-field"},
      {H("7a 04 00"), "snapshot field 15: protobuf buffer ended mid-field"},
      {H("08 01 80"), "protobuf buffer ended mid-field"},
      {H("00"), "field number 0 is invalid"},
      {H("08 ffffffffffffffffffff01"), "snapshot field 1: varint overflows uint64"},
      {H("08 80b8ff90fdce39"), "snapshot time 253402300800000 lies past the year 9999"},
  };
  for (const auto& [body, err] : cases) EXPECT_EQ(Err(DecodeSnapshotResponse(body)), err) << err;
}

}  // namespace
}  // namespace dhproto
