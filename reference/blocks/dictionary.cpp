// Queries over a loaded block dictionary: lookups, listings by kind and member resolution.
#include <algorithm>

#include "common/format.h"
#include "model/datacapability/error.h"
#include "reference/blocks/blocks.h"

namespace blocks {
namespace {

constexpr std::string_view kCapability = "DC-BLOCKS";

// Builds every error of this file under the DC-BLOCKS capability, tagged with the failing
// operation and its reason.
common::Error capabilityError(std::string_view operation, std::string reason) {
  return datacapability::NewError(std::string(kCapability), std::string(operation), std::move(reason));
}

}  // namespace

// Returns the stored block for the id, or fails with the id in hex and the dictionary's
// generation.
common::Result<Block> Dictionary::Lookup(uint32_t id) const {
  const auto found = blocks_.find(id);
  if (found == blocks_.end()) {
    return common::Fail(capabilityError(
        "lookup-block", common::Sprintf("block_id 0x%08X is not in generation %s's dictionary", id, generation_)));
  }
  return found->second;
}

// Resolves the name through names_ to an id, then returns the block stored under that id.
common::Result<Block> Dictionary::ByName(std::string_view name) const {
  const auto found = names_.find(std::string(name));
  if (found == names_.end()) {
    return common::Fail(capabilityError(
        "lookup-block-by-name", common::Sprintf("no block named %q in generation %s's dictionary", name, generation_)));
  }
  return blocks_.at(found->second);
}

// Copies each block that EachBlock hands over for this kind, in the order EachBlock visits them.
std::vector<Block> Dictionary::Blocks(std::string_view kind) const {
  std::vector<Block> out;
  EachBlock(kind, [&](const Block& block) { out.push_back(block); });
  return out;
}

// Tries the cases in a fixed order: the block's own row, then the union of its children, then a
// rule-block failure, then an empty list for industry and region, else an error.
common::Result<MemberList> Dictionary::Members(uint32_t id) const {
  const auto found = blocks_.find(id);
  // Calls Lookup only to reuse its not-found error, so both methods report a missing id alike.
  if (found == blocks_.end()) return common::Fail(Lookup(id).error());
  const Block& block = found->second;

  if (const auto own = members_.find(id); own != members_.end()) {
    // An own row that lists nobody is reported as absent, unlike an empty union below.
    if (own->second.empty()) return MemberList();
    return MemberList(own->second);
  }
  if (block.Children) {
    std::vector<std::string> out;
    // The same symbol can come from several children, so the union is sorted and deduplicated:
    // children {x,y} and {y,z} give {x,y,z}.
    collectDescendants(block, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return MemberList(std::move(out));
  }
  if (block.RuleBlock) {
    return common::Fail(capabilityError(
        "block-members",
        common::Sprintf("block %q (0x%08X) is rule-generated from the code table; rule evaluation is not implemented, "
                        "and returning an empty list would be indistinguishable from a real empty block",
                        block.Name, id)));
  }
  // An industry or region block with no row of its own yields an empty list instead of an error.
  if (block.Kind == kKindIndustry || block.Kind == kKindRegion) return MemberList(std::vector<std::string>());
  return common::Fail(capabilityError(
      "block-members",
      common::Sprintf("block %q (0x%08X) has no constituent row in generation %s", block.Name, id, generation_)));
}

// Walks depth first and appends without deduplicating, leaving that to Members; a child id absent
// from blocks_ contributes nothing.
void Dictionary::collectDescendants(const Block& block, std::vector<std::string>& out) const {
  if (!block.Children) return;
  for (const uint32_t child : *block.Children) {
    // A child with its own rows stands for its whole subtree.
    if (const auto own = members_.find(child); own != members_.end()) {
      out.insert(out.end(), own->second.begin(), own->second.end());
      continue;
    }
    if (const auto found = blocks_.find(child); found != blocks_.end()) collectDescendants(found->second, out);
  }
}

}  // namespace blocks
