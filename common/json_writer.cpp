#include "common/json_writer.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

// Only the shortest-digits search (Dragonbox) is taken from fmt; headers only, nothing to link.
#define FMT_HEADER_ONLY
#include <fmt/format.h>

#include "common/context.h"
#include "common/utf8.h"

namespace common::json {

const Error ErrUnsupportedValue("json: unsupported value: NaN or infinity");

namespace {

// Two decimal digits per entry, "00" to "99".
constexpr auto kDigitPairs = [] {
  std::array<char, 200> out{};
  for (int i = 0; i < 100; ++i) {
    out[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    out[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return out;
}();

constexpr auto kPowersOfTen = [] {
  std::array<uint64_t, 20> out{};
  uint64_t p = 1;
  for (auto& v : out) {
    v = p;
    p *= 10;
  }
  return out;
}();

// digitCount: the decimal digits of `v`, from its bit length.
int digitCount(uint64_t v) {
  const int bits = 64 - std::countl_zero(v | 1);
  const int guess = bits * 1233 >> 12;  // 1233 / 4096 is just over log10(2)
  return guess + (v >= kPowersOfTen[static_cast<size_t>(guess)] ? 1 : 0);
}

// writeDigits puts the `n` decimal digits of `v` at p[0..n), with leading zeros as needed.
void writeDigits(char* p, uint64_t v, int n) {
  char* q = p + n;
  while (q - p >= 2) {
    q -= 2;
    std::memcpy(q, &kDigitPairs[static_cast<size_t>(v % 100) * 2], 2);
    v /= 100;
  }
  if (q > p) *--q = static_cast<char>('0' + v % 10);
}

}  // namespace

char* PrintNumber(char* out, double v) {
  // Whole numbers below 2^53 print as their integer digits either way; the integer path is
  // several times cheaper than the shortest-form search. -0 keeps its sign below.
  if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v))) {
    return std::to_chars(out, out + kMaxNumberLength, static_cast<int64_t>(v)).ptr;
  }
  const double a = std::fabs(v);
  // Plain notation in [1e-6, 1e21), exponent form outside.
  const bool plain = a == 0 || (a >= 1e-6 && a < 1e21);
  if (a == 0 || (plain && a == std::trunc(a))) {
    // -0, and whole numbers from 2^53 up, whose plain form writes every digit of the value
    // itself rather than the shortest digits padded with zeros.
    return std::to_chars(out, out + kMaxNumberLength, v, std::chars_format::fixed).ptr;
  }
  // The shortest digits that read back to `v`, the nearest of them when several are as short.
  const auto decimal = fmt::detail::dragonbox::to_decimal(a);
  const uint64_t significand = decimal.significand;
  const int n = digitCount(significand);
  // Digits before the decimal point: the value is 0.d1d2... x 10^point.
  const int point = n + decimal.exponent;
  char* p = out;
  if (std::signbit(v)) *p++ = '-';
  if (plain) {
    if (point <= 0) {
      // 0.000ddd
      *p++ = '0';
      *p++ = '.';
      std::memset(p, '0', static_cast<size_t>(-point));
      p += -point;
      writeDigits(p, significand, n);
      return p + n;
    }
    // ddd.ddd (a value with a fraction has digits after the point)
    const uint64_t scale = kPowersOfTen[static_cast<size_t>(n - point)];
    writeDigits(p, significand / scale, point);
    p[point] = '.';
    writeDigits(p + point + 1, significand % scale, n - point);
    return p + n + 1;
  }
  // d.ddde+x: a mantissa of one digit before the point, an exponent without leading zeros.
  writeDigits(p + 1, significand, n);
  p[0] = p[1];
  if (n > 1) {
    p[1] = '.';
    p += n + 1;
  } else {
    p += 1;
  }
  *p++ = 'e';
  int exponent = point - 1;
  *p++ = exponent < 0 ? '-' : '+';
  if (exponent < 0) exponent = -exponent;
  return std::to_chars(p, p + 4, exponent).ptr;
}

void AppendNumber(std::string& out, double v) {
  char buf[kMaxNumberLength];
  out.append(buf, PrintNumber(buf, v));
}

namespace {

// appendEscaped writes `s` as the content of a JSON string literal, without its quotes.
void appendEscaped(std::string& out, std::string_view s, bool escapeHTML) {
  static constexpr char kHex[] = "0123456789abcdef";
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
}

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escapeHTML) {
  out.push_back('"');
  appendEscaped(out, s, escapeHTML);
  out.push_back('"');
}

void Writer::NewLine() {
  out_.push_back('\n');
  out_.append(nonEmpty_.size() * static_cast<size_t>(options_.indent), ' ');
}

void Writer::BeforeValue() {
  if (options_.pacer != nullptr && !error_) {
    if (auto paced = options_.pacer->Step(); !paced) Fail(paced.error());
  }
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

void Writer::appendText(std::string_view json) {
  // As the line's writer escapes the whole value: text this writer made needs only its quotes
  // and backslashes escaped, but raw text may hold anything a string's content escapes.
  appendEscaped(out_, json, true);
}

void Writer::literal(std::string_view s) {
  if (!options_.inString) return AppendString(out_, s, options_.escapeHTML);
  scratch_.clear();
  AppendString(scratch_, s, options_.escapeHTML);
  appendText(scratch_);
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  literal(key);
  out_.push_back(':');
  if (options_.indent > 0) out_.push_back(' ');
  afterKey_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  literal(s);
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

namespace {

// inBlocks writes `items` separated by commas in place at the end of `out`: blocks of a few
// thousand, each given room for `width` bytes an element and trimmed afterwards, so that a text
// reserved for its size is not outgrown by the room.
template <class E, class F>
void inBlocks(std::string& out, std::span<const E> items, size_t width, F write) {
  constexpr size_t kBlock = 4096;
  for (size_t from = 0; from < items.size(); from += kBlock) {
    const size_t to = std::min(items.size(), from + kBlock);
    const size_t at = out.size();
    out.resize_and_overwrite(at + (to - from) * (width + 1), [&](char* data, size_t) {
      char* p = data + at;
      for (size_t i = from; i < to; ++i) {
        if (i > 0) *p++ = ',';
        p = write(p, items[i]);
      }
      return static_cast<size_t>(p - data);
    });
  }
}

}  // namespace

template <class E, class F>
void Writer::compactArray(char kind, std::span<const E> items, size_t width, F write) {
  BeforeValue();
  if (repeated(kind, items.data(), items.size_bytes())) return;
  const size_t start = out_.size();
  out_.push_back('[');
  inBlocks(out_, items, width, write);
  out_.push_back(']');
  if (!error_) remember(kind, items.data(), items.size_bytes(), start);
}

void Writer::Numbers(std::span<const double> values) {
  if (options_.indent > 0) return eachElement(values, [this](double v) { Number(v); });
  compactArray('d', values, kMaxNumberLength, [this](char* p, double v) {
    if (!std::isfinite(v)) {
      Fail(ErrUnsupportedValue);
      std::memcpy(p, "null", 4);
      return p + 4;
    }
    return PrintNumber(p, v);
  });
}

void Writer::Ints(std::span<const int64_t> values) {
  if (options_.indent > 0) return eachElement(values, [this](int64_t v) { Int(v); });
  compactArray('i', values, 20, [](char* p, int64_t v) { return std::to_chars(p, p + 20, v).ptr; });
}

void Writer::Bools(std::span<const uint8_t> flags) {
  if (options_.indent > 0) return eachElement(flags, [this](uint8_t f) { Bool(f != 0); });
  compactArray('b', flags, 5, [](char* p, uint8_t f) {
    // Five bytes are copied either way; "true" advances by four.
    std::memcpy(p, f != 0 ? "true," : "false", 5);
    return p + (f != 0 ? 4 : 5);
  });
}

bool Writer::repeated(char kind, const void* data, size_t bytes) {
  if (!repeat_ || bytes == 0) return false;
  for (const writtenArray& a : written_) {
    if (a.kind != kind || a.bytes != bytes || (a.data != data && std::memcmp(a.data, data, bytes) != 0)) continue;
    const size_t at = out_.size();
    out_.resize_and_overwrite(at + a.length, [&](char* text, size_t) {
      std::memcpy(text + at, text + a.offset, a.length);
      return at + a.length;
    });
    return true;
  }
  return false;
}

void Writer::remember(char kind, const void* data, size_t bytes, size_t offset) {
  // A few dozen arrays at most are compared; results repeat their series and times in plots.
  constexpr size_t kRemembered = 64;
  if (!repeat_ || bytes == 0 || written_.size() >= kRemembered) return;
  written_.push_back(writtenArray{kind, data, bytes, offset, out_.size() - offset});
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
  if (options_.inString) {
    appendText(json);
  } else {
    out_.append(json);
  }
}

namespace {
// The buffers given back on this thread, the largest kept.
constexpr size_t kKeptBuffers = 2;  // a frame's payload and its reply's value
thread_local std::vector<std::string> keptBuffers;
}  // namespace

std::string TakeBuffer(size_t capacity) {
  // The smallest that is large enough, so that texts of different sizes each find theirs;
  // else the largest.
  auto pick = keptBuffers.end();
  for (auto it = keptBuffers.begin(); it != keptBuffers.end(); ++it) {
    if (it->capacity() >= capacity) {
      pick = it;
      break;
    }
  }
  if (pick == keptBuffers.end() && !keptBuffers.empty()) pick = keptBuffers.end() - 1;
  std::string out;
  if (pick != keptBuffers.end()) {
    out = std::move(*pick);
    keptBuffers.erase(pick);
  }
  out.clear();
  out.reserve(capacity);
  return out;
}

void GiveBack(std::string&& buffer) {
  if (buffer.capacity() < 4096) return;
  keptBuffers.push_back(std::move(buffer));
  // Smallest first; past the count kept, the smallest is let go.
  std::ranges::sort(keptBuffers, {}, [](const std::string& b) { return b.capacity(); });
  if (keptBuffers.size() > kKeptBuffers) keptBuffers.erase(keptBuffers.begin());
}

}  // namespace common::json
