/*
 * Serves the actions that talk about the stations themselves, using a client that datahostClient
 * looks up from the engine for the requested station list. withClient decodes an optional payload,
 * fetches that client, runs its callback under a deadline and releases it. Stations and probe go
 * through withClient; status goes through stationAction with an optional payload. The client is
 * reused across calls on one engine, so stations reports the pool as earlier probes left it.
 */
#include "datahost/client/actions/status.h"

#include "common/format.h"
#include "datahost/client/actions/core.h"
#include "datahost/client/datahost/status.h"

namespace datafeedactions {

namespace {

struct stationPayload : StationPayload {
  static constexpr auto JsonFields() { return stationFields(); }
};

// withClient: decode the optional payload, take the cached client, set the deadline, run.
template <class Run>
hostapi::Response withClient(hostapi::Engine& engine, const hostapi::Request& request, Run run) {
  stationPayload p;
  // The payload may be empty, so a request with no body, such as the façade's direct probe call,
  // decodes to the defaults.
  if (auto f = hostapi::decodeOptional(request.Payload, p); !f.OK()) return f.ToResponse();
  auto [client, opened] = datahostClient(engine, p.Stations);
  if (!opened.OK()) return opened.ToResponse();
  auto [ctx, release] = datafeedContext(p.TimeoutMs);
  // client is dereferenced only after opened reports OK.
  hostapi::Response out = run(*client, ctx);
  release();
  return out;
}

}  // namespace

hostapi::Response datafeedStatus(hostapi::Engine& engine, const hostapi::Request& request) {
  return stationAction<stationPayload>(
      [](datahost::Client& client, const common::Context& ctx, const stationPayload&) {
        return datahost::Status(client, ctx);
      },
      PayloadRule::kOptional)(engine, request);
}

hostapi::Response datafeedStations(hostapi::Engine& engine, const hostapi::Request& request) {
  // Contacts no station: the pool as earlier calls through this cached client left it.
  return withClient(engine, request,
                    [](datahost::Client& client, const common::Context&) { return hostapi::marshal(client.Stations()); });
}

hostapi::Response datafeedProbe(hostapi::Engine& engine, const hostapi::Request& request) {
  return withClient(engine, request, [](datahost::Client& client, const common::Context& ctx) {
    std::vector<datahost::StationProbe> probes = datahost::Probe(client, ctx);
    // One station answering without an error text is enough for the whole probe list, failures
    // included, to be returned.
    for (const auto& p : probes) {
      if (p.Error.empty()) return hostapi::marshal(probes);
    }
    // Also reached when the probe list is empty, which gives the count 0.
    return hostapi::Failure{hostapi::CodeUpstream, common::Sprintf("全部 %d 个站点都不可达", probes.size())}
        .ToResponse();
  });
}

}  // namespace datafeedactions
