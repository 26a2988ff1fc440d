/*
 * Turns JSON request bodies into protobuf request bytes for the data-host functions. A path is
 * reduced to a function name, and that name selects a field table. EncodeRequestJSON then walks
 * the table in order, finds each field's key in the JSON object and passes the value to
 * appendField, which parses and writes it by kind. Every integer goes through one text parser
 * whatever its JSON form, so numbers and digit strings share the same sign and width rules. The
 * column-mode encoders need no table: they write fields 10000 to 10002 inside field-1 entries.
 */
#include "datahost/protocol/request.h"

#include <limits>
#include <optional>

#include "common/json_reader.h"
#include "common/text.h"
#include "datahost/protocol/wire.h"

namespace dhproto {

using common::Errorf;
using common::Fail;
using K = requestFieldKind;

namespace {

// ---- Field tables -----------------------------------------------------------------------------
// Like-named keys differ in width between functions ("left_time" is 64 bits in "k" and 32 in
// "t"), so each function keeps its own list.

constexpr requestField kRank[] = {
    {"block_id", 1, K::uintField, 32},   {"start_idx", 2, K::intField, 32},  {"row_count", 3, K::uintField, 32},
    {"sort_id", 4, K::uintField, 32},    {"sort_kind", 5, K::uintField, 32}, {"filter", 6, K::uintField, 32},
    {"secs", 11, K::stringListField, 0}, {"zsmin", 31, K::uintField, 32},
};
// Like kRank plus replay fields 41 and 42, whose tags take two varint bytes (c8 02 and d0 02).
constexpr requestField kRankReplay[] = {
    {"block_id", 1, K::uintField, 32},     {"start_idx", 2, K::intField, 32},  {"row_count", 3, K::uintField, 32},
    {"sort_id", 4, K::uintField, 32},      {"sort_kind", 5, K::uintField, 32}, {"filter", 6, K::uintField, 32},
    {"secs", 11, K::stringListField, 0},   {"zsmin", 31, K::uintField, 32},    {"replay_type", 41, K::uintField, 32},
    {"replay_time", 42, K::uintField, 64},
};
// Range ranking adds fields 7 to 9 and has no zsmin.
constexpr requestField kRangeRank[] = {
    {"block_id", 1, K::uintField, 32},   {"start_idx", 2, K::intField, 32},  {"row_count", 3, K::uintField, 32},
    {"sort_id", 4, K::uintField, 32},    {"sort_kind", 5, K::uintField, 32}, {"filter", 6, K::uintField, 32},
    {"start_time", 7, K::uintField, 64}, {"end_time", 8, K::uintField, 64},  {"adjust_mode", 9, K::uintField, 32},
    {"secs", 11, K::stringListField, 0},
};
// col_ids is the only integer-list field in any table.
constexpr requestField kBlockData[] = {
    {"block_id", 1, K::uintField, 32},
    {"filter", 6, K::uintField, 32},
    {"col_ids", 12, K::uintListField, 32},
    {"zsmin", 31, K::uintField, 32},
};
constexpr requestField kCapitalFlow[] = {
    {"cftype", 1, K::uintField, 32},
    {"sort_id", 2, K::uintField, 32},
    {"sort_kind", 3, K::uintField, 32},
};
constexpr requestField kIndex[] = {{"secs", 1, K::stringListField, 0}};
constexpr requestField kKline[] = {
    {"sec", 1, K::stringField, 0},           {"frequency", 2, K::uintField, 64},
    {"left_time", 3, K::uintField, 64},      {"left_count", 4, K::uintField, 32},
    {"right_time", 5, K::uintField, 64},     {"right_count", 6, K::uintField, 32},
    {"freq_multiple", 11, K::uintField, 64}, {"adjust", 12, K::uintField, 32},
    {"adjust_time", 13, K::uintField, 64},   {"left_begin", 14, K::uintField, 64},
    {"right_end", 15, K::uintField, 64},     {"supplementary", 16, K::uintField, 32},
};
constexpr requestField kMinute[] = {
    {"sec", 1, K::stringField, 0},     {"left_day_count", 2, K::uintField, 32}, {"left_begin", 3, K::uintField, 64},
    {"left_end", 4, K::uintField, 64}, {"right_begin", 5, K::uintField, 64},    {"right_end", 6, K::uintField, 64},
};
// Here left_time is 32 bits, so 4294967296 fails in "t" although it encodes in "k".
constexpr requestField kTrades[] = {
    {"sec", 1, K::stringField, 0},      {"end_time", 2, K::uintField, 64}, {"count", 3, K::uintField, 32},
    {"left_time", 4, K::uintField, 32}, {"fillSS", 5, K::uintField, 32},
};
constexpr requestField kSecurityOnly[] = {{"sec", 1, K::stringField, 0}};
constexpr requestField kSingleCapital[] = {{"sec", 1, K::stringField, 0}, {"range", 2, K::uintField, 32}};
constexpr requestField kRealData[] = {
    {"block_id", 1, K::uintField, 32},
    {"type", 2, K::uintField, 32},
    {"begin", 3, K::uintField, 64},
    {"end", 4, K::uintField, 64},
};
// Through this table a zero reserved value writes nothing, unlike ServerInfoRequest::Encode.
constexpr requestField kServerInfo[] = {{"reserved", 1, K::uintField, 32}};
constexpr requestField kSecuritySet[] = {
    {"secs", 1, K::stringListField, 0},
    {"type", 2, K::uintField, 32},
    {"uri", 3, K::stringField, 0},
};
constexpr requestField kStatus[] = {{"markets", 1, K::stringListField, 0}};

struct functionTable {
  std::string_view function;
  std::span<const requestField> fields;
};

// Some names share one table ("r" and "cg"; "s", "a" and "p") and so encode identically; lookup
// matches the lowercased name exactly.
constexpr functionTable kTables[] = {
    {"r", kRank},         {"cg", kRank},        {"rr", kRankReplay},  {"rrk", kRangeRank},     {"bd", kBlockData},
    {"cf", kCapitalFlow}, {"i", kIndex},        {"k", kKline},        {"m", kMinute},          {"t", kTrades},
    {"s", kSecurityOnly}, {"a", kSecurityOnly}, {"p", kSecurityOnly}, {"scf", kSingleCapital}, {"rd", kRealData},
    {"si", kServerInfo},  {"ss", kSecuritySet}, {"status", kStatus},
};

// ---- Reading the named values -----------------------------------------------------------------

Error parseError(std::string_view text, std::string_view why) { return Errorf("parsing %q: %s", text, why); }

// parseInteger reads base-10 digits (a sign only when signed) that fit `bits`, and returns the
// 64-bit pattern of the value.
Result<uint64_t> parseInteger(std::string_view text, bool isSigned, int bits) {
  std::string_view digits = text;
  bool negative = false;
  // Only signed fields take a sign; for unsigned ones "+5" or "-1" fails as invalid syntax in the
  // digit loop.
  if (isSigned && !digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // An empty text or a bare sign is invalid syntax.
  if (digits.empty()) return Fail(parseError(text, "invalid syntax"));
  uint64_t magnitude = 0;
  bool overflow = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return Fail(parseError(text, "invalid syntax"));
    const auto d = static_cast<uint64_t>(c - '0');
    // This is magnitude*10 + d > max rearranged so that the test itself cannot overflow:
    // 1844674407370955161 followed by 5 just fits as 2^64 - 1, and followed by 6 does not.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
    // After an overflow the loop keeps scanning, so a later non-digit still reports invalid syntax
    // rather than out of range.
    if (!overflow) magnitude = magnitude * 10 + d;
  }
  if (!isSigned) {
    // Any bits value other than 32 is treated as 64.
    const uint64_t max = bits == 32 ? std::numeric_limits<uint32_t>::max() : std::numeric_limits<uint64_t>::max();
    if (overflow || magnitude > max) return Fail(parseError(text, "value out of range"));
    return magnitude;
  }
  // The negative limit is one further than the positive one.
  const uint64_t limit = (bits == 32 ? uint64_t{1} << 31 : uint64_t{1} << 63) - (negative ? 0 : 1);
  if (overflow || magnitude > limit) return Fail(parseError(text, "value out of range"));
  // A negative value becomes its 64-bit two's complement, so even a 32-bit field writes -1 as a
  // ten-byte varint.
  return negative ? uint64_t{0} - magnitude : magnitude;
}

// requestJSONInteger reads a JSON number, or a text holding one, as parseInteger does: 300 and
// "300" agree, while 1.5, 1e3, true or a negative number for an unsigned field fail.
Result<uint64_t> requestJSONInteger(simdjson::dom::element el, bool isSigned, int bits) {
  using simdjson::dom::element_type;
  // Numbers are turned back into text and parsed, so every form shares parseInteger's rules.
  switch (el.type()) {
    case element_type::INT64: {
      const int64_t v = el.get_int64().value_unsafe();
      return parseInteger(std::to_string(v), isSigned, bits);
    }
    case element_type::UINT64: return parseInteger(std::to_string(el.get_uint64().value_unsafe()), isSigned, bits);
    case element_type::STRING: return parseInteger(el.get_string().value_unsafe(), isSigned, bits);
    // Doubles, booleans, null, arrays and objects fail, quoting the element as minify prints it,
    // for example "1000.0" for 1e3.
    default: return Fail(parseError(simdjson::minify(el), "invalid syntax"));
  }
}

Result<void> appendField(std::string& out, const requestField& f, simdjson::dom::element el) {
  using simdjson::dom::element_type;
  // Strict decoding makes a number given for a text fail instead of being converted.
  const auto policy = common::json::Policy::kStrict;
  switch (f.kind) {
    case K::uintField:
    case K::intField: {
      auto v = requestJSONInteger(el, f.kind == K::intField, f.bits);
      if (!v) return Fail(Errorf("invalid DH integer field %s: %w", f.name, v.error()));
      // A zero scalar is left out, the same as an absent key; elements of an integer list below
      // keep their zeros.
      if (*v != 0) AppendUint(out, f.num, *v);
      return {};
    }
    case K::stringField: {
      std::string s;
      if (auto r = common::json::DecodeValue(el, s, policy); !r) {
        return Fail(Errorf("invalid DH string field %s: %w", f.name, r.error()));
      }
      // An empty text is left out, but empty texts inside a list are written as zero-length
      // entries.
      if (!s.empty()) AppendString(out, f.num, s);
      return {};
    }
    case K::stringListField: {
      std::vector<std::string> list;
      // A null element of the list comes back as an empty text; a number element fails with its
      // index.
      if (auto r = common::json::DecodeValue(el, list, policy); !r) {
        return Fail(Errorf("invalid DH string list field %s: %w", f.name, r.error()));
      }
      for (const std::string& s : list) AppendString(out, f.num, s);
      return {};
    }
    case K::uintListField: {
      simdjson::dom::array list;
      // A value that is not an array fails, naming the JSON type that was found.
      if (el.get_array().get(list) != simdjson::SUCCESS) {
        return Fail(Errorf("invalid DH integer list field %s: %w", f.name,
                           Errorf("cannot decode %s as an array", common::json::TypeName(el.type()))));
      }
      for (simdjson::dom::element item : list) {
        // List elements are always read unsigned at the field's width.
        auto v = requestJSONInteger(item, false, f.bits);
        if (!v) return Fail(Errorf("invalid DH integer field %s: %w", f.name, v.error()));
        AppendUint(out, f.num, *v);
      }
      return {};
    }
  }
  // Reached only for a kind outside the enum, which writes nothing.
  return {};
}

// Column-mode entries nest fields 10000 to 10002 in one field-1 message each.
constexpr uint64_t kEntryField = 1;
// As tags these become three-byte varints: 10000 with the bytes wire type is 82 f1 04, and with
// the varint type 80 f1 04.
constexpr uint64_t kFirstColumn = 10000;
constexpr uint64_t kSecondColumn = 10001;
constexpr uint64_t kThirdColumn = 10002;

// Each entry is a length-delimited field 1, written even when inner is empty.
void appendEntry(std::string& out, const std::string& inner) { AppendBytes(out, kEntryField, inner); }

// The security is written even when empty; a negative offset is cast to its two's complement and
// so takes ten bytes.
std::string encodeCalendarRequest(std::string_view sec, std::string_view start, int64_t offset) {
  std::string inner;
  AppendString(inner, kFirstColumn, sec);
  if (!start.empty()) AppendString(inner, kSecondColumn, start);
  if (offset != 0) AppendUint(inner, kThirdColumn, static_cast<uint64_t>(offset));
  std::string out;
  appendEntry(out, inner);
  return out;
}

}  // namespace

// Only ASCII capitals are lowered, and only one leading "dh/" is removed after slashes are
// trimmed, so inner slashes stay: "/dh/a/b/" gives "a/b".
std::string requestFunctionName(std::string_view path) {
  std::string name(path);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const size_t first = name.find_first_not_of('/');
  // An empty path, or one of slashes only, gives an empty name.
  if (first == std::string::npos) return {};
  // Removes all leading and trailing slashes; find_last_not_of cannot fail here because a
  // non-slash character exists.
  name = name.substr(first, name.find_last_not_of('/') - first + 1);
  // Lowering comes first, which is what lets "/DH/K/" reach "k".
  if (name.starts_with("dh/")) name.erase(0, 3);
  return name;
}

// A linear scan in which the first table with a matching name wins.
Result<std::span<const requestField>> requestFields(std::string_view function) {
  for (const functionTable& t : kTables) {
    if (t.function == function) return t.fields;
  }
  return Fail(Errorf("no protobuf field table for /dh/%s", function));
}

Result<std::string> EncodeRequestJSON(std::string_view path, std::string_view body) {
  // The table is looked up first, so an unknown function fails even when the body is empty.
  const std::span<const requestField> fields = TR_TRY(requestFields(requestFunctionName(path)));
  std::string out;
  if (common::TrimSpace(body).empty()) return out;  // an absent body writes nothing
  common::json::Parser parser;
  auto parsed = common::json::ParseOne(parser, body, common::json::Trailing::kNothing);
  // Text that cannot be parsed fails under this prefix.
  if (!parsed) return Fail(Errorf("encode DH request: %w", parsed.error()));
  const simdjson::dom::element root = *parsed;
  if (root.type() == simdjson::dom::element_type::NULL_VALUE) return out;
  if (root.type() != simdjson::dom::element_type::OBJECT) {
    return Fail(
        Errorf("encode DH request: %w", Errorf("cannot decode %s as an object", common::json::TypeName(root.type()))));
  }
  const simdjson::dom::object object = root.get_object().value_unsafe();
  // The output follows table order, not body order.
  for (const requestField& f : fields) {
    // A key given twice counts with its last value, as a map read back from the text would.
    std::optional<simdjson::dom::element> value;
    // Every key is scanned for every field, so the last duplicate wins; keys that match no table
    // name are never read.
    for (auto [key, item] : object) {
      if (key == f.name) value = item;
    }
    if (!value || value->type() == simdjson::dom::element_type::NULL_VALUE) continue;
    // The first bad value ends encoding with its error, and the partial output is dropped.
    TR_TRY(appendField(out, f, *value));
  }
  return out;
}

Result<std::string> SnapshotRequest::Encode() const {
  // Blankness is judged on the trimmed text, but the untrimmed security is written, so " sh" goes
  // out with its blank.
  if (common::TrimSpace(Security).empty()) return Fail("snapshot request needs a security");
  std::string out;
  AppendString(out, 1, Security);
  return out;
}

Result<std::string> ServerInfoRequest::Encode() const {
  std::string out;
  // AppendUint writes the zero itself, giving 08 00; only appendField drops zeros.
  AppendUint(out, 1, 0);
  return out;
}

std::string EncodeSnapshotCMRequest(std::span<const std::string> securities) {
  std::string out;
  std::string inner;
  for (const std::string& sec : securities) {
    // inner is reused and cleared for each entry; an empty security still gives an entry with a
    // zero-length field 10000.
    inner.clear();
    AppendString(inner, kFirstColumn, sec);
    appendEntry(out, inner);
  }
  return out;
}

std::string EncodeRankCMRequest(std::span<const RankCMRequestEntry> entries) {
  std::string out;
  std::string inner;
  for (const RankCMRequestEntry& e : entries) {
    inner.clear();
    // Zero and empty members are left out, yet each entry is still written, so an all-default
    // entry becomes 0a 00 and the output keeps one entry per input.
    if (e.BlockID != 0) AppendUint(inner, kFirstColumn, e.BlockID);
    if (!e.Security.empty()) AppendString(inner, kSecondColumn, e.Security);
    if (e.ZSMinutes != 0) AppendUint(inner, kThirdColumn, e.ZSMinutes);
    appendEntry(out, inner);
  }
  return out;
}

std::string EncodeTradingDayRequest(std::string_view sec, std::string_view startDate, int64_t offset) {
  // Both calendar requests share one encoding, so equal arguments give equal bytes.
  return encodeCalendarRequest(sec, startDate, offset);
}

std::string EncodeTradingTimeRequest(std::string_view sec, std::string_view startTime, int64_t offset) {
  return encodeCalendarRequest(sec, startTime, offset);
}

}  // namespace dhproto
