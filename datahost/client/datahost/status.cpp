/*
 * Asks a station for its markets and trading days, and probes HTTP stations for reachability.
 * Status goes through the client's ordinary dispatch; the binary reply is converted by
 * statusResponseFromDH, so both faces fill one statusResponse. Probe starts one asynchronous
 * probeStation per enabled non-TCP station. Each sends the status request straight to its address
 * with postStation, times it, and records success or failure with the client's pool.
 */
#include "datahost/client/datahost/status.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>

#include "common/text.h"
#include "datahost/protocol/request.h"

namespace datahost {

namespace {
using emptyBody = std::map<std::string, int>;
}  // namespace

statusResponse statusResponseFromDH(const dhproto::StatusResponse& status) {
  statusResponse out;
  out.Datas.reserve(status.Markets.size());
  for (const auto& m : status.Markets) out.Datas.push_back(statusEntry{m.Market, flexibleInt64{m.TradingDay}});
  return out;
}

Result<std::vector<MarketStatus>> Status(Client& client, const Context& ctx) {
  const emptyBody request;
  statusResponse reply;
  const tcpCodec codec{
      .encode = [&] { return dhproto::EncodeRequest("/dh/status", request); },
      .decode =
          [&](std::string_view body) -> Result<void> {
        reply = statusResponseFromDH(TR_TRY(dhproto::DecodeStatusResponse(body, &ctx)));
        return {};
      },
  };
  TR_TRY(client.dispatchCapability(ctx, "/dh/status", request, reply, codec));
  // An empty list or a blank market code fails the whole call, whereas a non-positive trading day
  // only drops that market. If every market is dropped, that also fails.
  if (reply.Datas.empty()) return common::Fail(std::string("station reported no markets"));
  std::vector<MarketStatus> out;
  for (const statusEntry& e : reply.Datas) {
    const std::string_view market = common::TrimSpace(e.Market);
    if (market.empty()) return common::Fail(std::string("station reported a market with no code"));
    if (e.TradingDay.Value <= 0) continue;
    out.push_back(MarketStatus{std::string(market), e.TradingDay.Value});
  }
  if (out.empty()) return common::Fail(std::string("station reported no market with a trading day"));
  // Sorting by name makes the order independent of the station's.
  std::sort(out.begin(), out.end(), [](const MarketStatus& a, const MarketStatus& b) { return a.Market < b.Market; });
  return out;
}

StationProbe probeStation(Client& client, const Context& ctx, const std::string& address) {
  const auto start = std::chrono::steady_clock::now();
  const emptyBody request;
  statusResponse reply;
  auto [state, err] = client.postStation(ctx, address, "/dh/status", request, reply);
  // Elapsed time is taken for failures too, so a failed probe still reports how long it took.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  if (err) {
    client.pool().RecordFailure(address, state, *err);
    return StationProbe{address, elapsed.count(), err->Message()};
  }
  client.pool().RecordSuccess(address, elapsed);
  return StationProbe{address, elapsed.count(), ""};
}

std::vector<StationProbe> Probe(Client& client, const Context& ctx) {
  std::vector<StationProbe> out;
  std::vector<std::future<StationProbe>> tasks;
  for (const station::Station& s : client.pool().Stations()) {
    // Disabled stations and TCP stations get no entry at all.
    if (!s.Enabled || s.Transport == station::TransportTCP) continue;
    // Entry i holds the address until task i's result replaces it, so results keep station order.
    // The address is copied into the task, while client and ctx are shared by reference.
    out.push_back(StationProbe{.Address = s.Address});
    tasks.push_back(std::async(std::launch::async, [&client, &ctx, address = s.Address] {
      return probeStation(client, ctx, address);
    }));
  }
  // Every task delivers before the call returns, so none outlives it.
  for (size_t i = 0; i < tasks.size(); ++i) out[i] = tasks[i].get();
  return out;
}

}  // namespace datahost
