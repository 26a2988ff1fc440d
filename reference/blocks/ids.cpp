// Block types, their kinds and the 32-bit id rule shared by every block source.
#include "reference/blocks/blocks.h"

#include "common/text.h"

namespace blocks {

KindInfo kindOf(uint8_t type) {
  switch (type) {
    case 1: return {kKindIndustry, "tdx", 1};
    case 2: return {kKindIndustry, "tdx", 2};
    case 3: return {kKindIndustry, "tdx", 3};
    case 4: return {kKindIndustry, "csrc", 1};
    case 5: return {kKindIndustry, "csrc", 2};
    case 6: return {kKindIndustry, "sw", 1};
    case 7: return {kKindIndustry, "sw", 2};
    case 8: return {kKindIndustry, "sw", 3};
    case 9: return {kKindIndustry, "zx", 1};
    case 10: return {kKindIndustry, "zx", 2};
    case 11: return {kKindIndustry, "zx", 3};
    case 12: return {kKindRegion, "", 1};
    case 32: return {kKindConcept, "", 1};
    case 33: return {kKindStyle, "", 1};
    case 34: return {kKindIndex, "", 1};
    case 35: return {kKindIndex, "", 1};
    case 36: return {kKindSecType, "", 1};
    case kTypeCombo: return {kKindCombo, "", 1};
    default: return {};
  }
}

uint8_t mergedType(uint8_t type) {
  if (type >= 1 && type <= 3) return 1;
  if (type == 4 || type == 5) return 4;
  if (type >= 6 && type <= 8) return 6;
  if (type >= 9 && type <= 11) return 9;
  return type;
}

uint32_t stringToInt24(std::string_view key) {
  // Short keys fold every byte, letters included (by their code minus '0'), which is how the
  // publisher numbers keys such as T0101; long keys keep only their digits. Wrap-around is part
  // of the rule.
  uint32_t value = 0;
  const bool all = key.size() <= 6;
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (!all && (b < '0' || b > '9')) continue;
    value = value * 10u + (static_cast<uint32_t>(b) - 48u);
  }
  return value;
}

uint32_t BlockID(uint8_t type, std::string_view key) {
  // No masking: a key number of 2^24 or more carries into the group byte.
  return stringToInt24(key) + (static_cast<uint32_t>(mergedType(type)) << 24);
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view piece =
        common::TrimSpace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace blocks
