// hostapi: the records of one host call, the failure codes, the action registry with dispatch
// by name, and the helpers every action handler uses.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge/hostapi/failure.h"
#include "common/context.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace hostapi {

// The version text that "--version" prints and "formula.version" returns.
inline constexpr std::string_view Version = "1.1.1";

// Request: one host call.
struct Request {
  std::string Fn;
  std::string Dialect;
  std::string Source;
  int64_t Handle = 0;
  int64_t Session = 0;
  std::string Options;
  std::string Payload;
  // Set by the frame loop, never read from a frame: the reply's Value goes straight into the
  // reply line, so a handler may give it as the content of a JSON string (ValueInString).
  bool ValueInString = false;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("fn", &Request::Fn),
                      Field("dialect", &Request::Dialect, kOmitEmpty),
                      Field("source", &Request::Source, kOmitEmpty),
                      Field("handle", &Request::Handle, kOmitEmpty),
                      Field("session", &Request::Session, kOmitEmpty),
                      Field("options", &Request::Options, kOmitEmpty),
                      Field("payload", &Request::Payload, kOmitEmpty)};
  }
};

// Response: the reply of one call. OK is true exactly when Code is CodeOK.
struct Response {
  bool OK = false;
  int Code = CodeOK;
  std::string Message;
  std::string Value;  // JSON text of the result, or plain text where an action says so
  int64_t Handle = 0;
  std::optional<int64_t> Length;
  std::string Diagnostics;  // JSON text
  // Value is already the content of its JSON string (escaped once more), as a handler may give
  // it when the request says ValueInString; not written as a key of its own.
  bool ValueInString = false;
  // ValuePieces: with ValueInString, a large value may come in pieces instead of Value, written
  // one after the other in their order: a value built as a reply is converted then never needs
  // one block of its whole size, nor the copy that growing such a block makes.
  std::vector<std::string> ValuePieces;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("ok", &Response::OK),
                      Field("code", &Response::Code),
                      Field("message", &Response::Message, kOmitEmpty),
                      Field("value", &Response::Value, kOmitEmpty),
                      Field("handle", &Response::Handle, kOmitEmpty),
                      Field("length", &Response::Length, kOmitEmpty),
                      Field("diagnostics", &Response::Diagnostics, kOmitEmpty)};
  }
};

inline Response Failure::ToResponse() const {
  return Response{.OK = Code == CodeOK, .Code = Code, .Message = Message};
}

class Engine;
using Handler = std::function<Response(Engine&, const Request&)>;

// Registry: action name -> handler. Filled at start-up, before any frame is read, and only read
// afterwards. The registry knows no domain: each domain registers handlers that own whatever
// state the domain keeps.
class Registry {
 public:
  // registerAction adds one action. A duplicate name, or a name without a dot, stops the
  // process: both are programming faults found at start-up.
  void registerAction(std::string name, Handler handler);
  const Handler* Find(std::string_view name) const;
  // Every registered name, sorted by bytes.
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The process-wide registry that start-up fills.
Registry& DefaultRegistry();

// Actions lists the names of the process-wide registry in byte order.
std::vector<std::string> Actions();

// remoteKey identifies one cached remote client: the caller's domain word and what identifies
// the remote side within it.
struct remoteKey {
  std::string domain;
  std::string endpoint;
  auto operator<=>(const remoteKey&) const = default;
};

// Engine: the bridge's per-process state: the registry it dispatches to and the cache of
// remote clients.
class Engine {
 public:
  explicit Engine(const Registry& registry = DefaultRegistry());

  // Call dispatches one request by its exact action name. A handler that runs out of memory
  // is answered with OutOfMemory.
  Response Call(const Request& request);

 private:
  template <class C, class Open>
  friend std::pair<std::shared_ptr<C>, Failure> openRemote(Engine& engine, const remoteKey& key, Open&& open);

