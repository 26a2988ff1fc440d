// "datafeed.bars" and "formula.fetchBars".
#include <tuple>

#include "common/format.h"
#include "common/text.h"
#include "datahost/client/actions/actions.h"
#include "datahost/client/actions/calendar.h"
#include "datahost/client/actions/core.h"
#include "datahost/client/actions/market.h"
#include "datahost/client/actions/ranking.h"
#include "datahost/client/actions/reference.h"
#include "datahost/client/actions/status.h"
#include "datahost/client/datahost/bars.h"

namespace datafeedactions {

namespace {

// The query of "datafeed.bars": the station fields plus the bar query. check() refuses a blank or
// missing security with requireText's usage failure.
struct barsQuery : StationPayload {
  std::string Security;
  std::string Period;
  std::string Adjust;
  uint32_t Count = 0;
  uint64_t Before = 0;

  // Joining the station fields with the bar keys lets one decode fill both parts. The strings
  // given here are the JSON key names.
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(stationFields(),
                          std::tuple{Field("security", &barsQuery::Security), Field("period", &barsQuery::Period),
                                     Field("adjust", &barsQuery::Adjust), Field("count", &barsQuery::Count),
                                     Field("before", &barsQuery::Before)});
  }
  hostapi::Failure check() const { return hostapi::requireText(Security, "security"); }
};

// Copies the five query fields one to one into datahost::Query. The client and context come from
// whoever runs the action.
common::Result<bars::Snapshot> bars(datahost::Client& client, const common::Context& ctx, const barsQuery& q) {
  return datahost::FetchBars(client, ctx,
                             datahost::Query{.Security = q.Security,
                                             .Period = q.Period,
                                             .Adjust = q.Adjust,
                                             .Count = q.Count,
                                             .Before = q.Before});
}

// The request of "formula.fetchBars". Unlike barsQuery, it has no station payload: the station
// list is a plain field and the timeout is given in seconds.
struct FetchRequest {
  std::vector<std::string> Stations;
  std::string Security;
  std::string Period;
  std::string Adjust;
  uint32_t Count = 0;
  uint64_t Before = 0;
  int64_t TimeoutSeconds = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("stations", &FetchRequest::Stations), Field("security", &FetchRequest::Security),
                      Field("period", &FetchRequest::Period),     Field("adjust", &FetchRequest::Adjust),
                      Field("count", &FetchRequest::Count),       Field("before", &FetchRequest::Before),
                      Field("timeoutSeconds", &FetchRequest::TimeoutSeconds)};
  }
};

}  // namespace

hostapi::Response datafeedBars(hostapi::Engine& engine, const hostapi::Request& request) {
  // The handler is built on the first call and reused by every later one.
  static const hostapi::Handler handler = stationAction<barsQuery>(bars);
  return handler(engine, request);
}

namespace {

// Turns FetchBars' TextReply into a host response. The text becomes the value only when the
// failure is OK, so a failed reply carries just its code and message.
hostapi::Response fetchBars(hostapi::Engine&, const hostapi::Request& request) {
  engineapi::TextReply out = FetchBars(request.Payload);
  return hostapi::Response{.OK = out.Failure.OK(),
                           .Code = out.Failure.Code,
                           .Message = std::move(out.Failure.Message),
                           .Value = out.Failure.OK() ? std::move(out.Text) : std::string()};
}

}  // namespace

