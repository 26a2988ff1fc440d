/*
 * Maps a loaded block dictionary into classification blocks, reads and prints the text form of a
 * dimension, and answers which blocks of a dimension list a given security. FromBlocks has Builder
 * copy the industry, region, concept, style and index blocks into an id-ordered map, and wraps the
 * same block dictionary as the membership source. NewService pairs such a dictionary with any
 * membership source. Service::Blocks and Service::Classify both start from candidates, which
 * filters the map with Matches; Classify then asks the membership source about each candidate in
 * ascending id order.
 */
#include "reference/classification/classification.h"

#include <algorithm>
#include <charconv>

#include "common/format.h"
#include "common/text.h"
#include "model/datacapability/error.h"

namespace classification {
namespace {

constexpr std::string_view kCapability = "DC-CLASSIFICATION";
// The only standards ParseDimension accepts after "industry:"; the refusal message spells out the
// same list by hand, so the two change together.
constexpr std::string_view kIndustryStandards[] = {"tdx", "csrc", "sw", "zx"};
// Kinds that are classified, in the order FromBlocks takes them; sectype and combo blocks are not.
constexpr std::string_view kClassifiedKinds[] = {blocks::kKindIndustry, blocks::kKindRegion, blocks::kKindConcept,
                                                 blocks::kKindStyle, blocks::kKindIndex};

common::Error capabilityError(std::string_view operation, std::string reason) {
  return datacapability::NewError(std::string(kCapability), std::string(operation), std::move(reason));
}

common::Error parseError(std::string reason) { return capabilityError("parse-dimension", std::move(reason)); }

// Lowers ASCII only: every byte of a multibyte UTF-8 character lies outside A..Z and passes
// through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Always yields at least one piece, so ParseDimension may read pieces[0] unchecked: "" gives {""},
// "industry:" gives {"industry", ""}.
std::vector<std::string_view> splitColons(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t colon = s.find(':', start);
    if (colon == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, colon - start));
    start = colon + 1;
  }
}

// parseDecimal reads an optionally signed decimal integer, the whole text.
std::optional<int64_t> parseDecimal(std::string_view s) {
  // std::from_chars takes a '-' but not a '+', so one '+' is dropped here and "++1" is refused by
  // the next check; "-1" still parses and is left to the caller's range check.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// blockMembership answers membership from the block dictionary the classification came from.
class blockMembership final : public MembershipSource {
 public:
  // Shared ownership keeps the block dictionary alive for as long as this source, after FromBlocks
  // has returned.
  explicit blockMembership(std::shared_ptr<const blocks::Dictionary> dict) : dict_(std::move(dict)) {}
  common::Result<blocks::MemberList> Members(const common::Context&, const Block& block) const override {
    return dict_->Members(block.ID);
  }

 private:
  std::shared_ptr<const blocks::Dictionary> dict_;
};

}  // namespace

std::string Dimension::String() const {
  // The level is appended only after a standard, so {"industry", "", 2} prints as "industry".
  if (Standard.empty()) return Kind;
  std::string out = Kind + ":" + Standard;
  if (Level > 0) out += ":" + std::to_string(Level);
  return out;
}

common::Result<void> Dimension::UnmarshalText(std::string_view text) {
  *this = TR_TRY(ParseDimension(text));
  return {};
}

void JsonWrite(common::json::Writer& w, const Dimension& d) { w.String(d.String()); }

common::Result<Dimension> ParseDimension(std::string_view text) {
  // The whole text is trimmed and lowered once; pieces are trimmed only where compared. Messages
  // quote the original text, except the level message, which quotes the lowered, untrimmed piece:
  // "industry:sw: X " gives " x".
  const std::string normalised = lower(common::TrimSpace(text));
  const std::vector<std::string_view> pieces = splitColons(normalised);
  const std::string_view kind = common::TrimSpace(pieces[0]);

  // These four kinds take no colon at all: "region:" already splits into two pieces and is
  // refused.
  if (kind == blocks::kKindRegion || kind == blocks::kKindConcept || kind == blocks::kKindStyle ||
      kind == blocks::kKindIndex) {
    if (pieces.size() > 1) {
      return common::Fail(parseError(common::Sprintf("dimension %q takes no standard or level; only industry does", text)));
    }
    return Dimension{std::string(kind), "", 0};
  }
  if (kind != blocks::kKindIndustry) {
    return common::Fail(parseError(common::Sprintf(
        "unknown dimension %q; supported: industry[:standard[:level]], region, concept, style, index", text)));
  }
  if (pieces.size() > 3) {
    return common::Fail(parseError(
        common::Sprintf("dimension %q has too many segments; the form is industry[:standard[:level]]", text)));
  }
  Dimension out{std::string(kind), "", 0};
  if (pieces.size() >= 2) {
    const std::string_view standard = common::TrimSpace(pieces[1]);
    bool known = false;
    for (const std::string_view s : kIndustryStandards) known = known || s == standard;
    if (!known) {
      return common::Fail(
          parseError(common::Sprintf("unknown industry standard %q; supported: tdx, csrc, sw, zx", standard)));
    }
    out.Standard = standard;
  }
  if (pieces.size() == 3) {
    const std::optional<int64_t> level = parseDecimal(common::TrimSpace(pieces[2]));
    // An empty or non-numeric piece, 0, a negative value and anything above 3 are refused alike,
    // each with the same message.
    if (!level || *level < 1 || *level > 3) {
      return common::Fail(parseError(common::Sprintf("industry level %q must be 1..3", pieces[2])));
    }
    // Comes after the general range check, so "industry:csrc:3" gets this csrc message rather than
    // the 1..3 one.
    if (out.Standard == "csrc" && *level > 2) return common::Fail(parseError("the csrc standard has two levels only"));
    out.Level = *level;
  }
  return out;
}

