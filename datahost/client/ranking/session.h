// The ranking functions over a DataHost client: each validates its query, sends it to the
// stations with failover (JSON over HTTP, the binary codec over TCP) and reads the reply into the
// ranking records.
#pragma once

#include "datahost/client/datahost/client.h"
#include "datahost/client/ranking/model.h"

namespace ranking {

class rankingSession final : public Session {
 public:
  explicit rankingSession(datahost::Client& client) : client_(client) {}

  common::Result<ranking::Result> BlockData(const datahost::Context& ctx, const BlockDataQuery& q) override;
  common::Result<ranking::Result> CapitalFlowTop(const datahost::Context& ctx, const CapitalFlowQuery& q) override;
  common::Result<ranking::Result> CapitalGame(const datahost::Context& ctx, const Query& q) override;
  common::Result<ranking::IndexOverview> IndexOverview(const datahost::Context& ctx,
                                                       const std::vector<std::string>& securities) override;
  common::Result<ranking::Result> RangeRank(const datahost::Context& ctx, const RangeQuery& q) override;
  common::Result<ranking::Result> Rank(const datahost::Context& ctx, const Query& q) override;
  common::Result<void> RealData(const datahost::Context& ctx, const RealDataQuery& q,
                                datahost::ValueText& out) override;
  common::Result<ranking::Result> Replay(const datahost::Context& ctx, const ReplayQuery& q) override;

 private:
  datahost::Client& client_;  // owned by the caller, which outlives the session
};

}  // namespace ranking
