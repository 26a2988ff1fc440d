#include "research/common/reply.h"

#include <cstring>

#include "common/utf8.h"

namespace research {

namespace {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

// A refusal worded as the parser words it past this size would need as much memory as the
// parse this reading avoids; it is worded from the on-demand parser's finding instead.
constexpr size_t kWordedBytes = 16 << 20;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// checkString: the content of a string from just after its opening quote. Escapes must be
// well formed and no byte below 0x20 may stand in it; any four hex digits pass, since a lone
// surrogate reads as U+FFFD.
error_code checkString(const char* p) {
  for (;; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return simdjson::SUCCESS;
    if (c < 0x20) return simdjson::UNESCAPED_CHARS;
    if (c != '\\') continue;
    ++p;
    switch (*p) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u':
        if (!isHex(p[1]) || !isHex(p[2]) || !isHex(p[3]) || !isHex(p[4])) return simdjson::STRING_ERROR;
        p += 4;
        break;
      default: return simdjson::STRING_ERROR;
    }
  }
}

std::string_view trimEnd(std::string_view token) {
  while (!token.empty() && common::json::IsJsonSpace(token.back())) token.remove_suffix(1);
  return token;
}

// walker visits every value of a document, so that the on-demand parser, which checks only what
// is read, checks it all; scalars are checked as the parser of a whole text checks them.
class walker {
 public:
  explicit walker(const common::Context& ctx) : pacer_(&ctx) {}

  error_code value(ondemand::value v) {
    if (auto r = pacer_.Step(); !r) {
      ended_ = r.error();
      return simdjson::UNEXPECTED_ERROR;  // unwinds; ended_ tells why
    }
    ondemand::json_type type;
    if (auto e = v.type().get(type)) return e;
    switch (type) {
      case ondemand::json_type::object: {
        const nest level(depth_);
        if (depth_ > kMaxDepth) return simdjson::DEPTH_ERROR;
        ondemand::object object;
        if (auto e = v.get_object().get(object)) return e;
        for (auto member : object) {
          ondemand::field field;
          if (auto e = std::move(member).get(field)) return e;
          if (auto e = checkString(field.key().raw())) return e;
          if (auto e = value(field.value())) return e;
        }
        return simdjson::SUCCESS;
      }
      case ondemand::json_type::array: {
        const nest level(depth_);
        if (depth_ > kMaxDepth) return simdjson::DEPTH_ERROR;
        ondemand::array array;
        if (auto e = v.get_array().get(array)) return e;
        for (auto element : array) {
          ondemand::value item;
          if (auto e = std::move(element).get(item)) return e;
          if (auto e = value(item)) return e;
        }
        return simdjson::SUCCESS;
      }
      case ondemand::json_type::string: {
        // Read, so that the parser moves past it: a string left unread is skipped by a rule that
        // would take a ":" after it for a member's.
        ondemand::raw_json_string raw;
        if (auto e = v.get_raw_json_string().get(raw)) return e;
        return checkString(raw.raw());
      }
      case ondemand::json_type::number: {
        ondemand::number number;
        if (v.get_number().get(number) == simdjson::SUCCESS) return simdjson::SUCCESS;
        // Integers beyond 64 bits and numbers beyond a double's range are refused here and
        // taken by the whole parser: it judges the token, which is then skipped as one.
        return numbers_.Parse(trimEnd(v.raw_json_token()), true) ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
      }
      case ondemand::json_type::boolean:
      case ondemand::json_type::null: {
        const std::string_view token = trimEnd(v.raw_json_token());
        if (token == "true" || token == "false") {
          bool flag = false;
          return v.get_bool().get(flag);
        }
        if (token == "null") {
          bool null = false;
          if (auto e = v.is_null().get(null)) return e;
          return null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
        }
        return token.front() == 't' ? simdjson::T_ATOM_ERROR
               : token.front() == 'f' ? simdjson::F_ATOM_ERROR
                                      : simdjson::N_ATOM_ERROR;
      }
    }
    return simdjson::TAPE_ERROR;
  }

  const std::optional<common::Error>& ended() const { return ended_; }

 private:
  // The parser of a whole text takes lists and objects nested this deep at most, its own
  // document level making up its limit of 1024.
  static constexpr size_t kMaxDepth = simdjson::DEFAULT_MAX_DEPTH - 1;
  struct nest {
    explicit nest(size_t& depth) : depth_(++depth) {}
    ~nest() { --depth_; }
    size_t& depth_;
  };

  size_t depth_ = 0;
  common::ContextPacer pacer_;
  common::json::Parser numbers_;
  std::optional<common::Error> ended_;
};

// standIn: `text` with each byte that is not UTF-8 replaced by "?", which the parser of a whole
// text would read as U+FFFD: the same length, so spans keep their places, and the same verdict,
// since "?" stands in no JSON token outside a string.
std::string standIn(std::string_view text) {
  std::string out;
  out.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  for (size_t i = 0; i < text.size();) {
    const common::DecodedRune r = common::DecodeRune(text.substr(i));
    if (r.rune == common::kRuneError && r.width == 1) {
      out += '?';
      ++i;
    } else {
      out.append(text.substr(i, static_cast<size_t>(r.width)));
      i += static_cast<size_t>(r.width);
    }
  }
  return out;
}

// walk: the on-demand parser's verdict on a text whose value is a list or an object.
common::Result<void> walk(std::string_view text, const common::Context& ctx) {
  ondemand::parser parser;
  ondemand::document doc;
  error_code e = parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING).get(doc);
  walker w(ctx);
  if (!e) {
    ondemand::value root;
    e = doc.get_value().get(root);
    if (!e) e = w.value(root);
    // Nothing may follow the value.
    if (!e && doc.current_location().error() != simdjson::OUT_OF_BOUNDS) e = simdjson::TAPE_ERROR;
  }
  if (w.ended()) return common::Fail(*w.ended());
  if (e) return common::Fail(common::Errorf("invalid JSON: %s", simdjson::error_message(e)));
  return {};
}

}  // namespace

