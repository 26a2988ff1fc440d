#include "common/json_reader.h"

#include <emmintrin.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/utf8.h"

namespace common::json {

const Error ErrMultipleValues("more than one JSON value");
const Error ErrOutOfMemory("out of memory while parsing JSON");

// ---- Byte sources -----------------------------------------------------------------------------

Result<size_t> FdSource::Read(char* buf, size_t cap) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, cap);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return Fail(Errorf("read: %s", std::strerror(errno)));
  }
}

Result<size_t> StringSource::Read(char* buf, size_t cap) {
  const size_t n = std::min({cap, chunk_, text_.size() - pos_});
  std::memcpy(buf, text_.data() + pos_, n);
  pos_ += n;
  return n;
}

// ---- Value boundaries -------------------------------------------------------------------------

namespace {

// Index of the first byte in [p, end) equal to one of the bytes in `set`, or end - p.
template <size_t N>
size_t FindAny(const char* p, const char* end, const char (&set)[N]) {
  const char* start = p;
  while (end - p >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_setzero_si128();
    for (size_t k = 0; k + 1 < N; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(set[k])));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return static_cast<size_t>(p - start) + static_cast<size_t>(__builtin_ctz(mask));
    p += 16;
  }
  for (; p < end; ++p) {
    for (size_t k = 0; k + 1 < N; ++k) {
      if (*p == set[k]) return static_cast<size_t>(p - start);
    }
  }
  return static_cast<size_t>(p - start);
}

// Masks of one 64-byte block, bit i for byte i.
struct BlockMasks {
  uint64_t quote, backslash, open, close;
};

uint64_t Mask16(__m128i chunk, char c) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(c))));
}

BlockMasks Classify(const char* p) {
  BlockMasks m{0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const int shift = 16 * k;
    m.quote |= Mask16(chunk, '"') << shift;
    m.backslash |= Mask16(chunk, '\\') << shift;
    m.open |= (Mask16(chunk, '{') | Mask16(chunk, '[')) << shift;
    m.close |= (Mask16(chunk, '}') | Mask16(chunk, ']')) << shift;
  }
  return m;
}

// The bytes that follow an odd-length run of backslashes (the escaped ones). `carry` is 1 when
// the previous block ended in such a run, and is updated for the next block.
uint64_t EscapedBytes(uint64_t backslash, uint64_t& carry) {
  constexpr uint64_t kEven = 0x5555555555555555ULL;
  constexpr uint64_t kOdd = ~kEven;
  const uint64_t starts = backslash & ~(backslash << 1);
  const uint64_t evenStartMask = kEven ^ carry;
  const uint64_t evenStarts = starts & evenStartMask;
  const uint64_t oddStarts = starts & ~evenStartMask;
  const uint64_t evenCarries = backslash + evenStarts;
  uint64_t oddCarries = 0;
  const bool overflow = __builtin_add_overflow(backslash, oddStarts, &oddCarries);
  oddCarries |= carry;
  carry = overflow ? 1 : 0;
  const uint64_t evenCarryEnds = evenCarries & ~backslash;
  const uint64_t oddCarryEnds = oddCarries & ~backslash;
  return (evenCarryEnds & kOdd) | (oddCarryEnds & kEven);
}

uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

bool IsScalarEnd(char c) {
  return IsJsonSpace(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"';
}

}  // namespace

