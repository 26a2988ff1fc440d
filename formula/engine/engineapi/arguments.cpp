#include "formula/engine/engineapi/arguments.h"

#include <string>
#include <tuple>

#include "common/json_reader.h"
#include "common/text.h"

namespace engineapi {

namespace {

// barsObject: market data given as an object; only "bars" is read, so a reply that carries
// bars beside other keys is accepted as it is.
struct barsObject {
  std::vector<market::Bar> Bars;

  static constexpr auto JsonFields() { return std::tuple{common::json::Field("bars", &barsObject::Bars)}; }
};

// executeOptions: the options a host may set; everything else stays at its zero value.
struct executeOptions {
  std::string Mode{formula::kModeChart};
  std::string Security;
  std::string Period;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("mode", &executeOptions::Mode), Field("security", &executeOptions::Security),
                      Field("period", &executeOptions::Period)};
  }
};

// decodeLenient reads exactly one JSON value. Each thread keeps its parser, so the buffers sized
// by the largest market data seen are reused instead of allocated and faulted in on every call.
template <class T>
common::Result<void> decodeLenient(std::string_view text, T& out) {
  thread_local common::json::Parser parser;
  simdjson::dom::element el = TR_TRY(common::json::ParseOne(parser, text, common::json::Trailing::kNothing));
  return common::json::DecodeValue(el, out, common::json::Policy::kLenient);
}

// readFailure: a text the host sent that could not be read; running out of memory is the
// process's fault, not the host's.
Failure readFailure(std::string_view prefix, const common::Error& err) {
  const int code = common::Is(err, common::json::ErrOutOfMemory) ? CodeInternal : CodeUsage;
  return Failure{code, std::string(prefix) + err.Message()};
}

}  // namespace

std::pair<std::vector<market::Bar>, Failure> decodeBars(std::string_view text) {
  text = common::TrimSpace(text);
  if (text.starts_with('[')) {
    std::vector<market::Bar> bars;
    if (auto r = decodeLenient(text, bars); !r) {
      return {{}, readFailure("market data is not a JSON array of bars: ", r.error())};
    }
    return {std::move(bars), Failure{}};
  }
  barsObject object;
  if (auto r = decodeLenient(text, object); !r) {
    return {{}, readFailure("market data is neither a bar array nor an object with `bars`: ", r.error())};
  }
  return {std::move(object.Bars), Failure{}};
}

std::pair<formula::ExecuteOptions, Failure> parseExecuteOptions(std::string_view text) {
  executeOptions decoded;
  if (!text.empty()) {
    if (auto r = decodeLenient(text, decoded); !r) {
      return {{}, readFailure("options is not valid JSON: ", r.error())};
    }
    if (decoded.Mode.empty()) decoded.Mode = formula::kModeChart;
  }
  if (!formula::knownExecutionMode(decoded.Mode)) {
    return {{}, Failure{CodeUnsupported, "unsupported execution mode " + decoded.Mode}};
  }
  formula::ExecuteOptions options;
  options.Mode = std::move(decoded.Mode);
  options.Security = std::move(decoded.Security);
  options.Period = std::move(decoded.Period);
  return {std::move(options), Failure{}};
}

}  // namespace engineapi
