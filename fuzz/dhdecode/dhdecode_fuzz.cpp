// Feeds arbitrary bytes to every DataHost reply decoder: none may crash, hang or read outside
// the body, and a record that decodes must hold what its decoder promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "datahost/protocol/bars.h"
#include "datahost/protocol/capitalflow.h"
#include "datahost/protocol/columnar.h"
#include "datahost/protocol/realdata.h"
#include "datahost/protocol/series.h"
#include "datahost/protocol/serverinfo.h"
#include "datahost/protocol/snapshot.h"

namespace {

// Aborting makes the fuzzer record the input as a crash.
void require(bool ok) {
  if (!ok) std::abort();
}

// A decoded row passed the security test; scaled parts with rows carry a plausible precision.
void checkRows(const std::vector<dhproto::Column>& rows) {
  // Each row must name a security that checkSecurityText accepts.
  for (const auto& row : rows) require(!row.Security.empty() && dhproto::checkSecurityText(row.Security).has_value());
}

template <class Part>
void checkScaled(const Part& rows, bool saw, uint32_t scale) {
  // Rows may only come back when the reply carried a scale, and that scale is at most 8.
  require(rows.empty() || (saw && scale <= 8));
}

}  // namespace

// The body views the fuzzer's bytes without copying, and each decoder reads the same view.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  using namespace dhproto;

  // These four decoders share one signature, so a single loop runs them all with nullptr as the
  // second argument.
  for (auto decode :
       {DecodeRankResponse, DecodeCapitalGameResponse, DecodeRankReplayResponse, DecodeRangeRankResponse}) {
    if (auto r = decode(body, nullptr)) checkRows(r->Rows);
  }
  if (auto r = DecodeBlockDataResponse(body)) checkRows(*r);
  if (auto r = DecodeCapitalFlowResponse(body)) checkRows(r->Rows);
  if (auto r = DecodeIndexResponse(body)) {
    // Index quotes are only checked for a non-empty security.
    for (const auto& q : *r) require(!q.Security.empty());
  }
  (void)DecodeSnapshotCMResponse(body);
  (void)DecodeRankCMResponse(body);
  (void)DecodeTradingDayResponse(body);
  (void)DecodeTradingTimeResponse(body);

  if (auto r = DecodeKlineResponse(body, nullptr, BarsBudget(1024))) {
    // Kline and minute replies keep separate scales for historical and live rows, each checked on
    // its own.
    checkScaled(r->Historical, r->HasHistoricalScale, r->HistoricalScale);
    checkScaled(r->Live, r->HasLiveScale, r->LiveScale);
  }
  (void)DecodeSnapshotResponse(body);
  (void)DecodeServerInfoResponse(body);
  (void)DecodeStatusResponse(body);

  if (auto r = DecodeAuctionResponse(body)) checkScaled(r->Entries, r->HasScale, r->Scale);
  if (auto r = DecodeMinuteResponse(body, nullptr, MinuteBudget(30))) {
    checkScaled(r->Historical, r->HasHistoricalScale, r->HistoricalScale);
    checkScaled(r->Live, r->HasLiveScale, r->LiveScale);
  }
  if (auto r = DecodeTradeDetailResponse(body)) {
    checkScaled(r->Entries, r->HasScale, r->Scale);
    // A trade entry's flag must agree with whether its snapshot was filled.
    for (const auto& e : r->Entries) require(e.HasSnapshot == e.Snapshot.has_value());
  }
  if (auto r = DecodePriceDistResponse(body)) checkScaled(r->Levels, r->HasScale, r->Scale);

  (void)DecodeSingleCapitalResponse(body);
  if (auto r = DecodeRealDataResponse(body, nullptr, RealDataBudget(24 * 60))) {
    // Each real-data group carries its own scale.
    for (const auto& g : *r) checkScaled(g.Bars, g.HasScale, g.Scale);
  }
  // Returning 0 tells libFuzzer the input was handled.
  return 0;
}