ValueScanner::State ValueScanner::Scan(const char* data, size_t size, bool atEnd) {
  if (mode_ == Mode::kLeading) {
    while (pos_ < size && IsJsonSpace(data[pos_])) ++pos_;
    if (pos_ == size) return atEnd ? State::kNoValue : State::kNeedMore;
    const char c = data[pos_];
    start_ = pos_;
    first_ = c;
    if (c == '{' || c == '[') {
      mode_ = Mode::kContainer;
      depth_ = 1;
    } else if (c == '"') {
      mode_ = Mode::kString;
      inString_ = true;
    } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
      mode_ = Mode::kScalar;
    } else {
      return State::kInvalid;
    }
    ++pos_;
  }
  if (mode_ == Mode::kScalar) {
    // Literals are complete at their last letter, so "null" needs no byte after it.
    const char* literal = first_ == 't' ? "true" : first_ == 'f' ? "false" : first_ == 'n' ? "null" : nullptr;
    if (literal != nullptr) {
      const size_t len = std::strlen(literal);
      while (pos_ < size && pos_ - start_ < len) {
        if (data[pos_] != literal[pos_ - start_]) return State::kInvalid;
        ++pos_;
      }
      if (pos_ - start_ == len) return State::kComplete;
      return atEnd ? State::kTruncated : State::kNeedMore;
    }
    while (pos_ < size && !IsScalarEnd(data[pos_])) ++pos_;
    if (pos_ == size && !atEnd) return State::kNeedMore;
    return State::kComplete;
  }
  static constexpr char kStringStops[] = "\"\\";
  // A backslash escapes the byte after it anywhere; outside strings that text is not JSON and
  // the parser refuses it, but both scanning paths must agree on where the value ends.
  static constexpr char kStructure[] = "\"{}[]\\";
  if (mode_ == Mode::kContainer) {
    // Whole 64-byte blocks at a time: escaped quotes are found with carries across backslash
    // runs and string interiors with a prefix xor, so long strings full of escapes cost about
    // as much as plain text. The tail falls to the byte loop below, which keeps the same state.
    uint64_t escapeCarry = escape_ ? 1 : 0;
    uint64_t inString = inString_ ? ~uint64_t{0} : 0;
    while (size - pos_ >= 64) {
      const BlockMasks m = Classify(data + pos_);
      const uint64_t escaped = EscapedBytes(m.backslash, escapeCarry);
      const uint64_t quotes = m.quote & ~escaped;
      const uint64_t interior = PrefixXor(quotes) ^ inString;
      uint64_t structure = (m.open | m.close) & ~interior & ~escaped;
      while (structure != 0) {
        const int bit = __builtin_ctzll(structure);
        structure &= structure - 1;
        if ((m.open >> bit) & 1) {
          ++depth_;
        } else if (--depth_ == 0) {
          pos_ += static_cast<size_t>(bit) + 1;
          inString_ = false;
          escape_ = false;
          return State::kComplete;
        }
      }
      inString = static_cast<uint64_t>(static_cast<int64_t>(interior) >> 63);
      pos_ += 64;
    }
    inString_ = inString != 0;
    escape_ = escapeCarry != 0;
  }
  while (pos_ < size) {
    if (escape_) {
      escape_ = false;
      ++pos_;
      continue;
    }
    if (inString_) {
      // Escapes are skipped in place: payloads that carry JSON text are full of them.
      for (;;) {
        pos_ += FindAny(data + pos_, data + size, kStringStops);
        if (pos_ >= size || data[pos_] != '\\') break;
        pos_ += 2;
      }
      if (pos_ >= size) {
        if (pos_ > size) {
          pos_ = size;
          escape_ = true;  // the escaped byte has not arrived yet
        }
        break;
      }
      inString_ = false;
      ++pos_;
      if (mode_ == Mode::kString) return State::kComplete;
      continue;
    }
    pos_ += FindAny(data + pos_, data + size, kStructure);
    if (pos_ == size) break;
    const char c = data[pos_++];
    if (c == '\\') {
      escape_ = true;
    } else if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (--depth_ == 0) {
      return State::kComplete;
    }
  }
  return atEnd ? State::kTruncated : State::kNeedMore;
}

