// Station data behind three of the data-capability contracts: exchange breadth, a market's
// readiness and derivative bar fields. Every failure is a capability error, never a partial
// or guessed answer.
#pragma once

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "datahost/client/datahost/client.h"
#include "datahost/client/datahost/flexible.h"
#include "datahost/protocol/bars.h"
#include "model/datacapability/capability.h"

namespace datahost {

// dhBreadthSnapshot: the part of "/dh/s" that breadth reads.
struct dhBreadthSnapshot {
  std::optional<flexibleUint64> Time;
  std::optional<flexibleUint32> UpAll;
  std::optional<flexibleUint32> DownAll;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using T = dhBreadthSnapshot;
    return std::tuple{Field("time", &T::Time), Field("up_all", &T::UpAll), Field("down_all", &T::DownAll)};
  }
};

struct dhDerivativePoint {
  flexibleUint64 Time;
  std::optional<flexibleUint64> OpenInterest;
  std::optional<flexibleInt64> SettlePrice;  // scaled by 10^precision of its zone

  static constexpr auto JsonFields() {
    using common::json::Field;
    using T = dhDerivativePoint;
    return std::tuple{Field("time", &T::Time), Field("open_interest", &T::OpenInterest),
                      Field("settle_price", &T::SettlePrice)};
  }
};

// dhKlineDerivative: "/dh/k" as the derivative fields read it; left is history, right live.
struct dhKlineDerivative {
  flexibleUint32 LeftPDP;
  flexibleUint32 RightPDP;
  std::vector<dhDerivativePoint> LeftDatas;
  std::vector<dhDerivativePoint> RightDatas;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using T = dhKlineDerivative;
    return std::tuple{Field("left_pdp", &T::LeftPDP), Field("right_pdp", &T::RightPDP),
                      Field("left_datas", &T::LeftDatas), Field("right_datas", &T::RightDatas)};
  }
};

dhKlineDerivative klineDerivativeFromDH(const dhproto::KlineResponse& in);

// CapabilityAdapter serves the three contracts from one client. It keeps no state of its own
// besides the client, so concurrent callers are fine.
class CapabilityAdapter final : public datacapability::MarketBreadth,
                                public datacapability::ProviderReadiness,
                                public datacapability::DerivativeBars {
 public:
  explicit CapabilityAdapter(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  Result<std::vector<datacapability::BreadthPoint>> Breadth(Context ctx,
                                                            const datacapability::BreadthQuery& q) override;
  Result<datacapability::Readiness> Readiness(Context ctx, const datacapability::ReadinessQuery& q) override;
  Result<std::vector<datacapability::TimedValue>> DerivativeField(
      Context ctx, const datacapability::DerivativeBarQuery& q) override;

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace datahost
