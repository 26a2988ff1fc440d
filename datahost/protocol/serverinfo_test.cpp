#include "datahost/protocol/serverinfo.h"

#include <gtest/gtest.h>

#include "datahost/protocol/testbytes.h"
#include "datahost/protocol/wire.h"

namespace dhproto {
namespace {

using testing::Err;
using testing::H;
using testing::N;

TEST(ServerInfoTest, Fields) {
  EXPECT_EQ(*DecodeServerInfoResponse(""), ServerInfo{});

  // Version 3, time stamp 1700000000000 ms, unlisted field 3, two markets in order.
  const std::string body =
      H("08 03 10 80d095ffbc31 18 05") + N("22", H("0a 02 7368 10 e6add309")) + N("22", H("0a 02 737a 28 01"));
  auto info = DecodeServerInfoResponse(body);
  ASSERT_TRUE(info) << Err(info);
  EXPECT_EQ(*info, (ServerInfo{3, 1700000000000, {{"sh", 20240102}, {"sz", 0}}}));
}

TEST(ServerInfoTest, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {H("10 80"), "server info field 2: protobuf buffer ended mid-field"},
      {H("1d 00"), "server info field 3: protobuf buffer ended mid-field"},
      {H("22 05 0a"), "server info field 4: protobuf buffer ended mid-field"},
      // A market day's own errors are not wrapped.
      {N("22", H("80")), "protobuf buffer ended mid-field"},
      {N("22", H("0a 05 73")), "protobuf buffer ended mid-field"},
  };
  for (const auto& [body, err] : cases) EXPECT_EQ(Err(DecodeServerInfoResponse(body)), err) << err;
  // The time stamp is handed over as sent, whatever its size: the station clock holds it to
  // its own bounds on both faces.
  for (uint64_t stamp : {uint64_t{253402300800000}, uint64_t{1} << 63, ~uint64_t{0}}) {
    std::string body;
    AppendUint(body, 2, stamp);
    auto info = DecodeServerInfoResponse(body);
    ASSERT_TRUE(info) << Err(info);
    EXPECT_EQ(info->Timestamp, stamp);
  }
}

TEST(StatusTest, Markets) {
  EXPECT_EQ(*DecodeStatusResponse(""), StatusResponse{});
  // The second market has no trading day: it is kept with 0; a negative day is read signed.
  auto s = DecodeStatusResponse(N("0a", H("0a 02 7368 10 e6add309")) + H("10 01") + N("0a", H("0a 02 737a")) +
                                N("0a", H("10 ffffffffffffffffff01 1d 00000000")));
  ASSERT_TRUE(s) << Err(s);
  EXPECT_EQ(*s, (StatusResponse{{{"sh", 20240102}, {"sz", 0}, {"", -1}}}));

  const std::pair<std::string, std::string> cases[] = {
      {N("0a", H("0a 05 73")), "market status field 1: protobuf buffer ended mid-field"},
      {N("0a", H("10")), "market status field 2: protobuf buffer ended mid-field"},
      {N("0a", H("1d 00")), "market status field 3: protobuf buffer ended mid-field"},
      {N("0a", H("80")), "protobuf buffer ended mid-field"},
      {H("0a 03 10"), "protobuf buffer ended mid-field"},
  };
  for (const auto& [body, err] : cases) EXPECT_EQ(Err(DecodeStatusResponse(body)), err) << err;
}

}  // namespace
}  // namespace dhproto
