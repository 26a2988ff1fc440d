// JSON input: a reader of consecutive values from a byte stream (frames), and typed decoding
// of simdjson values into records declared with JsonFields() (see json_writer.h).
#pragma once

#include <simdjson.h>

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "common/json_writer.h"

namespace common::json {

// ---- Byte sources -----------------------------------------------------------------------------

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `cap` bytes; 0 means end of input.
  virtual Result<size_t> Read(char* buf, size_t cap) = 0;
};

// FdSource reads a file descriptor, returning as soon as any bytes are available.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<size_t> Read(char* buf, size_t cap) override;

 private:
  int fd_;
};

// StringSource serves a text in pieces of at most `chunk` bytes (tests use small pieces).
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string text, size_t chunk = 1 << 16) : text_(std::move(text)), chunk_(chunk) {}
  Result<size_t> Read(char* buf, size_t cap) override;

 private:
  std::string text_;
  size_t pos_ = 0;
  size_t chunk_;
};

// ---- Value boundaries -------------------------------------------------------------------------

// ValueScanner finds where one JSON value ends without parsing it, so that a value can be handed
// over as soon as its last byte has arrived. Feed it bytes as they come; it keeps its state.
class ValueScanner {
 public:
  enum class State {
    kNeedMore,   // the value (or the start of one) has not fully arrived
    kComplete,   // [start(), end()) holds one value
    kNoValue,    // only white space up to the end of input
    kTruncated,  // input ended inside a value
    kInvalid,    // end() is the offset of a byte that cannot start or continue the value
  };
  // Scans data[pos..size) onward from where the last call stopped. `size` only grows between
  // calls; `atEnd` says no more bytes will come.
  State Scan(const char* data, size_t size, bool atEnd);
  // Offset just past the value (kComplete), or of the offending byte (kInvalid).
  size_t end() const { return pos_; }
  // Offset of the first byte of the value.
  size_t start() const { return start_; }
  // First byte of the value ('{', '[', '"', 'n', a digit...), 0 before it is seen.
  char first() const { return first_; }
  void Reset(size_t pos) {
    *this = ValueScanner();
    pos_ = pos;
    start_ = pos;
  }
  // Moves the offsets when the buffer drops its first `delta` bytes.
  void Shift(size_t delta) {
    pos_ -= delta;
    start_ -= delta;
  }

 private:
  enum class Mode { kLeading, kContainer, kString, kScalar } mode_ = Mode::kLeading;
  size_t pos_ = 0;
  size_t start_ = 0;
  char first_ = 0;
  int64_t depth_ = 0;
  bool inString_ = false;
  bool escape_ = false;
};

inline bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---- Parsing ----------------------------------------------------------------------------------

// Parser wraps a reusable simdjson parser. Bytes that are not valid UTF-8 are read as U+FFFD
// each and escaped lone surrogates as U+FFFD, as our writer and hosts treat them, instead of
// failing the whole text. A JSON number is a number: an integer literal beyond 64 bits reads as
// the nearest double, and a literal beyond a double's range as an infinity, which DecodeValue
// refuses for every field (keys that nothing reads skip it).
class Parser {
 public:
  Parser();
  // Parses one complete JSON text. `padded` says the caller's buffer holds at least
  // simdjson::SIMDJSON_PADDING readable bytes past the end, which avoids a copy.
  Result<simdjson::dom::element> Parse(std::string_view text, bool padded = false);

 private:
  simdjson::dom::parser parser_;
  std::string repair_;
  std::string numbers_;
};

// HasLoneSurrogate: `text` holds an escaped surrogate that forms no pair, which Parser reads as
// U+FFFD.
bool HasLoneSurrogate(std::string_view text);

// FrameReader takes consecutive JSON values from a stream: no separator is needed between
// them, any white space may stand between them, and each value is handed over as soon as it
// is complete (a host writes one frame and waits for its reply).
class FrameReader {
 public:
  explicit FrameReader(ByteSource& source);
  // The text of the next value, valid until the next call; nullopt at a clean end of input.
  // Fails for input that is not JSON, that ends inside a value, or a read error. Only the
  // boundary is checked here; the caller parses the text.
  Result<std::optional<std::string_view>> Next();
  // Whether the text returned last lies in a buffer padded for simdjson.
  static constexpr bool kPadded = true;
  // Byte offset in the stream of the value returned last.
  uint64_t offset() const { return lastOffset_; }

 private:
  Result<bool> Fill();

  ByteSource& source_;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t begin_ = 0;  // first byte not yet handed over
  size_t size_ = 0;   // bytes held
  bool eof_ = false;
  uint64_t consumed_ = 0;  // stream offset of buf_[0]
  uint64_t lastOffset_ = 0;
  ValueScanner scanner_;
};

