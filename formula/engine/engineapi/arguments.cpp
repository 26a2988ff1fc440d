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

}  // namespace

common::Result<std::vector<market::Bar>> decodeBars(std::string_view text) {
  text = common::TrimSpace(text);
  if (text.starts_with('[')) {
    std::vector<market::Bar> bars;
    if (auto r = decodeLenient(text, bars); !r) {
      return common::Fail(withKind(ErrUndecodable, "market data is not a JSON array of bars", std::move(r).error()));
    }
    return bars;
  }
  barsObject object;
  if (auto r = decodeLenient(text, object); !r) {
    return common::Fail(withKind(ErrUndecodable, "market data is neither a bar array nor an object with `bars`",
                                 std::move(r).error()));
  }
  return std::move(object.Bars);
}

common::Result<formula::ExecuteOptions> parseExecuteOptions(std::string_view text) {
  executeOptions decoded;
  if (!text.empty()) {
    if (auto r = decodeLenient(text, decoded); !r) {
      return common::Fail(withKind(ErrUndecodable, "options is not valid JSON", std::move(r).error()));
    }
    if (decoded.Mode.empty()) decoded.Mode = formula::kModeChart;
  }
  // The host's form of the refusal prints the mode bare; the program's own check quotes it.
  if (!formula::knownExecutionMode(decoded.Mode)) {
    return common::Fail(common::Error("unsupported execution mode " + decoded.Mode, formula::ErrUnsupportedExecutionMode));
  }
  formula::ExecuteOptions options;
  options.Mode = std::move(decoded.Mode);
  options.Security = std::move(decoded.Security);
  options.Period = std::move(decoded.Period);
  return options;
}

}  // namespace engineapi
