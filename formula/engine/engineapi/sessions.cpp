// The session operations of the engine API: open, push, replace, length and close.
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "common/json_reader.h"
#include "common/text.h"
#include "formula/engine/engineapi/engine.h"

namespace engineapi {

namespace {

// decodeBar reads one bar object. null is no bar: read as one, it would be a bar at time 0 of
// all-zero prices that no host means to push.
common::Result<market::Bar> decodeBar(std::string_view text) {
  thread_local common::json::Parser parser;
  const simdjson::dom::element el = TR_TRY(common::json::ParseOne(parser, text, common::json::Trailing::kNothing));
  if (el.is_null()) return common::Fail("cannot decode null as an object");
  market::Bar bar;
  TR_TRY(common::json::DecodeValue(el, bar, common::json::Policy::kLenient));
  return bar;
}

// barList: market data as an object, with its bar list told apart from a missing one.
struct barList {
  std::optional<std::vector<market::Bar>> Bars;

  static constexpr auto JsonFields() { return std::tuple{common::json::Field("bars", &barList::Bars)}; }
};

// holdsBarList: the market data names a bar list, if an empty one. Only market data that decoded
// to no bars is asked, so the common case reads the text once.
bool holdsBarList(std::string_view text) {
  text = common::TrimSpace(text);
  if (text.starts_with('[')) return true;
  barList object;
  return common::json::Decode(text, object, common::json::Policy::kLenient) && object.Bars.has_value();
}

// update runs one push or replace and encodes the result inside it, so that an encoding failure
// undoes the update as any other failure does.
template <class Run>
TextReply update(formula::Session& session, Run run) {
  TextReply out;
  const formula::Session::ResultReader encode = [&out](const formula::SessionResult& result) -> common::Result<void> {
    out = marshal(result);
    if (!out.Failure.OK()) return common::Fail(out.Failure.Message);
    return {};
  };
  if (auto done = run(session, encode); !done && out.Failure.OK()) {
    return TextReply{{}, Failure{CodeExecute, done.error().Message()}};
  }
  return out;
}

}  // namespace

std::shared_ptr<formula::Session> Engine::lookupSession(int64_t id) const {
  std::shared_lock lock(sessionsMu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

IdReply Engine::SessionOpen(int64_t id, std::string_view options) {
  std::shared_ptr<const compiled> entry = lookupHandle(id);
  if (!entry) return IdReply{0, Failure{CodeUsage, "unknown handle"}};
  auto execution = parseExecuteOptions(options);
  if (!execution) return IdReply{0, argumentFailure(execution.error())};
  auto session = formula::Session::NewSession(entry->program, std::move(*execution));
  if (!session) return IdReply{0, Failure{CodeExecute, session.error().Message()}};
  std::shared_ptr<formula::Session> shared = std::move(*session);
  const int64_t sessionId = nextId();
  {
    std::unique_lock lock(sessionsMu_);
    sessions_.emplace(sessionId, std::move(shared));
  }
  return IdReply{sessionId, Failure{}};
}

TextReply Engine::SessionPush(int64_t id, std::string_view text) {
  std::shared_ptr<formula::Session> session = lookupSession(id);
  if (!session) return TextReply{{}, Failure{CodeUsage, "unknown session handle"}};
  auto bar = decodeBar(text);
  if (!bar) return TextReply{{}, Failure{CodeUsage, "bar is not a JSON object: " + bar.error().Message()}};
  return update(*session, [&](formula::Session& s, const formula::Session::ResultReader& encode) {
    return s.Push(common::Context::Background(), *bar, encode);
  });
}

TextReply Engine::SessionReplace(int64_t id, std::string_view marketData) {
  std::shared_ptr<formula::Session> session = lookupSession(id);
  if (!session) return TextReply{{}, Failure{CodeUsage, "unknown session handle"}};
  auto bars = decodeBars(marketData);
  if (!bars) return TextReply{{}, argumentFailure(bars.error())};
  // A replace without a bar list would empty the session; an empty list must be asked for.
  if (bars->empty() && !holdsBarList(marketData)) {
    return TextReply{{}, Failure{CodeUsage, "market data is neither a bar array nor an object with `bars`: no bar list"}};
  }
  return update(*session, [&](formula::Session& s, const formula::Session::ResultReader& encode) {
    return s.Replace(common::Context::Background(), *bars, encode);
  });
}

LengthReply Engine::SessionLen(int64_t id) {
  std::shared_ptr<formula::Session> session = lookupSession(id);
  if (!session) return LengthReply{-1, Failure{CodeUsage, "unknown session handle"}};
  return LengthReply{session->Len(), Failure{}};
}

void Engine::SessionClose(int64_t id) {
  std::unique_lock lock(sessionsMu_);
  sessions_.erase(id);
}

}  // namespace engineapi
