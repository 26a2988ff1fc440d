/*
 * A printf-style formatter with verbs such as %s, %d, %q, %x, %f, %e, %g, %t and %w. Format scans
 * the format once and, for each directive, reads flags, width, precision and verb, then takes the
 * next Arg in order. It builds a body by the Arg's kind and verb and pads it by rune count.
 * Problems are written inline as markers such as %!d(MISSING), %!x(BADTYPE), %!(NOVERB) and a
 * trailing %!(EXTRA), rather than failing. The first %w error is returned so the caller can keep
 * it as a cause.
 */
#include "common/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/utf8.h"

namespace common {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, high nibble first; v=7 with digits 2 gives "07".
void AppendHex(std::string& out, uint64_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHexLower[(v >> shift) & 0xF]);
}

struct Spec {
  bool sharp = false, zero = false, minus = false, plus = false, space = false;
  // Width and precision are -1 when the format gives none.
  int width = -1;
  int precision = -1;
  char verb = 0;
};

void Pad(std::string& out, std::string_view body, const Spec& spec) {
  // The fill counts runes, not bytes: width 5 on "中" (3 bytes, 1 rune) adds 4 characters.
  const int fill = spec.width - static_cast<int>(RuneCount(body));
  if (fill <= 0) {
    out.append(body);
    return;
  }
  // The minus flag wins over zero: the body goes left and spaces follow.
  if (spec.minus) {
    out.append(body);
    out.append(static_cast<size_t>(fill), ' ');
  } else if (spec.zero) {
    // Zero padding goes after a sign.
    size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    // For example, "-42" at width 6 with zero padding gives "-00042".
    out.append(body.substr(0, signLen));
    out.append(static_cast<size_t>(fill), '0');
    out.append(body.substr(signLen));
  } else {
    out.append(static_cast<size_t>(fill), ' ');
    out.append(body);
  }
}

std::string FormatInteger(bool negative, uint64_t magnitude, const Spec& spec) {
  std::string digits;
  char buf[32];
  int base = 10;
  bool upper = false;
  if (spec.verb == 'x' || spec.verb == 'X') {
    base = 16;
    upper = spec.verb == 'X';
  } else if (spec.verb == 'o') {
    base = 8;
  } else if (spec.verb == 'b') {
    base = 2;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, base);
  digits.assign(buf, end);
  if (upper) {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Precision zero-fills the digits before any sign or 0x is added: %.5d of -42 gives "-00042".
  if (spec.precision >= 0 && static_cast<int>(digits.size()) < spec.precision) {
    digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
  }
  std::string s;
  if (negative) {
    s = "-";
  } else if (spec.plus) {
    s = "+";
  } else if (spec.space) {
    s = " ";
  }
  // The sharp flag adds a prefix only in base 16; octal and binary get none.
  if (spec.sharp && base == 16) s += upper ? "0X" : "0x";
  s += digits;
  return s;
}

std::string FormatFixed(double v, int precision) {
  // NaN and the infinities get fixed spellings before to_chars, which would write them
  // differently.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  if (ec != std::errc()) return std::string("%!f(overflow)");
  return std::string(buf, end);
}

std::string FormatExp(double v, int precision, char e) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  std::to_chars_result r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific)
                                         : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
  std::string s(buf, r.ptr);
  // C++ writes at least two exponent digits ("1e+06"), as our texts want; only the letter may change.
  if (e == 'E') {
    auto pos = s.find('e');
    if (pos != std::string::npos) s[pos] = 'E';
  }
  return s;
}

}  // namespace

// Walks the text rune by rune. A byte that does not decode (a rune error of width 1) is written as
// \x plus two hex digits, and the walk advances one byte, so "a\xff" quotes as "a\xff". Printable
// runes are copied as UTF-8.
std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const DecodedRune d = DecodeRune(s.substr(i));
    const char32_t r = d.rune;
    if (r == kRuneError && d.width == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    i += static_cast<size_t>(d.width);
    if (r == U'"' || r == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrint(r)) {
      AppendRune(out, r);
      continue;
    }
    switch (r) {
      case U'\a': out += "\\a"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\v': out += "\\v"; continue;
      default: break;
    }
    if (r < U' ' || r == 0x7F) {
      out += "\\x";
      AppendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, r, 4);
    } else {
      out += "\\U";
      AppendHex(out, r, 8);
    }
  }
  out.push_back('"');
  return out;
}

// Values are separated by single spaces: {1,-2,3} gives "[1 -2 3]".
std::string FormatList(std::span<const int64_t> values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += std::to_string(values[i]);
  }
  out.push_back(']');
  return out;
}