// ---- Typed decoding ---------------------------------------------------------------------------

enum class Policy {
  kLenient,  // keys that match no field are ignored
  kStrict,   // keys that match no field fail
};

// FieldMatches: keys match field names without regard to case (also the Kelvin sign and the
// long s, which fold to ASCII letters); an exact match is preferred by the caller.
bool FoldEquals(std::string_view key, std::string_view name);

const char* TypeName(simdjson::dom::element_type t);

// ---- On-demand fast paths ---------------------------------------------------------------------
//
// A fast path reads the common form of a text with simdjson's on-demand parser and gives up
// (leaving the text to DecodeValue, which answers with its own words) on anything it does not
// take exactly as DecodeValue would: an escape in a key, a key that matches no field (whose
// value on-demand would skip unchecked), null, a number of another type or out of range, text
// after the value.

// PlainKey: the text of a key as written, nullopt when it holds an escape.
std::optional<std::string_view> PlainKey(simdjson::ondemand::raw_json_string key);

// MatchKey: the index in `names` of the field that `key` names as DecodeValue matches it (an
// exact match first, then without regard to case), or names.size().
size_t MatchKey(std::string_view key, std::span<const std::string_view> names);

// ReadText unescapes a string value into `out` and leaves simdjson::SIMDJSON_PADDING bytes of
// room after it, so that JSON carried in the text can be parsed in place. False for a value that
// is not a string, and for a lone escaped surrogate (which Parser mends).
bool ReadText(simdjson::ondemand::value value, std::string& out);

template <class T>
Result<void> DecodeValue(simdjson::dom::element el, T& out, Policy policy);

// A type can read itself with `Result<void> JsonRead(simdjson::dom::element, T&)`, found by
// argument-dependent lookup (numbers that peers send as texts, for example).
template <class T>
concept CustomReadable = requires(simdjson::dom::element el, T& v) {
  { JsonRead(el, v) } -> std::same_as<Result<void>>;
};

namespace detail {

inline Error TypeError(simdjson::dom::element el, std::string_view want) {
  return Errorf("cannot decode %s as %s", TypeName(el.type()), want);
}

// A number beyond a double's range (read as an infinity, see Parser) fits no field.
inline Error RangeError() { return Error("number is beyond the range of the field"); }

inline bool IsInfinite(simdjson::dom::element el) {
  return el.type() == simdjson::dom::element_type::DOUBLE && std::isinf(el.get_double().value_unsafe());
}

template <class T>
constexpr size_t FieldCount() {
  return std::tuple_size_v<decltype(T::JsonFields())>;
}

// A record without fields (a payload that takes no keys) leaves `fields` and the arguments of
// DecodeField unused.
template <class T, size_t... I>
constexpr auto FieldNames(std::index_sequence<I...>) {
  [[maybe_unused]] constexpr auto fields = T::JsonFields();
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(fields).name...};
}

template <class T, size_t... I>
Result<void> DecodeField(size_t index, [[maybe_unused]] simdjson::dom::element el, T& out,
                         [[maybe_unused]] Policy policy, std::index_sequence<I...>) {
  [[maybe_unused]] constexpr auto fields = T::JsonFields();
  Result<void> r;
  ((index == I ? (r = DecodeValue(el, out.*(std::get<I>(fields).member), policy), 0) : 0), ...);
  return r;
}

}  // namespace detail

