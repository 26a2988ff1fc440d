// The exdatafeed façade: market-data and research actions under one name space, a stub for the
// route that does not exist yet, and one probe over all routes.
#include <tuple>

#include "common/json_writer.h"
#include "research/actions/actions.h"

namespace researchactions {

using hostapi::Engine;
using hostapi::Request;
using hostapi::Response;

namespace {

constexpr std::string_view kQuantResearch =
    "量化研究（quantresearch）这一路尚未落地：它依赖的 OSS 与 ORM 数据服务尚未就绪，排期在四路的最后。"
    "本动作显式失败，绝不返回伪零——调用方分不清「没有数据」和「这一路还不存在」";

struct routeReport {
  std::string route;
  bool reachable = false;
  int code = 0;
  std::string message;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("route", &routeReport::route), Field("reachable", &routeReport::reachable),
                      Field("code", &routeReport::code),
                      Field("message", &routeReport::message, common::json::kOmitEmpty)};
  }
};

// A payload that takes no keys at all.
struct noFields {
  static constexpr auto JsonFields() { return std::tuple{}; }
};

routeReport route(std::string name, const Response& reply) {
  if (reply.OK) return routeReport{std::move(name), true, hostapi::CodeOK, ""};
  return routeReport{std::move(name), false, reply.Code, reply.Message};
}

Response quantResearch(Engine&, const Request&) {
  return hostapi::Failure{hostapi::CodeUnsupported, std::string(kQuantResearch)}.ToResponse();
}

}  // namespace

void registerExdatafeedActions(hostapi::Registry& registry, const DatafeedHandlers& datafeed) {
  registry.registerAction("exdatafeed.quote", datafeed.quote);
  registry.registerAction("exdatafeed.bars", datafeed.bars);
  registry.registerAction("exdatafeed.minute", datafeed.minute);
  registry.registerAction("exdatafeed.quantresearch", quantResearch);
  registry.registerAction("exdatafeed.websearch", websearchSearch);
  registry.registerAction("exdatafeed.aiqueryTables", aiQueryTables);
  registry.registerAction("exdatafeed.aiquerySql", aiQuerySQL);
  registry.registerAction("exdatafeed.aiqueryEmbed", aiQueryEmbed);
  registry.registerAction("exdatafeed.probe", [datafeedProbe = datafeed.probe](Engine& engine, const Request& request) {
    noFields none;
    if (auto f = hostapi::decodeOptional(request.Payload, none); !f.OK()) return f.ToResponse();
    // Each probe gets an empty request, so each uses its own defaults and time limit.
    const Request empty;
    std::vector<routeReport> reports;
    reports.push_back(route("datafeed", datafeedProbe(engine, empty)));
    reports.push_back(routeReport{"quantresearch", false, hostapi::CodeUnsupported, std::string(kQuantResearch)});
    reports.push_back(route("websearch", websearchProbe(engine, empty)));
    reports.push_back(route("aiquery", aiQueryProbe(engine, empty)));
    return hostapi::marshal(reports, {.inString = request.ValueInString}, [](const common::Error&) { return Response{}; });
  });
}

}  // namespace researchactions