std::string FormatG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Zero is handled here so that -0.0 keeps its sign as "-0".
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Shortest digits first, then choose the notation: exponent form below 1e-4 or from 1e6 on.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const auto epos = sci.find('e');
  // The exponent comes from the shortest scientific form. 1234567.0 is "1.234567e+06" with
  // exponent 6, so it stays scientific; 0.001 has exponent -3, so it is rewritten in fixed form as
  // "0.001".
  const int exp = std::stoi(sci.substr(epos + 1));
  if (exp < -4 || exp >= 6) return sci;
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace fmtdetail {

// Format appends to `out` and returns the first %w argument, or nullptr.
const Error* Format(std::string& out, std::string_view format, std::span<const Arg> args) {
  const Error* wrapped = nullptr;
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec spec;
    for (; i < format.size(); ++i) {
      const char f = format[i];
      if (f == '#') spec.sharp = true;
      else if (f == '0') spec.zero = true;
      else if (f == '-') spec.minus = true;
      else if (f == '+') spec.plus = true;
      else if (f == ' ') spec.space = true;
      else break;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      // Width digits accumulate from -1 as 0, so "%12d" sets width 12.
      spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (format[i] - '0');
      ++i;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A "." with no digits means precision 0, so "%.f" prints no decimals.
      spec.precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        spec.precision = spec.precision * 10 + (format[i] - '0');
        ++i;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // "%%" writes one percent sign and consumes no argument.
    spec.verb = format[i++];
    if (spec.verb == '%') {
      out.push_back('%');
      continue;
    }
    // Arguments are consumed in order, and running out writes a marker rather than stopping.
    if (next >= args.size()) {
      out += "%!";
      out.push_back(spec.verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    std::string body;
    bool bad = false;
    switch (a.kind) {
      case Arg::Kind::kString:
        if (spec.verb == 's' || spec.verb == 'v') {
          body = std::string(a.str);
          // Precision cuts the string to that many bytes: %.3s of "abcdef" gives "abc".
          if (spec.precision >= 0 && body.size() > static_cast<size_t>(spec.precision)) body.resize(spec.precision);
        } else if (spec.verb == 'q') {
          body = Quote(a.str);
        } else if (spec.verb == 'x' || spec.verb == 'X') {
          for (unsigned char ch : a.str) {
            const char* digits = spec.verb == 'x' ? kHexLower : "0123456789ABCDEF";
            body.push_back(digits[ch >> 4]);
            body.push_back(digits[ch & 0xF]);
          }
        } else {
          bad = true;
        }
        break;
      case Arg::Kind::kInt:
      case Arg::Kind::kUint: {
        const bool neg = a.kind == Arg::Kind::kInt && a.i < 0;
        // Negating a.i+1 avoids overflow for the most negative value: -9223372036854775808 gives
        // 9223372036854775807, and adding 1 as unsigned gives 9223372036854775808.
        const uint64_t mag = a.kind == Arg::Kind::kUint ? a.u
                             : neg ? static_cast<uint64_t>(-(a.i + 1)) + 1
                                   : static_cast<uint64_t>(a.i);
        if (spec.verb == 'd' || spec.verb == 'v' || spec.verb == 'x' || spec.verb == 'X' ||
            spec.verb == 'o' || spec.verb == 'b') {
          body = FormatInteger(neg, mag, spec);
        } else if (spec.verb == 'f') {
          body = FormatFixed(a.kind == Arg::Kind::kInt ? static_cast<double>(a.i) : static_cast<double>(a.u),
                             spec.precision < 0 ? 6 : spec.precision);
        } else {
          bad = true;
        }
        break;
      }
      case Arg::Kind::kDouble:
        if (spec.verb == 'f' || spec.verb == 'F') {
          body = FormatFixed(a.d, spec.precision < 0 ? 6 : spec.precision);
        } else if (spec.verb == 'e' || spec.verb == 'E') {
          body = FormatExp(a.d, spec.precision < 0 ? 6 : spec.precision, spec.verb);
        } else if (spec.verb == 'v' || spec.verb == 'g') {
          body = FormatG(a.d);
        } else {
          bad = true;
        }
        // The double formatters ignore the plus flag, so the sign is added here, unless the body
        // already has one as in "+Inf".
        if (!bad && spec.plus && !body.empty() && body[0] != '-' && body[0] != '+') body.insert(0, "+");
        break;
      case Arg::Kind::kBool:
        if (spec.verb == 't' || spec.verb == 'v') {
          body = a.b ? "true" : "false";
        } else {
          bad = true;
        }
        break;
      case Arg::Kind::kError:
        if (spec.verb == 'w') {
          // Only the first %w error becomes the returned cause; later %w arguments still print
          // their message.
          if (wrapped == nullptr) wrapped = a.err;
          body = a.err->Message();
        } else if (spec.verb == 's' || spec.verb == 'v') {
          body = a.err->Message();
        } else if (spec.verb == 'q') {
          body = Quote(a.err->Message());
        } else {
          bad = true;
        }
        break;
      case Arg::Kind::kIntList:
        if (spec.verb == 'v' || spec.verb == 'd') {
          body = FormatList(a.list);
        } else {
          bad = true;
        }
        break;
    }
    // A verb that does not fit the argument's kind writes a marker with no padding, and the
    // argument stays consumed.
    if (bad) {
      out += "%!";
      out.push_back(spec.verb);
      out += "(BADTYPE)";
      continue;
    }
    Pad(out, body, spec);
  }
  // Leftover arguments add one marker, whatever their number.
  if (next < args.size()) out += "%!(EXTRA)";
  return wrapped;
}

}  // namespace fmtdetail
}  // namespace common
