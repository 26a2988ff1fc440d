// The block dictionary of one published generation: blocks with ids, names, hierarchy and
// member securities, loaded from latest_blocks.db3 and SysBlocks.xml.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/json_writer.h"
#include "reference/reference/reference.h"

namespace blocks {

// Generation resolves the current generation of a reference root (its id and directory, read
// afresh on every call); the same resolver serves the other reference readers.
using Generation = reference::Generation;

// Block kinds and industry standards as the dictionary spells them.
inline constexpr std::string_view kKindIndustry = "industry";
inline constexpr std::string_view kKindRegion = "region";
inline constexpr std::string_view kKindConcept = "concept";
inline constexpr std::string_view kKindStyle = "style";
inline constexpr std::string_view kKindIndex = "index";
inline constexpr std::string_view kKindSecType = "sectype";
inline constexpr std::string_view kKindCombo = "combo";

// Type code of the combination blocks of SysBlocks.xml.
inline constexpr uint8_t kTypeCombo = 165;

// A list that is either absent (written as null) or present, possibly empty (written as []).
template <class T>
using OptionalList = std::optional<std::vector<T>>;

struct Block {
  uint32_t ID = 0;
  uint8_t Type = 0;
  std::string Kind;
  std::string Standard;  // industry standard; empty for other kinds
  int64_t Level = 1;
  std::string Key;
  std::string Name;
  std::string ShortName;
  OptionalList<std::string> OtherNames;
  int64_t Order = 0;
  std::string MainIndex;
  OptionalList<std::string> MoreIndexes;
  uint32_t Parent = 0;
  OptionalList<uint32_t> Children;
  bool RuleBlock = false;  // members follow from a code-table rule this system does not evaluate
  uint32_t UselessFilterFlag = 0;
  int64_t StartDate = 0;

  // The record declares no key names: it goes out under its field names.
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("ID", &Block::ID),
                      Field("Type", &Block::Type),
                      Field("Kind", &Block::Kind),
                      Field("Standard", &Block::Standard),
                      Field("Level", &Block::Level),
                      Field("Key", &Block::Key),
                      Field("Name", &Block::Name),
                      Field("ShortName", &Block::ShortName),
                      Field("OtherNames", &Block::OtherNames),
                      Field("Order", &Block::Order),
                      Field("MainIndex", &Block::MainIndex),
                      Field("MoreIndexes", &Block::MoreIndexes),
                      Field("Parent", &Block::Parent),
                      Field("Children", &Block::Children),
                      Field("RuleBlock", &Block::RuleBlock),
                      Field("UselessFilterFlag", &Block::UselessFilterFlag),
                      Field("StartDate", &Block::StartDate)};
  }
};

// Member securities of a block: absent when the block's own constituent row lists none.
using MemberList = OptionalList<std::string>;

// One loaded generation of blocks; immutable, safe to share between threads.
class Dictionary {
 public:
  // Number of blocks of every kind, combination blocks included.
  size_t Len() const { return blocks_.size(); }
  // The generation id the dictionary was loaded from.
  const std::string& Generation() const { return generation_; }

  // Lookup: the block with this id, or a DC-BLOCKS capability error ("lookup-block").
  common::Result<Block> Lookup(uint32_t id) const;
  // ByName: the block registered under exactly this name (no trimming, no case folding), or a
  // DC-BLOCKS capability error ("lookup-block-by-name").
  common::Result<Block> ByName(std::string_view name) const;
  // Blocks: every block whose kind equals `kind` exactly, ascending by id.
  std::vector<Block> Blocks(std::string_view kind) const;
  // EachBlock hands `visit` every block of `kind` in the order of Blocks, without copying them.
  template <class F>
  void EachBlock(std::string_view kind, F&& visit) const {
    for (const auto& [id, block] : blocks_) {
      if (block.Kind == kind) visit(block);
    }
  }
  // Members: the block's own members (sorted, duplicates kept; absent for an empty own row),
  // else the sorted union of its descendants' members, else an empty list for industry and
  // region blocks; rule blocks and other blocks without rows fail ("block-members").
  common::Result<MemberList> Members(uint32_t id) const;

 private:
  friend class Loader;
  void collectDescendants(const Block& block, std::vector<std::string>& out) const;

  std::string generation_;
  std::map<uint32_t, Block> blocks_;  // ordered: listings come out by ascending id
  std::unordered_map<uint32_t, std::vector<std::string>> members_;
  std::unordered_map<std::string, uint32_t> names_;
};

// Load builds a fresh dictionary from the current generation of `generation`. The context
// bounds the whole load (the database queries, the reading of SysBlocks.xml and the passes
// over what was read): once it has ended the load fails with the context's error as its cause.
// Files that are no regular files are refused (common::RegularFile), SysBlocks.xml past 64 MiB
// too, and so is a view or a virtual table in place of one of the three tables. The load takes
// at most `limits` (rows, members and their text; SysBlocks.xml's items and markup); past one
// it fails with reference::ErrOverBudget. Failures are prefixed "blocks: " and keep their
// cause, but for the failing step of a query that has started, which is returned as it is.
common::Result<std::shared_ptr<const Dictionary>> Load(const common::Context& ctx, const Generation* generation,
                                                       const reference::Limits& limits = {});

// ---- Building blocks, exposed for the loader's tests ----------------------------------------

struct KindInfo {
  std::string_view kind;  // empty for an unmapped type
  std::string_view standard;
  int level = 0;
};
KindInfo kindOf(uint8_t type);
// mergedType folds the levels of one industry standard into one group.
uint8_t mergedType(uint8_t type);
uint32_t stringToInt24(std::string_view key);
uint32_t BlockID(uint8_t type, std::string_view key);

// splitList cuts at every ",", trims each piece and drops empty pieces.
std::vector<std::string> splitList(std::string_view text);

// decodeText reads a name column: ASCII or CJK-bearing UTF-8 as is, anything else as GB18030.
common::Result<std::string> decodeText(std::string_view bytes);

// decodeGB18030 transcodes GB18030 (also serving GBK and GB2312) to UTF-8; an invalid or
// truncated sequence is an error, never replaced.
common::Result<std::string> decodeGB18030(std::string_view bytes);

// One Item of SysBlocks.xml with its nested items.
struct sysBlockItem {
  std::string type, name, shortname, othername, id, link_id, useless_filter_flag;
  std::vector<sysBlockItem> items;
};
// The items of every Types element of the VEXOStudio root, in document order.
struct sysBlocksDocument {
  std::vector<sysBlockItem> items;
};
// parseSysBlocks reads the document, transcoding a declared GBK/GB2312/GB18030 text first.
// No DTD is read and no external entity is resolved. With a context, the walk over the items
// stops with the context's error once it has ended. With a budget, the document's tags and
// attributes are taken from it before it is parsed, and its items as they are read.
common::Result<sysBlocksDocument> parseSysBlocks(std::string_view bytes, const common::Context* ctx = nullptr,
                                                 reference::RowBudget* budget = nullptr);

}  // namespace blocks
