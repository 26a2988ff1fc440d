// Reading a research reply in one pass: its body is checked once as one JSON text by the
// on-demand parser, which keeps no parsed copy of it, and is then read by scanning the spans of
// its values, each small value decoded on its own exactly as a parse of the whole decodes it.
// A reply thus costs its body, the parser's index of it while it is checked, and the answer
// written from it: never a parsed or decoded copy of the whole.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/format.h"
#include "common/json_reader.h"

namespace research {

// CheckJSON: whether `text` holds one JSON value as common::json::Parser accepts it (bytes that
// are not UTF-8 and lone surrogates read as U+FFFD, numbers of any size), with nothing but white
// space around it. A refusal is worded as the parser words it ("invalid JSON: ..."); past the
// context's end it fails with the context's error. The parser's index of the text (four bytes
// a token) is let go on return. `text` may be given room at its end, which the spans read from
// it afterwards rely on.
common::Result<void> CheckJSON(std::string& text, const common::Context& ctx);

namespace detail {
// OnDemandVerdict: CheckJSON's verdict as the on-demand parser alone finds it, worded by it.
common::Result<void> OnDemandVerdict(std::string& text, const common::Context& ctx);
}  // namespace detail

// TypeName: the kind of value a span of a checked text holds, in the parser's words.
std::string_view TypeName(std::string_view value);

// Cursor walks the elements of a list, or the members of an object, of a checked text in the
// order a parse of it meets them.
class Cursor {
 public:
  explicit Cursor(std::string_view container);
  // Next gives the next element, or the next member's value and the span of its name (quotes
  // included); false past the last.
  bool Next(std::string_view& value);
  bool Next(std::string_view& name, std::string_view& value);

 private:
  size_t skipSpace(size_t pos) const;
  std::string_view scan();

  std::string_view text_;
  size_t pos_ = 0;
  bool object_ = false;
  common::json::ValueScanner scanner_;
};

// Count: the elements of a list span.
size_t Count(std::string_view list);

// Reader decodes spans of a checked text as common::json::DecodeValue decodes the same values
// of the parsed whole (leniently), parsing each scalar on its own.
class Reader {
 public:
  // Text: what a string span reads as; valid until the next call.
  std::string_view Text(std::string_view value);

  // Decode: a scalar (text, number, flag) or a record whose fields are scalars.
  template <class T>
  common::Result<void> Decode(std::string_view value, T& out);

  // Pick: for each name, the value of the member of `object` that a lookup by that name reads:
  // the last member of exactly that name, else the last whose name matches without regard to
  // case.
  std::vector<std::optional<std::string_view>> Pick(std::string_view object,
                                                    std::span<const std::string_view> names);

  // Mismatch: the error DecodeValue gives for a value of the kind `value` holds where `out`
  // takes another.
  template <class T>
  common::Error Mismatch(std::string_view value, T& out);

 private:
  // parse: one scalar span, or a stand-in of the kind of a list or object span.
  common::Result<simdjson::dom::element> parse(std::string_view value);

  template <class T, size_t... I>
  common::Result<void> decodeField(size_t index, std::string_view value, T& out, std::index_sequence<I...>);

  common::json::Parser parser_;
};

template <class T>
common::Error Reader::Mismatch(std::string_view value, T& out) {
  auto el = parse(value);
  if (!el) return el.error();
  auto r = common::json::DecodeValue(*el, out, common::json::Policy::kLenient);
  return r ? common::Error("unexpected value") : r.error();
}

template <class T, size_t... I>
common::Result<void> Reader::decodeField(size_t index, std::string_view value, T& out, std::index_sequence<I...>) {
  [[maybe_unused]] constexpr auto fields = T::JsonFields();
  common::Result<void> r;
  ((index == I ? (r = Decode(value, out.*(std::get<I>(fields).member)), 0) : 0), ...);
  return r;
}

template <class T>
common::Result<void> Reader::Decode(std::string_view value, T& out) {
  if constexpr (common::json::Record<T>) {
    if (value.front() == 'n') return {};  // null leaves a record as it is
    if (value.front() != '{') return common::Fail(Mismatch(value, out));
    constexpr size_t n = common::json::detail::FieldCount<T>();
    constexpr auto names = common::json::detail::FieldNames<T>(std::make_index_sequence<n>());
    Cursor members(value);
    std::string_view name, item;
    while (members.Next(name, item)) {
      const size_t index = common::json::MatchKey(Text(name), names);
      if (index == n) continue;
      if (auto r = decodeField(index, item, out, std::make_index_sequence<n>()); !r) {
        return common::Fail(common::Errorf("field %q: %w", names[index], r.error()));
      }
    }
    return {};
  } else {
    auto el = parse(value);
    if (!el) return common::Fail(el.error());
    return common::json::DecodeValue(*el, out, common::json::Policy::kLenient);
  }
}

}  // namespace research