namespace detail {

common::Result<void> OnDemandVerdict(std::string& text, const common::Context& ctx) {
  if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  size_t first = 0;
  while (first < text.size() && common::json::IsJsonSpace(text[first])) ++first;
  if (first == text.size() || (text[first] != '{' && text[first] != '[')) {
    // A scalar costs the parser nothing to speak of.
    common::json::Parser parser;
    auto el = parser.Parse(text, true);
    if (!el) return common::Fail(el.error());
    return {};
  }
  if (simdjson::validate_utf8(text.data(), text.size())) return walk(text, ctx);
  return walk(standIn(text), ctx);
}

}  // namespace detail

common::Result<void> CheckJSON(std::string& text, const common::Context& ctx) {
  common::Result<void> verdict = detail::OnDemandVerdict(text, ctx);
  if (verdict || common::Is(verdict.error(), common::ErrDeadlineExceeded) ||
      common::Is(verdict.error(), common::ErrCanceled) || text.size() > kWordedBytes) {
    return verdict;
  }
  // The parser of a whole text words its refusal, and it has the last word.
  common::json::Parser parser;
  auto el = parser.Parse(text, true);
  if (!el) return common::Fail(el.error());
  return {};
}

std::string_view TypeName(std::string_view value) {
  switch (value.empty() ? '\0' : value.front()) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "boolean";
    case 'n': return "null";
    default: return "number";
  }
}

Cursor::Cursor(std::string_view container) : text_(container) {
  pos_ = skipSpace(0);
  if (pos_ < text_.size() && (text_[pos_] == '{' || text_[pos_] == '[')) {
    object_ = text_[pos_] == '{';
    ++pos_;
  } else {
    pos_ = text_.size();
  }
}

size_t Cursor::skipSpace(size_t pos) const {
  while (pos < text_.size() && common::json::IsJsonSpace(text_[pos])) ++pos;
  return pos;
}

std::string_view Cursor::scan() {
  scanner_.Reset(pos_);
  if (scanner_.Scan(text_.data(), text_.size(), true) != common::json::ValueScanner::State::kComplete) {
    pos_ = text_.size();
    return {};
  }
  pos_ = scanner_.end();
  return text_.substr(scanner_.start(), scanner_.end() - scanner_.start());
}

bool Cursor::Next(std::string_view& name, std::string_view& value) {
  pos_ = skipSpace(pos_);
  if (pos_ < text_.size() && text_[pos_] == ',') pos_ = skipSpace(pos_ + 1);
  if (pos_ >= text_.size() || text_[pos_] == ']' || text_[pos_] == '}') return false;
  name = {};
  if (object_) {
    name = scan();
    if (name.empty()) return false;
    pos_ = skipSpace(pos_);
    if (pos_ >= text_.size() || text_[pos_] != ':') return false;
    pos_ = skipSpace(pos_ + 1);
  }
  value = scan();
  return !value.empty();
}

bool Cursor::Next(std::string_view& value) {
  std::string_view name;
  return Next(name, value);
}

size_t Count(std::string_view list) {
  Cursor elements(list);
  size_t n = 0;
  for (std::string_view item; elements.Next(item);) ++n;
  return n;
}

std::string_view Reader::Text(std::string_view value) {
  const std::string_view inner = value.substr(1, value.size() - 2);
  if (std::memchr(inner.data(), '\\', inner.size()) == nullptr &&
      simdjson::validate_utf8(inner.data(), inner.size())) {
    return inner;
  }
  std::string_view text;
  if (auto el = parse(value); !el || el->get(text) != simdjson::SUCCESS) return {};
  return text;
}

common::Result<simdjson::dom::element> Reader::parse(std::string_view value) {
  if (value.front() == '{') return parser_.Parse("{}");
  if (value.front() == '[') return parser_.Parse("[]");
  return parser_.Parse(value, true);
}

std::vector<std::optional<std::string_view>> Reader::Pick(std::string_view object,
                                                          std::span<const std::string_view> names) {
  std::vector<std::optional<std::string_view>> found(names.size());
  std::vector<uint8_t> exact(names.size());
  Cursor members(object);
  std::string_view name, value;
  while (members.Next(name, value)) {
    const std::string_view key = Text(name);
    for (size_t i = 0; i < names.size(); ++i) {
      const bool isExact = key == names[i];
      if (isExact || (!exact[i] && common::json::FoldEquals(key, names[i]))) {
        found[i] = value;
        exact[i] = exact[i] || isExact;
      }
    }
  }
  return found;
}

}  // namespace research
