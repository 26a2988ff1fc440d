#include "common/json_writer.h"

#include <emmintrin.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/utf8.h"

namespace common::json {

const Error ErrUnsupportedValue("json: unsupported value: NaN or infinity");

void AppendNumber(std::string& out, double v) {
  char buf[64];
  // Whole numbers below 2^53 print as their integer digits either way; the integer path is
  // several times cheaper than the shortest-form search. -0 keeps its sign below.
  if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v))) {
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
    out.append(buf, r.ptr);
    return;
  }
  const double a = std::fabs(v);
  // Plain notation in [1e-6, 1e21); std::to_chars gives the shortest round-trip digits in both.
  const bool plain = a == 0 || (a >= 1e-6 && a < 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v, plain ? std::chars_format::fixed : std::chars_format::scientific);
  if (plain) {
    out.append(buf, r.ptr);
    return;
  }
  // "1e-07" -> "1e-7": the exponent takes no leading zero.
  char* e = static_cast<char*>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
  out.append(buf, e + 2);  // mantissa, 'e' and sign
  char* digits = e + 2;
  while (digits + 1 < r.ptr && *digits == '0') ++digits;
  out.append(digits, r.ptr);
}

void AppendString(std::string& out, std::string_view s, bool escapeHTML) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  size_t start = 0;
  while (i < s.size()) {
    // Runs of plain ASCII, the bulk of any text (and of JSON carried inside a string), go 16
    // bytes at a time. Bytes from 0x80 up compare below 0x20 as signed values, so they stop
    // the run as well.
    while (s.size() - i >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      __m128i stop = _mm_or_si128(_mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20)),
                                  _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                               _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))));
      if (escapeHTML) {
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('<')),
                                               _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('>')),
                                                            _mm_cmpeq_epi8(chunk, _mm_set1_epi8('&')))));
      }
      const int mask = _mm_movemask_epi8(stop);
      if (mask != 0) {
        i += static_cast<size_t>(__builtin_ctz(mask));
        break;
      }
      i += 16;
    }
    if (i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && !(escapeHTML && (b == '<' || b == '>' || b == '&'))) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      ++i;
      start = i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.width == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      ++i;
      start = i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += static_cast<size_t>(d.width);
  }
  out.append(s.substr(start));
  out.push_back('"');
}

void Writer::NewLine() {
  out_.push_back('\n');
  out_.append(nonEmpty_.size() * static_cast<size_t>(options_.indent), ' ');
}

void Writer::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!nonEmpty_.empty()) {
    uint8_t& nonEmpty = nonEmpty_.back();
    if (nonEmpty) out_.push_back(',');
    nonEmpty = 1;
    if (options_.indent > 0) NewLine();
  }
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  nonEmpty_.push_back(0);
}

void Writer::EndObject() {
  const bool had = nonEmpty_.back();
  nonEmpty_.pop_back();
  if (had && options_.indent > 0) NewLine();
  out_.push_back('}');
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  nonEmpty_.push_back(0);
}

void Writer::EndArray() {
  const bool had = nonEmpty_.back();
  nonEmpty_.pop_back();
  if (had && options_.indent > 0) NewLine();
  out_.push_back(']');
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendString(out_, key, options_.escapeHTML);
  out_.push_back(':');
  if (options_.indent > 0) out_.push_back(' ');
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendString(out_, s, options_.escapeHTML);
}

void Writer::Number(double v) {
  BeforeValue();
  if (!std::isfinite(v)) {
    Fail(ErrUnsupportedValue);
    out_ += "null";
    return;
  }
  AppendNumber(out_, v);
}

void Writer::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Bool(bool v) {
  BeforeValue();
  if (v) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
}

}  // namespace common::json
