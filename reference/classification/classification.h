// Classification: which blocks of a dimension (industries of a standard and level, regions,
// concepts, styles, indexes) hold a security, answered over a loaded block dictionary.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/json_writer.h"
#include "reference/blocks/blocks.h"

namespace classification {

inline constexpr std::string_view kProvenanceSource = "DH-filecenter:latest_blocks.db3+SysBlocks.xml";

// Dimension names a set of blocks: a kind, for industries optionally a standard and a level.
struct Dimension {
  std::string Kind;      // "industry", "region", "concept", "style" or "index"
  std::string Standard;  // industry only: "tdx", "csrc", "sw", "zx"; empty for any
  int64_t Level = 0;     // industry only: 1..3 (1..2 for csrc); 0 for any

  // String: industry, industry:sw, industry:sw:2; a level without a standard is not printed.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // UnmarshalText parses `text`; on failure *this is left unchanged.
  common::Result<void> UnmarshalText(std::string_view text);

  bool operator==(const Dimension&) const = default;
};

// ParseDimension reads the text form (trimmed, lower-cased, split at ":"); failures are the
// DC-CLASSIFICATION capability error of operation "parse-dimension".
common::Result<Dimension> ParseDimension(std::string_view text);

// The JSON form of a dimension is its text form.
void JsonWrite(common::json::Writer& w, const Dimension& d);

// Block is one classified block.
struct Block {
  uint32_t ID = 0;
  std::string Name;
  classification::Dimension Dimension;
  int64_t Level = 0;
  uint32_t Parent = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("blockId", &Block::ID), Field("name", &Block::Name),
                      Field("dimension", &Block::Dimension), Field("level", &Block::Level),
                      Field("parent", &Block::Parent, common::json::kOmitEmpty)};
  }
};

// Matches tells whether the block lies in the dimension `d`.
bool Matches(const Dimension& d, const Block& block);

struct Provenance {
  std::string Source;
  std::string Version;
  std::string Retrieved;

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("source", &Provenance::Source), Field("version", &Provenance::Version),
                      Field("retrieved", &Provenance::Retrieved)};
  }
};

// Dictionary is the classification view of a block dictionary; immutable once built.
class Dictionary {
 public:
  const classification::Provenance& Provenance() const { return provenance_; }
  size_t Len() const { return blocks_.size(); }
  // Blocks: every block in the dimension, ascending by id; possibly none.
  std::vector<Block> Blocks(const Dimension& d) const;

 private:
  friend struct Builder;
  friend class Service;
  // inDimension: the blocks of Blocks, where they lie.
  std::vector<const Block*> inDimension(const Dimension& d) const;
  classification::Provenance provenance_;
  std::map<uint32_t, Block> blocks_;
};

// MembershipSource gives the member securities of a classified block.
class MembershipSource {
 public:
  virtual ~MembershipSource() = default;
  virtual common::Result<blocks::MemberList> Members(const common::Context& ctx, const Block& block) const = 0;
};

struct FromBlocksResult {
  std::shared_ptr<const Dictionary> dictionary;
  std::shared_ptr<const MembershipSource> membership;
};

// FromBlocks classifies the industry, region, concept, style and index blocks of `dict`, and
// answers membership from the same dictionary. Fails without a dictionary, and with the
// context's error once `ctx` has ended.
common::Result<FromBlocksResult> FromBlocks(std::shared_ptr<const blocks::Dictionary> dict,
                                            const common::Context& ctx);

class Service {
 public:
  // Blocks: the blocks of the dimension; an empty dictionary or a dimension without blocks
  // fails with the DC-CLASSIFICATION capability error of operation "list-blocks".
  common::Result<std::vector<Block>> Blocks(const Dimension& d) const;
  // Classify: the blocks of the dimension whose members hold `security` byte for byte,
  // ascending by id; absent when there are none. A member lookup failure fails the whole call,
  // and so does the context once it has ended (with its own error).
  common::Result<std::optional<std::vector<Block>>> Classify(const common::Context& ctx, std::string_view security,
                                                             const Dimension& d) const;

 private:
  friend common::Result<Service> NewService(std::shared_ptr<const Dictionary>,
                                            std::shared_ptr<const MembershipSource>);
  // candidates: the blocks of Blocks, where they lie, with the same failures.
  common::Result<std::vector<const Block*>> candidates(const Dimension& d) const;
  Service(std::shared_ptr<const Dictionary> dict, std::shared_ptr<const MembershipSource> membership)
      : dict_(std::move(dict)), membership_(std::move(membership)) {}
  std::shared_ptr<const Dictionary> dict_;
  std::shared_ptr<const MembershipSource> membership_;
};

// NewService needs both a dictionary and a membership source.
common::Result<Service> NewService(std::shared_ptr<const Dictionary> dict,
                                   std::shared_ptr<const MembershipSource> membership);

}  // namespace classification
