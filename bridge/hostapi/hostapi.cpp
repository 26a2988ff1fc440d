/*
 * Implements the action registry, the engine that dispatches each request to its handler by exact
 * name, and the helpers that handlers share. Registration happens at start-up and stops the
 * process on a bad name. After that the registry is only read. Call turns an unknown name or an
 * exhausted allocation into a failed Response rather than letting it escape. The decode and
 * context helpers map JSON errors to CodeUsage messages and bound the deadline of remote calls.
 */
#include "bridge/hostapi/hostapi.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/format.h"
#include "common/text.h"

namespace hostapi {

namespace {

// Exit code 2 is the status the start-up fault tests expect; the message goes to stderr before the
// process ends.
[[noreturn]] void startupFault(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace

void Registry::registerAction(std::string name, Handler handler) {
  // The duplicate check runs before the dot check, so a repeated name reports the duplicate
  // message.
  if (handlers_.contains(name)) startupFault("hostapi: 动作重名：" + name);
  if (name.find('.') == std::string::npos) startupFault("hostapi: 动作名要带域，形如 formula.compile：" + name);
  handlers_.emplace(std::move(name), std::move(handler));
}

const Handler* Registry::Find(std::string_view name) const {
  // The std::less<> comparator lets find take a string_view without building a std::string; map
  // nodes stay put, so the returned pointer remains valid while the registry is unchanged.
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::Names() const {
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  // std::string orders by unsigned bytes, so the map is already in byte order.
  for (const auto& [name, _] : handlers_) names.push_back(name);
  return names;
}

Registry& DefaultRegistry() {
  static Registry registry;
  return registry;
}

std::vector<std::string> Actions() { return DefaultRegistry().Names(); }

Engine::Engine(const Registry& registry) : registry_(&registry) {}

Response Engine::Call(const Request& request) {
  // Lookup is by exact bytes: "Formula.compile" or "formula.compile " with a trailing space both
  // miss.
  const Handler* handler = registry_->Find(request.Fn);
  if (handler == nullptr) {
    return Response{.OK = false,
                    .Code = CodeUsage,
                    .Message = common::Sprintf("不认识的动作 %q；可用的见 hostapi.Actions()", request.Fn)};
  }
  // A call that exhausts memory fails alone; the host keeps its programs and sessions.
  try {
    // Only std::bad_alloc is caught here; any other exception leaves Call.
    return (*handler)(*this, request);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(request.Fn);
  }
}

Response OutOfMemory(std::string_view fn) {
  return Response{.OK = false,
                  .Code = CodeInternal,
                  .Message = fn.empty() ? std::string("内存不足，这一帧没有处理完")
                                        : common::Sprintf("内存不足，%q 没有处理完", fn)};
}

std::unique_ptr<Engine> New() { return std::make_unique<Engine>(); }

namespace detail {

std::string_view trimPayload(std::string_view payload) { return common::TrimSpace(payload); }

Failure decodeFailure(const common::Error& err) {
  if (common::Is(err, common::json::ErrMultipleValues)) {
    return Failure{CodeUsage, "payload 里有多于一个 JSON 值，一次调用只带一个"};
  }
  return Failure{CodeUsage, "payload 不是合法的 JSON 对象：" + err.Message()};
}

}  // namespace detail

Failure requireText(std::string_view value, std::string_view name) {
  if (common::TrimSpace(value).empty()) return Failure{CodeUsage, "缺少 " + std::string(name)};
  return {};
}

std::pair<common::Context, std::function<void()>> callContext(int64_t timeoutMS,
                                                              std::chrono::milliseconds fallback) {
  // Example: timeoutMS 0 with a 30 s fallback gives 35 s in all; timeoutMS 1500 gives 6.5 s.
  std::chrono::milliseconds span = timeoutMS > 0 ? std::chrono::milliseconds(timeoutMS) : fallback;
  // Guard the addition below against a host's absurd timeout.
  constexpr auto kCeiling = std::chrono::milliseconds(int64_t{1} << 50);
  // 2^50 ms is far below the int64 limit, so adding five seconds cannot overflow.
  if (span > kCeiling) span = kCeiling;
  return common::Context::WithTimeout(common::Context::Background(), span + std::chrono::seconds(5));
}

}  // namespace hostapi