// DecodeValue fills `out` from `el`. JSON null leaves a plain field as it is and empties an
// optional, list or map; a value of the wrong JSON type fails.
template <class T>
Result<void> DecodeValue(simdjson::dom::element el, T& out, Policy policy) {
  using simdjson::dom::element_type;
  const element_type type = el.type();
  if constexpr (requires { out.has_value(); *out; out.reset(); } && !std::is_same_v<T, std::string>) {
    if (type == element_type::NULL_VALUE) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    TR_TRY(DecodeValue(el, inner, policy));
    out = std::move(inner);
    return {};
  } else if constexpr (CustomReadable<T>) {
    // The type reads itself, null included.
    return JsonRead(el, out);
  } else {
    if (type == element_type::NULL_VALUE) {
      if constexpr (requires { out.clear(); } && !std::is_same_v<T, std::string>) out.clear();
      return {};
    }
    if constexpr (std::is_same_v<T, bool>) {
      if (type != element_type::BOOL) return Fail(detail::TypeError(el, "a boolean"));
      out = el.get_bool().value_unsafe();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (type != element_type::STRING) return Fail(detail::TypeError(el, "a string"));
      out = el.get_string().value_unsafe();
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      int64_t v = 0;
      if (type == element_type::INT64) {
        v = el.get_int64().value_unsafe();
      } else if (detail::IsInfinite(el)) {
        return Fail(detail::RangeError());
      } else {
        return Fail(detail::TypeError(el, "a signed integer"));
      }
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        return Fail(Errorf("number %d overflows the field", v));
      }
      out = static_cast<T>(v);
    } else if constexpr (std::is_integral_v<T>) {
      uint64_t v = 0;
      if (type == element_type::UINT64) {
        v = el.get_uint64().value_unsafe();
      } else if (type == element_type::INT64 && el.get_int64().value_unsafe() >= 0) {
        v = static_cast<uint64_t>(el.get_int64().value_unsafe());
      } else if (detail::IsInfinite(el)) {
        return Fail(detail::RangeError());
      } else {
        return Fail(detail::TypeError(el, "an unsigned integer"));
      }
      if (v > std::numeric_limits<T>::max()) return Fail(Errorf("number %d overflows the field", v));
      out = static_cast<T>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      if (type == element_type::DOUBLE) {
        const double d = el.get_double().value_unsafe();
        if (!std::isfinite(d)) return Fail(detail::RangeError());
        out = static_cast<T>(d);
      } else if (type == element_type::INT64) {
        out = static_cast<T>(el.get_int64().value_unsafe());
      } else if (type == element_type::UINT64) {
        out = static_cast<T>(el.get_uint64().value_unsafe());
      } else {
        return Fail(detail::TypeError(el, "a number"));
      }
    } else if constexpr (Record<T>) {
      if (type != element_type::OBJECT) return Fail(detail::TypeError(el, "an object"));
      constexpr size_t n = detail::FieldCount<T>();
      constexpr auto names = detail::FieldNames<T>(std::make_index_sequence<n>());
      const simdjson::dom::object object = el.get_object().value_unsafe();
      for (auto [key, item] : object) {
        size_t index = n;
        for (size_t i = 0; i < n; ++i) {
          if (names[i] == key) {
            index = i;
            break;
          }
        }
        if (index == n) {
          for (size_t i = 0; i < n; ++i) {
            if (FoldEquals(key, names[i])) {
              index = i;
              break;
            }
          }
        }
        if (index == n) {
          if (policy == Policy::kStrict) return Fail(Errorf("unknown field %q", key));
          continue;
        }
        auto r = detail::DecodeField(index, item, out, policy, std::make_index_sequence<n>());
        if (!r) return Fail(Errorf("field %q: %w", names[index], r.error()));
      }
    } else if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
      if (type != element_type::OBJECT) return Fail(detail::TypeError(el, "an object"));
      const simdjson::dom::object object = el.get_object().value_unsafe();
      for (auto [key, item] : object) {
        typename T::mapped_type v{};
        auto r = DecodeValue(item, v, policy);
        if (!r) return Fail(Errorf("key %q: %w", key, r.error()));
        out[std::string(key)] = std::move(v);
      }
    } else if constexpr (requires { out.push_back(std::declval<typename T::value_type>()); }) {
      if (type != element_type::ARRAY) return Fail(detail::TypeError(el, "an array"));
      out.clear();
      size_t i = 0;
      const simdjson::dom::array array = el.get_array().value_unsafe();
      for (simdjson::dom::element item : array) {
        typename T::value_type v{};
        auto r = DecodeValue(item, v, policy);
        if (!r) return Fail(Errorf("element %d: %w", i, r.error()));
        out.push_back(std::move(v));
        ++i;
      }
    } else {
      static_assert(sizeof(T) == 0, "no JSON decoding for this type");
    }
    return {};
  }
}

// ErrOutOfMemory: the parser could not get the memory a text needs (the text may be fine).
extern const Error ErrOutOfMemory;

// What may follow the one value of a text.
enum class Trailing {
  kNothing,          // only white space
  kClosingBracket,   // white space, or a rest that begins with "]" or "}" (ignored)
};

// ErrMultipleValues: the text holds more than one value.
extern const Error ErrMultipleValues;

// ParseOne parses the first value of `text` and checks what follows it (ErrMultipleValues).
Result<simdjson::dom::element> ParseOne(Parser& parser, std::string_view text, Trailing trailing);

// Decode parses `text` (one value, see ParseOne) into `out`.
template <class T>
Result<void> Decode(std::string_view text, T& out, Policy policy, Trailing trailing = Trailing::kNothing) {
  Parser parser;
  simdjson::dom::element el = TR_TRY(ParseOne(parser, text, trailing));
  return DecodeValue(el, out, policy);
}

}  // namespace common::json