bool Matches(const Dimension& d, const Block& block) {
  // An empty standard or a level of 0 or below in the query matches any value of the block; the
  // kind must always be equal.
  return block.Dimension.Kind == d.Kind && (d.Standard.empty() || d.Standard == block.Dimension.Standard) &&
         (d.Level <= 0 || d.Level == block.Dimension.Level);
}

std::vector<Block> Dictionary::Blocks(const Dimension& d) const {
  std::vector<Block> out;
  for (const Block* block : inDimension(d)) out.push_back(*block);
  return out;
}

std::vector<const Block*> Dictionary::inDimension(const Dimension& d) const {
  std::vector<const Block*> out;
  // blocks_ is a std::map keyed by id, so results come in ascending id order; the pointers stay
  // valid as long as the Dictionary, which nothing changes after Builder fills it.
  for (const auto& [id, block] : blocks_) {
    if (Matches(d, block)) out.push_back(&block);
  }
  return out;
}

struct Builder {
  static common::Result<std::shared_ptr<const Dictionary>> build(const blocks::Dictionary& source,
                                                                 const common::Context& ctx) {
    auto dict = std::make_shared<Dictionary>();
    dict->provenance_ = classification::Provenance{std::string(kProvenanceSource), source.Generation(), ""};
    // A large dictionary takes a while to map: the caller's time is looked at on the way.
    common::ContextPacer pacer(&ctx);
    // EachBlock's callback returns nothing, so the first pacer failure is kept here; later
    // callbacks return at once, and the check after each kind turns it into the result.
    std::optional<common::Error> ended;
    for (const std::string_view kind : kClassifiedKinds) {
      source.EachBlock(kind, [&](const blocks::Block& b) {
        if (ended) return;
        if (auto r = pacer.Step(); !r) {
          ended = std::move(r.error());
          return;
        }
        // Level keeps the source level for every kind, while the Dimension carries standard and
        // level only for industry: an index block may have Level 1 and Dimension {"index", "", 0}.
        Block mapped{b.ID, b.Name, {}, b.Level, b.Parent};
        mapped.Dimension = kind == blocks::kKindIndustry ? classification::Dimension{b.Kind, b.Standard, b.Level}
                                                         : classification::Dimension{b.Kind, "", 0};
        dict->blocks_.emplace(b.ID, std::move(mapped));
      });
      if (ended) return common::Fail(*ended);
    }
    return std::shared_ptr<const Dictionary>(std::move(dict));
  }
};

common::Result<FromBlocksResult> FromBlocks(std::shared_ptr<const blocks::Dictionary> dict,
                                            const common::Context& ctx) {
  if (dict == nullptr) return common::Fail("classification: a block dictionary is required");
  FromBlocksResult out;
  // The dictionary is built through *dict before dict is moved into the membership source; the
  // reverse order would dereference a moved-from pointer.
  out.dictionary = TR_TRY(Builder::build(*dict, ctx));
  out.membership = std::make_shared<blockMembership>(std::move(dict));
  return out;
}

common::Result<Service> NewService(std::shared_ptr<const Dictionary> dict,
                                   std::shared_ptr<const MembershipSource> membership) {
  // The dictionary is checked first, so a call missing both reports the dictionary.
  if (dict == nullptr) return common::Fail("a dictionary is required; classification never guesses block meanings");
  if (membership == nullptr) {
    return common::Fail("a membership source is required; use BlockedMembership to declare it unavailable");
  }
  return Service(std::move(dict), std::move(membership));
}

common::Result<std::vector<const Block*>> Service::candidates(const Dimension& d) const {
  const classification::Provenance& p = dict_->Provenance();
  if (dict_->Len() == 0) {
    return common::Fail(capabilityError(
        "list-blocks", common::Sprintf("no block dictionary is loaded from %s; classification cannot be served", p.Source)));
  }
  std::vector<const Block*> out = dict_->inDimension(d);
  if (out.empty()) {
    return common::Fail(capabilityError(
        "list-blocks",
        common::Sprintf("the %s dictionary (version %s) registers no %s blocks", p.Source, p.Version, d.String())));
  }
  return out;
}

common::Result<std::vector<Block>> Service::Blocks(const Dimension& d) const {
  std::vector<Block> out;
  for (const Block* block : TR_TRY(candidates(d))) out.push_back(*block);
  return out;
}

common::Result<std::optional<std::vector<Block>>> Service::Classify(const common::Context& ctx,
                                                                    std::string_view security,
                                                                    const Dimension& d) const {
  std::optional<std::vector<Block>> out;
  for (const Block* block : TR_TRY(candidates(d))) {
    // A dictionary of many large blocks takes long to go through: the caller's time bounds it.
    if (auto ended = ctx.Err()) return common::Fail(*ended);
    const blocks::MemberList members = TR_TRY(membership_->Members(ctx, *block));
    if (!members) continue;
    if (std::find(members->begin(), members->end(), security) == members->end()) continue;
    // out stays nullopt until the first match, so a security held by no block comes back absent
    // rather than as an empty list.
    if (!out) out.emplace();
    out->push_back(*block);
  }
  return out;
}

}  // namespace classification
