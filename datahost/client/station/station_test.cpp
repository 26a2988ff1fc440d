/*
 * Tests how station addresses are normalized, how user information is removed from quoted
 * addresses, and how a Pool orders its stations and tracks their state. The NormalizeAddress table
 * checks each accepted form for its address and transport, and checks each refused form for its
 * exact message. The Pool tests go through success, failure, the caller's own cancellation or
 * deadline, disabling and unknown addresses. Each Pool test starts from enabledPool, which enables
 * every station.
 */
#include "datahost/client/station/station.h"

#include <gtest/gtest.h>

#include "common/context.h"
#include "common/format.h"
#include "datahost/client/station/url.h"

namespace station {
namespace {

TEST(NormalizeAddressTest, Table) {
  struct Row {
    std::string in, address, transport, err;
  };
  const Row rows[] = {
      {"  http://a:1  ", "http://a:1", "http", ""},
      {"HTTPS://A:1/x", "HTTPS://A:1/x", "https", ""},
      {"tcp://h:7709", "tcp://h:7709", "tcp", ""},
      {"10.0.0.1:7709", "tcp://10.0.0.1:7709", "tcp", ""},
      {"ftp://h:21", "", "", R"(unsupported station transport "ftp")"},
      {"http://u:pw@h:1", "", "", "station address must not carry credentials"},
      {"   ", "", "", "station address is required"},
      {"://h", "", "", R"(parse station address "://h": parse "://h": missing protocol scheme)"},
      // A parse failure quotes the address without its user information.
      {"http://u:pw@h:x1", "", "", R"(parse station address "http://h:x1": parse "http://h:x1": invalid port ":x1" after host)"},
  };
  for (const Row& row : rows) {
    auto got = NormalizeAddress(row.in);
    if (row.err.empty()) {
      ASSERT_TRUE(got) << row.in << ": " << got.error().Message();
      EXPECT_EQ(got->first, row.address);
      EXPECT_EQ(got->second, row.transport);
    } else {
      ASSERT_FALSE(got) << row.in;
      EXPECT_EQ(got.error().Message(), row.err);
      // Every failing row is also checked for the password "pw", so no message in this table
      // quotes credentials.
      EXPECT_EQ(got.error().Message().find("pw"), std::string::npos);
    }
  }
}

TEST(StripUserInfoTest, Table) {
  // Only the last "@" inside the authority counts, so the "@" in the path "/p@q" stays.
  EXPECT_EQ(StripUserInfo("http://u:pw@h:1/p@q"), "http://h:1/p@q");
  // Without a scheme, an "@" before the first "/" still marks user information.
  EXPECT_EQ(StripUserInfo("u:pw@h:1"), "h:1");
  EXPECT_EQ(StripUserInfo("http://h:1"), "http://h:1");
}

std::vector<std::string> addresses(const std::vector<Station>& stations) {
  std::vector<std::string> out;
  for (const Station& s : stations) out.push_back(s.Address);
  return out;
}

std::unique_ptr<Pool> enabledPool(const std::vector<std::string>& addrs) {
  std::vector<Station> stations;
  // The third argument is true only for the first address. The dereference expects NewStation to
  // accept every address given here.
  for (const std::string& a : addrs) stations.push_back(*NewStation(a, a, stations.empty()));
  auto pool = std::make_unique<Pool>(stations);
  // Each address is enabled, because disabled stations drop out of Order, as
  // DisablingAndUnknownAddresses shows. Enabled stations begin in StateStandby.
  for (const std::string& a : addrs) EXPECT_TRUE(pool->SetEnabled(a, true));
  return pool;
}

TEST(PoolTest, OrderFollowsSuccessAndFailure) {
  const std::string a = "http://a:1", b = "http://b:1", c = "http://c:1";
  auto owned = enabledPool({a, b, c});
  Pool& pool = *owned;
  EXPECT_EQ(addresses(pool.Order()), (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(pool.Stations()[0].State, StateStandby);

  // A success moves c to the front, leaving a and b in their order, and makes c the active
  // station, connected and measured.
  pool.RecordSuccess(c, std::chrono::milliseconds(3));
  EXPECT_EQ(addresses(pool.Order()), (std::vector<std::string>{c, a, b}));
  auto [active, ok] = pool.Active();
  ASSERT_TRUE(ok);
  EXPECT_EQ(active.Address, c);
  EXPECT_EQ(active.State, StateConnected);
  EXPECT_TRUE(active.Measured);

  // This failure sends c to the back, clears the active station, keeps the given state and counts
  // one failure.
  pool.RecordFailure(c, StateInvalidResponse, common::Error("bad"));
  EXPECT_EQ(addresses(pool.Order()), (std::vector<std::string>{a, b, c}));
  EXPECT_FALSE(pool.Active().second);
  EXPECT_EQ(pool.Stations()[2].State, StateInvalidResponse);
  EXPECT_EQ(pool.Stations()[2].Failures, 1);
}

TEST(PoolTest, CallersOwnEndRecordsNothing) {
  const std::string a = "http://a:1";
  auto owned = enabledPool({a});
  Pool& pool = *owned;
  pool.RecordSuccess(a, std::chrono::milliseconds(1));
  // Errors that wrap ErrCanceled or ErrDeadlineExceeded end on the caller's side. The station
  // keeps StateConnected, gains no failure and stays active.
  pool.RecordFailure(a, StateUnavailable, common::Errorf("post: %w", common::ErrCanceled));
  pool.RecordFailure(a, StateUnavailable, common::Errorf("post: %w", common::ErrDeadlineExceeded));
  const Station s = pool.Stations()[0];
  EXPECT_EQ(s.State, StateConnected);
  EXPECT_EQ(s.Failures, 0);
  EXPECT_TRUE(pool.Active().second);
}

TEST(PoolTest, DisablingAndUnknownAddresses) {
  const std::string a = "http://a:1", b = "http://b:1";
  auto owned = enabledPool({a, b});
  Pool& pool = *owned;
  pool.RecordSuccess(b, std::chrono::milliseconds(1));
  // Disabling the active station leaves no station active and sets its state to StateDisabled.
  ASSERT_TRUE(pool.SetEnabled(b, false));
  EXPECT_FALSE(pool.Active().second);
  EXPECT_EQ(pool.Stations()[1].State, StateDisabled);
  ASSERT_TRUE(pool.SetEnabled(a, false));
  EXPECT_TRUE(pool.Order().empty());
  // Enabling keeps a state other than "disabled".
  pool.RecordFailure(a, StateUnavailable, common::Error("down"));
  ASSERT_TRUE(pool.SetEnabled(a, true));
  EXPECT_EQ(pool.Stations()[0].State, StateUnavailable);

  // An unknown address is refused by SetEnabled with a message that names it, and it is never
  // added to the pool.
  auto r = pool.SetEnabled("http://zz:1", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "station http://zz:1 is not configured");
  pool.RecordSuccess("http://zz:1", std::chrono::milliseconds(1));  // ignored
  EXPECT_EQ(pool.Stations().size(), 2u);
}

}  // namespace
}  // namespace station
