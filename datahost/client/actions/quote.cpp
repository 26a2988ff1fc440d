// "datafeed.quote", "datafeed.minute" and the intraday-detail actions.
#include <optional>
#include <tuple>

#include "datahost/client/actions/core.h"
#include "datahost/client/actions/market.h"
#include "datahost/client/datahost/detail.h"
#include "datahost/client/datahost/minute.h"
#include "datahost/client/datahost/query.h"
#include "datahost/client/datahost/quote.h"

namespace datafeedactions {

namespace {

// The payload of the single-security actions (quote, auction, price distribution); check refuses a
// blank security with code 2 before any client is taken.
struct securityQuery : StationPayload {
  std::string Security;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(stationFields(), std::tuple{Field("security", &securityQuery::Security)});
  }
  hostapi::Failure check() const { return hostapi::requireText(Security, "security"); }
};

struct minuteQuery : StationPayload {
  std::string Security;
  // Days is handed to the minute and capital-flow queries as it stands; 0 is passed on unchanged.
  uint32_t Days = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(stationFields(),
                          std::tuple{Field("security", &minuteQuery::Security), Field("days", &minuteQuery::Days)});
  }
  hostapi::Failure check() const { return hostapi::requireText(Security, "security"); }
};

struct tradesQuery : StationPayload {
  std::string Security;
  uint32_t Count = 0;
  std::string End;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple_cat(stationFields(), std::tuple{Field("security", &tradesQuery::Security),
                                                      Field("count", &tradesQuery::Count),
                                                      Field("end", &tradesQuery::End)});
  }
  hostapi::Failure check() const {
    hostapi::Failure f = hostapi::requireText(Security, "security");
    if (!f.OK()) return f;
    // Zero is refused with code 2 instead of being given a default, for the reason its message
    // states.
    if (Count == 0) {
      return hostapi::Failure{hostapi::CodeUsage, "trades 的 count 必填：0 在上游的含义是「不限条数」，本层不给默认"};
    }
    return {};
  }
};

// Built once at namespace scope; datafeedQuote only forwards to it, so every quote call goes
// through this one handler.
const hostapi::Handler quoteHandler =
    stationAction<securityQuery>([](datahost::Client& client, const common::Context& ctx, const securityQuery& q)
                                     -> common::Result<quote::Snapshot> {
      // The cached client outlives the call; the source only borrows it.
      const datahost::QuoteSource source =
          TR_TRY(datahost::QuoteSource::New(&client));
      return source.Quote(ctx, quote::Query{q.Security});
    });

// Taking a ValueText makes callAndWrite treat this as an operation that writes its value as it
// converts the station's reply, so the minute value can come as pieces when the request asks for
// the string form.
const hostapi::Handler minuteHandler = stationAction<minuteQuery>(
    [](datahost::Client& client, const common::Context& ctx, const minuteQuery& q,
       datahost::ValueText& out) -> common::Result<void> {
      const datahost::MinuteSource source = TR_TRY(datahost::MinuteSource::New(&client));
      return source.Minute(ctx, minute::Query{q.Security, q.Days}, out);
    });

}  // namespace

hostapi::Response datafeedQuote(hostapi::Engine& engine, const hostapi::Request& request) {
  return quoteHandler(engine, request);
}

hostapi::Response datafeedMinute(hostapi::Engine& engine, const hostapi::Request& request) {
  return minuteHandler(engine, request);
}

hostapi::Handler tradesAction() {
  return stationAction<tradesQuery>([](datahost::Client& client, const common::Context& ctx,
                                       const tradesQuery& q) -> common::Result<trades::Snapshot> {
    std::optional<uint64_t> end;
    if (!q.End.empty()) {
      // Read only now, so that an unusable station list is reported first.
      auto [at, failure] = parseInstant(q.End, "end");
      // The parse failure is wrapped as a query error so classifyDatafeed reports it as code 2,
      // not as an upstream failure.
      if (!failure.OK()) return common::Fail(datahost::queryError(common::Error(failure.Message)));
      // parseInstant refuses instants before 1970, so the milliseconds are never negative and the
      // cast to unsigned keeps the value.
      end = static_cast<uint64_t>(at.UnixMilli());
    }
    return datahost::Trades(client, ctx, trades::Query{q.Security, end, q.Count});
  });
}

hostapi::Handler auctionAction() {
  return stationAction<securityQuery>(
      [](datahost::Client& client, const common::Context& ctx, const securityQuery& q) {
        return datahost::Auction(client, ctx, auction::Query{q.Security});
      });
}

hostapi::Handler priceDistributionAction() {
  return stationAction<securityQuery>(
      [](datahost::Client& client, const common::Context& ctx, const securityQuery& q) {
        return datahost::PriceDistribution(client, ctx, pricedist::Query{q.Security});
      });
}

hostapi::Handler capitalFlowAction() {
  // Capital flow reuses minuteQuery, security plus days, together with its required-security
  // check.
  return stationAction<minuteQuery>([](datahost::Client& client, const common::Context& ctx, const minuteQuery& q) {
    return datahost::CapitalFlow(client, ctx, capitalflow::Query{q.Security, q.Days});
  });
}

}  // namespace datafeedactions
