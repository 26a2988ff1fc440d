// The one JSON writer of both programs: records in field order, maps in byte order of their
// keys, "<" ">" "&" U+2028 U+2029 escaped, invalid UTF-8 written as \ufffd, shortest
// round-trip numbers, NaN and infinities refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/error.h"

namespace common {
class ContextPacer;
}

namespace common::json {

struct WriteOptions {
  bool escapeHTML = true;  // "<", ">", "&" as \u003c \u003e \u0026
  int indent = 0;          // spaces per level; 0 writes compact text
  // The text is written as the content of a JSON string literal, as AppendString would write
  // the text made without this option (which must have escapeHTML set), without making it first.
  bool inString = false;
  // Stepped once per value written: once the context it looks at has ended, the writer fails
  // with the context's error and lists stop being written, so that a large value cannot run
  // on past the caller's deadline.
  ContextPacer* pacer = nullptr;
};

// TakeBuffer gives an empty string with room for `capacity` bytes to write a large text into,
// made of the memory of a string given back before where one is large enough; GiveBack keeps a
// string's memory for a later TakeBuffer on this thread. A
// long-running loop that hands its large texts around this way writes into memory it has
// already touched, instead of fresh pages that fault in on every frame.
std::string TakeBuffer(size_t capacity);
void GiveBack(std::string&& buffer);

// ErrUnsupportedValue: a NaN or an infinity was given to the writer.
extern const Error ErrUnsupportedValue;

// AppendNumber writes `v` in the shortest form that reads back to the same double: plain
// notation from 1e-6 up to below 1e21, exponent form ("1e+21", "1.5e-10") outside.
// The caller has checked that `v` is finite.
void AppendNumber(std::string& out, double v);

// The longest text PrintNumber writes ("-2.2250738585072014e-308" and the like).
inline constexpr size_t kMaxNumberLength = 32;

// PrintNumber writes `v` as AppendNumber does at `out`, which has room for kMaxNumberLength
// bytes, and returns the end of what it wrote.
char* PrintNumber(char* out, double v);

// AppendString writes `s` as a JSON string literal.
void AppendString(std::string& out, std::string_view s, bool escapeHTML = true);

class Writer {
 public:
  explicit Writer(std::string& out, WriteOptions options = {}) : out_(out), options_(options) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Number(double v);  // records ErrUnsupportedValue for NaN and infinities
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Bool(bool v);
  void Null();
  // Whole arrays at once, each element as Number, Int or Bool writes it (NaN and infinities
  // recorded as Number does).
  void Numbers(std::span<const double> values);
  void Ints(std::span<const int64_t> values);
  void Bools(std::span<const uint8_t> flags);
  // RepeatArrays: from here on, an array given to Numbers, Ints or Bools whose elements equal
  // those of one written before is copied from the text written for it. The caller keeps every
  // array it passes alive and unchanged until it is done with the writer.
  void RepeatArrays() { repeat_ = true; }
  // Raw inserts text that is already one JSON value.
  void Raw(std::string_view json);

  // The first fault met, if any; once set, the output is not to be used.
  const std::optional<Error>& error() const { return error_; }
  void Fail(Error err) {
    if (!error_) error_ = std::move(err);
  }

 private:
  void BeforeValue();
  void NewLine();
  // appendText: a key or string literal (or raw JSON), escaped once more in a string's content.
  void appendText(std::string_view json);
  // literal: `s` as a string literal, in the form the options ask for.
  void literal(std::string_view s);
  // An indented array, one element per line.
  template <class E, class F>
  void eachElement(std::span<const E> items, F write) {
    BeginArray();
    for (const E& item : items) write(item);
    EndArray();
  }
  // A compact array: each element printed by `write` into at most `width` bytes, or the text of
  // an equal earlier array of the same `kind`.
  template <class E, class F>
  void compactArray(char kind, std::span<const E> items, size_t width, F write);

  std::string& out_;
  WriteOptions options_;
  // One entry per open container: whether it already holds an element.
  std::vector<uint8_t> nonEmpty_;
  bool afterKey_ = false;
  std::optional<Error> error_;
  std::string scratch_;  // a literal on its way into a string's content

  // An array written while RepeatArrays is on: its elements and where its text lies in out_.
  struct writtenArray {
    char kind;
    const void* data;
    size_t bytes;
    size_t offset;
    size_t length;
  };
  // repeated copies the text of an earlier array with the same kind and elements; false when
  // there is none.
  bool repeated(char kind, const void* data, size_t bytes);
  void remember(char kind, const void* data, size_t bytes, size_t offset);
  bool repeat_ = false;
  std::vector<writtenArray> written_;
};

// ---- Encoding of values ---------------------------------------------------------------------
//
// A record lists its fields once:
//   static constexpr auto JsonFields() {
//     return std::tuple{json::Field("fn", &Request::Fn), json::Field("dialect", &Request::Dialect, json::kOmitEmpty)};
//   }
// and is then written in that order and decoded by the reader (json_reader.h). Other types
// can provide `void JsonWrite(json::Writer&, const T&)` found by argument-dependent lookup.

enum FieldFlags : unsigned {
  kOmitEmpty = 1,  // left out when empty, zero or false
};

template <class C, class M>
struct FieldDesc {
  std::string_view name;
  M C::*member;
  unsigned flags;
};

template <class C, class M>
constexpr FieldDesc<C, M> Field(std::string_view name, M C::*member, unsigned flags = 0) {
  return FieldDesc<C, M>{name, member, flags};
}

template <class T>
concept Record = requires { T::JsonFields(); };

template <class T>
concept CustomWritable = requires(Writer& w, const T& v) { JsonWrite(w, v); };

template <class T>
void WriteValue(Writer& w, const T& v);

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else {
    return false;
  }
}

template <class T>
void WriteValue(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Number(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(std::string_view(v));
  } else if constexpr (Record<T>) {
    w.BeginObject();
    std::apply(
        [&](const auto&... fields) {
          (
              [&] {
                const auto& member = v.*(fields.member);
                if ((fields.flags & kOmitEmpty) && IsEmptyValue(member)) return;
                w.Key(fields.name);
                WriteValue(w, member);
              }(),
              ...);
        },
        T::JsonFields());
    w.EndObject();
  } else if constexpr (CustomWritable<T>) {
    JsonWrite(w, v);
  } else if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
    static_assert(std::is_same_v<typename T::key_type, std::string>, "map keys are texts");
    // std::map orders std::string keys by unsigned bytes, which is the order we write.
    w.BeginObject();
    for (const auto& [key, item] : v) {
      if (w.error()) break;
      w.Key(key);
      WriteValue(w, item);
    }
    w.EndObject();
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (v.has_value()) {
      WriteValue(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (std::is_convertible_v<const T&, std::span<const double>>) {
    w.Numbers(v);
  } else if constexpr (std::is_convertible_v<const T&, std::span<const int64_t>>) {
    w.Ints(v);
  } else if constexpr (requires { v.begin(); v.end(); }) {
    w.BeginArray();
    for (const auto& item : v) {
      if (w.error()) break;  // the output is not to be used: stop spending time on it
      WriteValue(w, item);
    }
    w.EndArray();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

// Encode writes one value as JSON text, or fails with the writer's fault.
template <class T>
Result<std::string> Encode(const T& v, WriteOptions options = {}) {
  std::string out;
  Writer w(out, options);
  WriteValue(w, v);
  if (w.error()) return Fail(*w.error());
  return out;
}

}  // namespace common::json
