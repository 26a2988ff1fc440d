#include "datahost/client/datahost/flexible.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "common/format.h"
#include "common/text.h"

namespace datahost {

namespace {

using simdjson::dom::element_type;

// numberText: the element's text with every leading and trailing double quote removed.
common::Result<std::string_view> numberText(simdjson::dom::element el, std::string& scratch) {
  std::string_view text;
  switch (el.type()) {
    case element_type::STRING:
      text = el.get_string().value_unsafe();
      break;
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      scratch = simdjson::minify(el);
      text = scratch;
      break;
    case element_type::NULL_VALUE:
      return std::string_view{};
    default:
      return common::Fail(common::Errorf("cannot read %s as a number", common::json::TypeName(el.type())));
  }
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

template <class T>
common::Result<T> parseInteger(simdjson::dom::element el) {
  // Plain numbers are the common case: no text round trip.
  if (el.type() == element_type::INT64) {
    const int64_t v = el.get_int64().value_unsafe();
    if (std::in_range<T>(v)) return static_cast<T>(v);
  } else if (el.type() == element_type::UINT64) {
    const uint64_t v = el.get_uint64().value_unsafe();
    if (std::in_range<T>(v)) return static_cast<T>(v);
  }
  std::string scratch;
  std::string_view text = TR_TRY(numberText(el, scratch));
  const std::string_view original = text;
  if (text.starts_with("+")) text.remove_prefix(1);
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (text.empty() || original.starts_with("+-") || ec != std::errc() || end != text.data() + text.size()) {
    return common::Fail(common::Errorf("cannot read %q as an integer", common::CutPeerText(original)));
  }
  return v;
}

}  // namespace

common::Result<void> JsonRead(simdjson::dom::element el, flexibleInt64& out) {
  out.Value = TR_TRY(parseInteger<int64_t>(el));
  return {};
}

common::Result<void> JsonRead(simdjson::dom::element el, flexibleUint64& out) {
  out.Value = TR_TRY(parseInteger<uint64_t>(el));
  return {};
}

common::Result<void> JsonRead(simdjson::dom::element el, flexibleUint32& out) {
  out.Value = TR_TRY(parseInteger<uint32_t>(el));
  return {};
}

common::Result<void> JsonRead(simdjson::dom::element el, flexibleFloat64& out) {
  // Plain numbers are the common case: no text round trip. A number beyond a double's range
  // reads as an infinity, which no reply can carry: it is refused where it enters.
  if (el.type() == element_type::DOUBLE) {
    const double v = el.get_double().value_unsafe();
    if (!std::isfinite(v)) return common::Fail(common::json::detail::RangeError());
    out.Value = v;
    return {};
  }
  if (el.type() == element_type::INT64) {
    out.Value = static_cast<double>(el.get_int64().value_unsafe());
    return {};
  }
  std::string scratch;
  std::string_view text = TR_TRY(numberText(el, scratch));
  if (text.empty()) {
    out.Value = 0;
    return {};
  }
  const std::string_view original = text;
  if (text.starts_with("+")) text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also reads "nan" and "inf": a station's text for no number at all.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(v)) {
    return common::Fail(common::Errorf("cannot read %q as a number", common::CutPeerText(original)));
  }
  out.Value = v;
  return {};
}

}  // namespace datahost