engineapi::TextReply FetchBars(std::string_view text) {
  auto usage = [](std::string message) {
    return engineapi::TextReply{{}, engineapi::Failure{engineapi::CodeUsage, std::move(message)}};
  };
  FetchRequest req;
  // Text that is empty or only whitespace is refused here with a fixed message and never reaches
  // the decoder.
  if (common::TrimSpace(text).empty()) return usage("fetch request is not valid JSON: unexpected end of JSON input");
  // Any decode error, including a body that is not a JSON object, becomes a usage failure carrying
  // the decoder's message.
  if (auto r = common::json::Decode(text, req, common::json::Policy::kLenient); !r) {
    return usage("fetch request is not valid JSON: " + r.error().Message());
  }
  if (common::TrimSpace(req.Security).empty()) return usage("security is required");
  // An empty station list builds the client from the environment. A list that cannot make a client
  // is reported as a usage failure, not a fetch failure.
  auto made = req.Stations.empty() ? datahost::Client::NewClientFromEnv() : datahost::Client::NewClient(req.Stations);
  if (!made) return usage(made.error().Message());
  std::shared_ptr<datahost::Client> client = std::move(*made);

  // The call's own deadline, with nothing added; a host's absurd limit is cut to a day.
  constexpr int64_t kDaySeconds = 86'400;
  // Examples: 0 or a negative value gives 30 s, 45 stays 45, and 100000 is cut to 86400.
  const int64_t seconds = req.TimeoutSeconds <= 0 ? 30 : std::min(req.TimeoutSeconds, kDaySeconds);
  auto [ctx, release] = common::Context::WithTimeout(common::Context::Background(), std::chrono::seconds(seconds));
  auto snapshot = datahost::FetchBars(*client, ctx,
                                      datahost::Query{.Security = req.Security,
                                                      .Period = req.Period,
                                                      .Adjust = req.Adjust,
                                                      .Count = req.Count,
                                                      .Before = req.Before});
  // release is called whether or not the fetch succeeded, before the client is closed.
  release();
  // No TCP session or reader thread outlives the call.
  (void)client->Close();
  if (!snapshot) {
    // Every fetch error maps to the execute code, whatever its cause.
    return engineapi::TextReply{{}, engineapi::Failure{engineapi::CodeExecute, snapshot.error().Message()}};
  }
  return engineapi::marshal(*snapshot);
}

// The names are the actions' keys. The handlers made by the ...Action() factories are built once
// here, while plain functions are registered as they are.
void registerDatafeedActions(hostapi::Registry& registry) {
  registry.registerAction("datafeed.bars", datafeedBars);
  registry.registerAction("datafeed.quote", datafeedQuote);
  registry.registerAction("datafeed.minute", datafeedMinute);
  registry.registerAction("datafeed.trades", tradesAction());
  registry.registerAction("datafeed.auction", auctionAction());
  registry.registerAction("datafeed.priceDistribution", priceDistributionAction());
  registry.registerAction("datafeed.capitalFlow", capitalFlowAction());

  registry.registerAction("datafeed.snapshotColumns", snapshotColumnsAction());
  registry.registerAction("datafeed.rankColumns", rankColumnsAction());
  registry.registerAction("datafeed.rank", rankAction());
  registry.registerAction("datafeed.capitalGame", capitalGameAction());
  registry.registerAction("datafeed.replay", replayAction());
  registry.registerAction("datafeed.rangeRank", rangeRankAction());
  registry.registerAction("datafeed.blockData", blockDataAction());
  registry.registerAction("datafeed.capitalFlowTop", capitalFlowTopAction());
  registry.registerAction("datafeed.indexOverview", indexOverviewAction());
  registry.registerAction("datafeed.realData", realDataAction());
  registry.registerAction("formula.fetchBars", fetchBars);
  registry.registerAction("datafeed.tradingDay", datafeedTradingDay);
  registry.registerAction("datafeed.tradingTime", datafeedTradingTime);
  registry.registerAction("datafeed.clock", datafeedClock);
  registry.registerAction("datafeed.status", datafeedStatus);
  registry.registerAction("datafeed.stations", datafeedStations);
  registry.registerAction("datafeed.probe", datafeedProbe);
  registry.registerAction("datafeed.members", datafeedMembers);
  registry.registerAction("datafeed.classify", datafeedClassify);
  registry.registerAction("datafeed.dividends", datafeedDividends);
  registry.registerAction("datafeed.shareChange", datafeedShareChange);
  registry.registerAction("datafeed.search", datafeedSearch);
  registry.registerAction("datafeed.calendar", datafeedCalendar);
}

}  // namespace datafeedactions