// ---- Parsing ----------------------------------------------------------------------------------

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the code unit of a "\uXXXX" escape at text[i] (which is the backslash), or -1.
int EscapedUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = HexValue(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Rewrites escaped surrogates that do not form a pair as \ufffd; nullopt when there are none.
std::optional<std::string> ReplaceLoneSurrogates(std::string_view text) {
  std::string out;
  bool changed = false;
  size_t copied = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const int unit = EscapedUnit(text, i);
    if (unit < 0) {
      ++i;  // skip the escaped character, which may be a backslash
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = EscapedUnit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;
        continue;
      }
    } else if (unit < 0xDC00 || unit > 0xDFFF) {
      i += 5;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out += "\\ufffd";
    copied = i + 6;
    changed = true;
    i += 5;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// A number literal that simdjson refuses: its position among all number literals of the text
// and the double it stands for.
struct OutsizeNumber {
  size_t ordinal;
  double value;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` follows the JSON number grammar; `integer` says it has no fraction or exponent.
bool IsJsonNumber(std::string_view token, bool& integer) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < token.size() && IsDigit(token[i])) ++i;
    return i > from;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  integer = true;
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
    integer = false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
    integer = false;
  }
  return i == token.size();
}

// The double of a number literal that simdjson refused, or nullopt when it is not such a literal:
// an integer that fits 64 bits, or a finite double (underflow to zero is accepted as it is).
std::optional<double> OutsizeValue(std::string_view token) {
  bool integer = false;
  if (!IsJsonNumber(token, integer)) return std::nullopt;
  const char* first = token.data();
  const char* last = first + token.size();
  if (integer) {
    int64_t i = 0;
    uint64_t u = 0;
    const bool fits = token[0] == '-' ? std::from_chars(first, last, i).ec == std::errc()
                                      : std::from_chars(first, last, u).ec == std::errc();
    if (fits) return std::nullopt;
  }
  // strtod rounds to nearest and gives an infinity past the range; the text is copied because
  // it needs a terminator.
  const std::string copy(token);
  const double d = std::strtod(copy.c_str(), nullptr);
  if (!integer && std::isfinite(d)) return std::nullopt;
  return d;
}

// Copies `text` into `out` with every outsize number literal replaced by "0" padded with blanks
// (offsets stay as they were) and lists them; empty when there are none.
std::vector<OutsizeNumber> PlaceholdOutsizeNumbers(std::string_view text, std::string& out) {
  std::vector<OutsizeNumber> found;
  size_t ordinal = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && !IsDigit(c)) continue;
    size_t end = i;
    while (end < text.size() && !IsScalarEnd(text[end])) ++end;
    if (auto value = OutsizeValue(text.substr(i, end - i))) {
      if (found.empty()) out.assign(text);
      out[i] = '0';
      std::fill(out.begin() + static_cast<ptrdiff_t>(i) + 1, out.begin() + static_cast<ptrdiff_t>(end), ' ');
      found.push_back(OutsizeNumber{ordinal, *value});
    }
    ++ordinal;
    i = end - 1;
  }
  return found;
}

// Writes the values of `outsize` over the placeholders on a parsed document's tape, where
// numbers stand in text order, each as a tagged word followed by its 64-bit payload.
void PatchNumbers(uint64_t* tape, const std::vector<OutsizeNumber>& outsize) {
  const size_t end = static_cast<size_t>(tape[0] & ((uint64_t{1} << 56) - 1));
  size_t ordinal = 0;
  auto next = outsize.begin();
  for (size_t i = 1; i < end && next != outsize.end(); ++i) {
    const char tag = static_cast<char>(tape[i] >> 56);
    if (tag != 'l' && tag != 'u' && tag != 'd') continue;
    if (ordinal++ == next->ordinal) {
      tape[i] = uint64_t{'d'} << 56;
      tape[i + 1] = std::bit_cast<uint64_t>(next->value);
      ++next;
    }
    ++i;  // the payload word
  }
}

}  // namespace

bool HasLoneSurrogate(std::string_view text) { return ReplaceLoneSurrogates(text).has_value(); }

Parser::Parser() = default;

Result<simdjson::dom::element> Parser::Parse(std::string_view text, bool padded) {
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    repair_ = ToValidUTF8(text);
    repair_.reserve(repair_.size() + simdjson::SIMDJSON_PADDING);
    text = repair_;
    padded = true;
  }
  auto result = parser_.parse(text.data(), text.size(), !padded);
  if (result.error() == simdjson::STRING_ERROR) {
    if (auto fixed = ReplaceLoneSurrogates(text)) {
      repair_ = std::move(*fixed);
      repair_.reserve(repair_.size() + simdjson::SIMDJSON_PADDING);
      text = repair_;  // the text it was made from is gone
      result = parser_.parse(repair_.data(), repair_.size(), false);
    }
  }
  if (result.error() == simdjson::NUMBER_ERROR) {
    // Integers beyond 64 bits and numbers beyond a double's range are valid JSON that simdjson
    // refuses; they are read as doubles (infinite for the latter), and each field decides.
    // A lone surrogate after the number would fail next; mend both at once.
    std::optional<std::string> surrogates = ReplaceLoneSurrogates(text);
    if (surrogates) text = *surrogates;
    if (auto outsize = PlaceholdOutsizeNumbers(text, numbers_); !outsize.empty()) {
      numbers_.reserve(numbers_.size() + simdjson::SIMDJSON_PADDING);
      result = parser_.parse(numbers_.data(), numbers_.size(), false);
      if (!result.error()) PatchNumbers(parser_.doc.tape.get(), outsize);
    }
  }
  if (result.error() == simdjson::MEMALLOC) return Fail(ErrOutOfMemory);
  if (result.error()) return Fail(Errorf("invalid JSON: %s", simdjson::error_message(result.error())));
  return result.value_unsafe();
}

// ---- Frames -----------------------------------------------------------------------------------

namespace {
constexpr size_t kReadChunk = 1 << 16;
}

FrameReader::FrameReader(ByteSource& source) : source_(source) {}

Result<bool> FrameReader::Fill() {
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, size_ - begin_);
    scanner_.Shift(begin_);
    consumed_ += begin_;
    size_ -= begin_;
    begin_ = 0;
  }
  const size_t need = size_ + kReadChunk + simdjson::SIMDJSON_PADDING;
  if (cap_ < need) {
    size_t cap = cap_ == 0 ? need : cap_;
    while (cap < need) cap *= 2;
    auto grown = std::make_unique_for_overwrite<char[]>(cap);
    if (size_ > 0) std::memcpy(grown.get(), buf_.get(), size_);
    buf_ = std::move(grown);
    cap_ = cap;
  }
  const size_t n = TR_TRY(source_.Read(buf_.get() + size_, cap_ - size_ - simdjson::SIMDJSON_PADDING));
  if (n == 0) {
    eof_ = true;
    return false;
  }
  size_ += n;
  return true;
}

Result<std::optional<std::string_view>> FrameReader::Next() {
  scanner_.Reset(begin_);
  for (;;) {
    const char* data = buf_ ? buf_.get() : "";
    switch (scanner_.Scan(data, size_, eof_)) {
      case ValueScanner::State::kNoValue:
        if (eof_) {
          begin_ = size_;
          return std::optional<std::string_view>();
        }
        break;
      case ValueScanner::State::kNeedMore:
        break;
      case ValueScanner::State::kTruncated:
        return Fail(Errorf("unexpected end of input inside the value that starts at byte %d",
                           consumed_ + scanner_.start()));
      case ValueScanner::State::kInvalid:
        return Fail(Errorf("invalid character at byte %d", consumed_ + scanner_.end()));
      case ValueScanner::State::kComplete: {
        lastOffset_ = consumed_ + scanner_.start();
        const size_t start = scanner_.start();
        begin_ = scanner_.end();
        return std::optional<std::string_view>(std::string_view(buf_.get() + start, begin_ - start));
      }
    }
    TR_TRY(Fill());
  }
}

// ---- Typed decoding ---------------------------------------------------------------------------

bool FoldEquals(std::string_view key, std::string_view name) {
  size_t i = 0;
  size_t j = 0;
  while (i < key.size() && j < name.size()) {
    const DecodedRune d = DecodeRune(key.substr(i));
    char32_t r = d.rune;
    if (r == 0x212A) r = U'k';       // KELVIN SIGN
    else if (r == 0x17F) r = U's';   // LATIN SMALL LETTER LONG S
    if (r >= 0x80) return false;
    const auto lower = [](char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; };
    if (lower(r) != lower(static_cast<unsigned char>(name[j]))) return false;
    i += static_cast<size_t>(d.width);
    ++j;
  }
  return i == key.size() && j == name.size();
}

std::optional<std::string_view> PlainKey(simdjson::ondemand::raw_json_string key) {
  // The raw key runs up to its closing quote, which on-demand has already found valid.
  const char* begin = key.raw();
  const char* p = begin;
  while (*p != '"') {
    if (*p == '\\') return std::nullopt;
    ++p;
  }
  return std::string_view(begin, static_cast<size_t>(p - begin));
}

namespace {

// appendUTF8 writes code point `c` (below 0x110000) in UTF-8.
char* appendUTF8(char* p, uint32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

// hex4 reads the four hex digits at p, or -1.
int hex4(const char* p) {
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = HexValue(p[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

bool ReadText(simdjson::ondemand::value value, std::string& out) {
  // The token runs from the opening quote to the next token, so it holds the whole string.
  const std::string_view token = value.raw_json_token();
  simdjson::ondemand::raw_json_string raw;
  if (value.get_raw_json_string().get(raw) != simdjson::SUCCESS) return false;
  // The parser has checked where the string ends, its UTF-8 and that no control byte stands
  // unescaped in it, and the text is padded, so whole 16-byte blocks may be read past its end.
  // The unescaped text is never longer than the raw one.
  const char* s = raw.raw();
  const auto room = token.size() + simdjson::SIMDJSON_PADDING;
  if (room >= (size_t{1} << 16) && out.capacity() < room) out = TakeBuffer(room);
  bool ok = true;
  out.resize_and_overwrite(room, [&](char* data, size_t) {
    char* p = data;
    for (;;) {
      // Copy a block whole, then keep what comes before its first quote or backslash.
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), chunk);
      const int stops = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                                       _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))));
      if (stops == 0) {
        s += 16;
        p += 16;
        continue;
      }
      const int at = __builtin_ctz(stops);
      s += at;
      p += at;
      if (*s == '"') break;
      const char c = s[1];
      s += 2;
      switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '/': *p++ = '/'; break;
        case 'b': *p++ = '\b'; break;
        case 'f': *p++ = '\f'; break;
        case 'n': *p++ = '\n'; break;
        case 'r': *p++ = '\r'; break;
        case 't': *p++ = '\t'; break;
        case 'u': {
          const int unit = hex4(s);
          if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
            ok = false;
            return size_t{0};
          }
          s += 4;
          uint32_t code = static_cast<uint32_t>(unit);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = s[0] == '\\' && s[1] == 'u' ? hex4(s + 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) {
              ok = false;
              return size_t{0};
            }
            s += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
          }
          p = appendUTF8(p, code);
          break;
        }
        default:
          ok = false;
          return size_t{0};
      }
    }
    return static_cast<size_t>(p - data);
  });
  return ok;
}

size_t MatchKey(std::string_view key, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (FoldEquals(key, names[i])) return i;
  }
  return names.size();
}

const char* TypeName(simdjson::dom::element_type t) {
  using simdjson::dom::element_type;
  switch (t) {
    case element_type::ARRAY: return "array";
    case element_type::OBJECT: return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return "number";
    case element_type::STRING: return "string";
    case element_type::BOOL: return "boolean";
    case element_type::NULL_VALUE: return "null";
  }
  return "value";
}

Result<simdjson::dom::element> ParseOne(Parser& parser, std::string_view text, Trailing trailing) {
  ValueScanner scanner;
  switch (scanner.Scan(text.data(), text.size(), true)) {
    case ValueScanner::State::kNoValue:
    case ValueScanner::State::kTruncated:
    case ValueScanner::State::kNeedMore:
      return Fail(Error("unexpected end of JSON input"));
    case ValueScanner::State::kInvalid:
      return Fail(Errorf("invalid character at offset %d", scanner.end()));
    case ValueScanner::State::kComplete:
      break;
  }
  size_t rest = scanner.end();
  while (rest < text.size() && IsJsonSpace(text[rest])) ++rest;
  if (rest < text.size() && !(trailing == Trailing::kClosingBracket && (text[rest] == ']' || text[rest] == '}'))) {
    return Fail(ErrMultipleValues);
  }
  return parser.Parse(text.substr(scanner.start(), scanner.end() - scanner.start()));
}

}  // namespace common::json
