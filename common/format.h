// Message formatting with the verbs our messages are written in: %s %d %q %v %w %f %x %X %t %%,
// with the flags '#', '0', '-', '+', width and precision.
//   %q  a double-quoted string: printable Unicode kept, \a \b \f \n \r \t \v \\ \" escaped,
//       other runes as \xNN, \uNNNN or \UNNNNNNNN, invalid UTF-8 bytes as \xNN
//   %v  an integer list as "[1 2 3]"; other values in their natural form
//   %w  the text of an Error; Errorf keeps it as the cause
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"

namespace common {

// Quote returns `s` as a double-quoted string literal (the %q form).
std::string Quote(std::string_view s);

// FormatList returns "[1 2 3]" (the %v form of an integer list).
std::string FormatList(std::span<const int64_t> values);

// FormatG returns the shortest form of `v` in %v style ("0.1", "1e+06", "NaN", "+Inf").
std::string FormatG(double v);

namespace fmtdetail {

struct Arg {
  enum class Kind { kString, kInt, kUint, kDouble, kBool, kError, kIntList };
  explicit Arg(Kind k, std::string_view s = {}) : kind(k), str(s) {}
  Kind kind;
  std::string_view str;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  const Error* err = nullptr;
  std::vector<int64_t> list;
};

inline Arg MakeArg(std::string_view s) { return Arg(Arg::Kind::kString, s); }
inline Arg MakeArg(const std::string& s) { return Arg(Arg::Kind::kString, s); }
inline Arg MakeArg(const char* s) { return Arg(Arg::Kind::kString, s); }
inline Arg MakeArg(bool b) {
  Arg a(Arg::Kind::kBool);
  a.b = b;
  return a;
}
template <std::signed_integral T>
Arg MakeArg(T v) {
  Arg a(Arg::Kind::kInt);
  a.i = v;
  return a;
}
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
Arg MakeArg(T v) {
  Arg a(Arg::Kind::kUint);
  a.u = v;
  return a;
}
template <std::floating_point T>
Arg MakeArg(T v) {
  Arg a(Arg::Kind::kDouble);
  a.d = static_cast<double>(v);
  return a;
}
inline Arg MakeArg(const Error& e) {
  Arg a(Arg::Kind::kError);
  a.err = &e;
  return a;
}
template <std::integral T>
Arg MakeArg(const std::vector<T>& v) {
  Arg a(Arg::Kind::kIntList);
  a.list.assign(v.begin(), v.end());
  return a;
}
template <std::integral T>
Arg MakeArg(std::span<const T> v) {
  Arg a(Arg::Kind::kIntList);
  a.list.assign(v.begin(), v.end());
  return a;
}

// Format writes the text; returns the first %w argument (or nullptr).
const Error* Format(std::string& out, std::string_view format, std::span<const Arg> args);

}  // namespace fmtdetail

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const fmtdetail::Arg list[] = {fmtdetail::MakeArg(args)..., fmtdetail::Arg(fmtdetail::Arg::Kind::kString)};
  std::string out;
  fmtdetail::Format(out, format, std::span<const fmtdetail::Arg>(list, sizeof...(Args)));
  return out;
}

// Errorf builds an Error from a format; the argument of %w becomes the cause.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const fmtdetail::Arg list[] = {fmtdetail::MakeArg(args)..., fmtdetail::Arg(fmtdetail::Arg::Kind::kString)};
  std::string out;
  const Error* cause = fmtdetail::Format(out, format, std::span<const fmtdetail::Arg>(list, sizeof...(Args)));
  if (cause != nullptr) return Error(std::move(out), *cause);
  return Error(std::move(out));
}

}  // namespace common