  const Registry* registry_;
  std::mutex remoteMu_;
  std::map<remoteKey, std::any> remote_;
};

// OutOfMemory: the reply to a call of `fn` whose handling ran out of memory (CodeInternal).
Response OutOfMemory(std::string_view fn);

// New: a bridge state over the process-wide registry with an empty client cache.
std::unique_ptr<Engine> New();

// MarshalOptions: how marshal writes a result.
struct MarshalOptions {
  // Stepped while the value is written: once the context it watches has ended, writing stops
  // with the context's error, so that a large value cannot run on past the call's deadline.
  common::ContextPacer* pacer = nullptr;
  // The value is written as the content of its JSON string (the request's ValueInString), so
  // the reply line needs no second, escaped copy of it.
  bool inString = false;
};

// marshal encodes a handler's result as the reply's value (CodeInternal when it cannot be
// encoded). A write stopped by options.pacer is answered by `ended`, given the context's error:
// what a call's own deadline means is the action's to say.
template <class T, class Ended>
Response marshal(const T& payload, MarshalOptions options, Ended&& ended) {
  auto text = common::json::Encode(payload, {.inString = options.inString, .pacer = options.pacer});
  if (text) return Response{.OK = true, .Code = CodeOK, .Value = std::move(*text), .ValueInString = options.inString};
  if (options.pacer != nullptr &&
      (common::Is(text.error(), common::ErrDeadlineExceeded) || common::Is(text.error(), common::ErrCanceled))) {
    return ended(text.error());
  }
  return Response{.OK = false, .Code = CodeInternal, .Message = text.error().Message()};
}

template <class T>
Response marshal(const T& payload) {
  return marshal(payload, MarshalOptions{}, [](const common::Error&) { return Response{}; });
}

namespace detail {
Failure decodeFailure(const common::Error& err);
std::string_view trimPayload(std::string_view payload);
}  // namespace detail

// decodeOptional decodes a payload strictly into `into`; a blank payload leaves it at zero.
template <class T>
Failure decodeOptional(std::string_view payload, T& into) {
  payload = detail::trimPayload(payload);
  if (payload.empty()) return {};
  auto r = common::json::Decode(payload, into, common::json::Policy::kStrict, common::json::Trailing::kClosingBracket);
  if (!r) return detail::decodeFailure(r.error());
  return {};
}

// decode is decodeOptional for a payload that must be present.
template <class T>
Failure decode(std::string_view payload, T& into) {
  if (detail::trimPayload(payload).empty()) {
    return Failure{CodeUsage, "缺少 payload：这个动作的参数是一段 JSON 对象"};
  }
  return decodeOptional(payload, into);
}

// requireText fails with CodeUsage "缺少 <name>" when `value` is blank.
Failure requireText(std::string_view value, std::string_view name);

// callContext: the deadline of one remote call, timeoutMS milliseconds (fallback when not
// positive) plus five seconds, from a fresh background context.
std::pair<common::Context, std::function<void()>> callContext(int64_t timeoutMS,
                                                              std::chrono::milliseconds fallback);

// openRemote returns the client cached under `key`, or calls `open` and caches what it gives.
// A failed open caches nothing; when two callers race, the first client stored wins.
template <class C, class Open>
std::pair<std::shared_ptr<C>, Failure> openRemote(Engine& engine, const remoteKey& key, Open&& open) {
  {
    std::lock_guard lock(engine.remoteMu_);
    if (auto it = engine.remote_.find(key); it != engine.remote_.end()) {
      return {std::any_cast<std::shared_ptr<C>>(it->second), Failure{}};
    }
  }
  std::pair<std::shared_ptr<C>, Failure> opened = open();
  if (!opened.second.OK()) return {nullptr, opened.second};
  std::lock_guard lock(engine.remoteMu_);
  auto [it, inserted] = engine.remote_.try_emplace(key, std::move(opened.first));
  return {std::any_cast<std::shared_ptr<C>>(it->second), Failure{}};
}

}  // namespace hostapi
