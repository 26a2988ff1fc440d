#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/utf8.h"

namespace common::json {

const Error ErrUnsupportedValue("json: unsupported value: NaN or infinity");

void AppendNumber(std::string& out, double v) {
  char buf[64];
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
    if (nonEmpty_.back()) out_.push_back(',');
    nonEmpty_.back() = true;
    if (options_.indent > 0) NewLine();
  }
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  nonEmpty_.push_back(false);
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
  nonEmpty_.push_back(false);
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
  out_ += v ? "true" : "false";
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
