#include "formula/engine/engineapi/arguments.h"

#include <array>
#include <cmath>
#include <optional>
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

namespace ondemand = simdjson::ondemand;

// The keys of a bar, in the order of the columns below.
constexpr std::array<std::string_view, 7> kBarKeys = {"time", "open", "high", "low", "close", "volume", "amount"};
constexpr std::array<std::string_view, 1> kBarsKey = {"bars"};

// readColumns fills `out` from an array of bar objects; false where the fast path gives up.
bool readColumns(ondemand::array bars, market::MarketData& out) {
  size_t n = 0;
  if (bars.count_elements().get(n) != simdjson::SUCCESS) return false;
  std::array<value::FloatSeries*, 6> columns = {&out.Open, &out.High, &out.Low, &out.Close, &out.Volume, &out.Amount};
  out.Time.assign(n, 0);
  for (value::FloatSeries* c : columns) {
    c->Values.assign(n, 0);
    c->Valid.assign(n, 1);  // every value present, as MarketDataFromBars marks them
  }
  size_t i = 0;
  for (auto item : bars) {
    ondemand::object bar;
    if (i == n || item.get_object().get(bar) != simdjson::SUCCESS) return false;
    size_t next = 0;  // bars mostly list their keys in one order: the key after the last is tried first
    for (auto member : bar) {
      ondemand::field field;
      if (std::move(member).get(field) != simdjson::SUCCESS) return false;
      const std::optional<std::string_view> key = common::json::PlainKey(field.key());
      if (!key) return false;
      const size_t index =
          next < kBarKeys.size() && *key == kBarKeys[next] ? next : common::json::MatchKey(*key, kBarKeys);
      next = index + 1;
      if (index == kBarKeys.size()) return false;
      // Numbers are classified by the same rules as the exact decoder's parser: "time" takes a
      // signed integer only, a price any number, an integer converted to the nearest double.
      ondemand::number number;
      if (field.value().get_number().get(number) != simdjson::SUCCESS) return false;
      const ondemand::number_type type = number.get_number_type();
      if (index == 0) {
        if (type != ondemand::number_type::signed_integer) return false;
        out.Time[i] = number.get_int64();
        continue;
      }
      double v = 0;
      if (type == ondemand::number_type::floating_point_number) {
        v = number.get_double();
      } else if (type == ondemand::number_type::signed_integer) {
        v = static_cast<double>(number.get_int64());
      } else if (type == ondemand::number_type::unsigned_integer) {
        v = static_cast<double>(number.get_uint64());
      } else {
        return false;
      }
      if (!std::isfinite(v)) return false;
      columns[index - 1]->Values[i] = v;
    }
    ++i;
  }
  return i == n;
}

// fastMarketData: market data in the form hosts write it (an array of bar objects, or an object
// whose only key is "bars"), read straight into columns; nullopt for anything else.
std::optional<market::MarketData> fastMarketData(std::string_view text, size_t padding) {
  if (text.empty() || (text.front() != '[' && text.front() != '{')) return std::nullopt;
  // Each thread keeps its parser and the copy for texts without padding, sized by the largest
  // market data seen, so no frame faults in fresh memory.
  thread_local ondemand::parser parser;
  thread_local std::string copy;
  if (padding < simdjson::SIMDJSON_PADDING) {
    copy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    copy.assign(text);
    text = copy;
    padding = copy.capacity() - copy.size();
  }
  ondemand::document doc;
  if (parser.iterate(text.data(), text.size(), text.size() + padding).get(doc) != simdjson::SUCCESS) return std::nullopt;
  market::MarketData out;
  if (text.front() == '[') {
    ondemand::array bars;
    if (doc.get_array().get(bars) != simdjson::SUCCESS || !readColumns(bars, out)) return std::nullopt;
  } else {
    ondemand::object object;
    if (doc.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    for (auto member : object) {
      ondemand::field field;
      if (std::move(member).get(field) != simdjson::SUCCESS) return std::nullopt;
      const std::optional<std::string_view> key = common::json::PlainKey(field.key());
      if (!key || common::json::MatchKey(*key, kBarsKey) != 0) return std::nullopt;
      ondemand::array bars;
      if (field.value().get_array().get(bars) != simdjson::SUCCESS || !readColumns(bars, out)) return std::nullopt;
    }
  }
  // Only the end may follow the value: a second value is the exact decoder's to refuse.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  return out;
}

}  // namespace

common::Result<market::MarketData> decodeMarketData(std::string_view text, size_t padding) {
  const std::string_view trimmed = common::TrimSpace(text);
  padding += static_cast<size_t>(text.data() + text.size() - (trimmed.data() + trimmed.size()));
  if (auto fast = fastMarketData(trimmed, padding)) return std::move(*fast);
  return formula::MarketDataFromBars(TR_TRY(decodeBars(text)));
}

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
