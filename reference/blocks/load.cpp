// Load: the block dictionary of the current generation, built from latest_blocks.db3 (block
// definitions, constituent rows, one-to-one industry and region codes) and SysBlocks.xml
// (combination blocks).
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <unordered_map>

#include "common/file.h"
#include "common/format.h"
#include "common/text.h"
#include "reference/blocks/blocks.h"
#include "reference/filesync/store.h"
#include "reference/reference/sqlite.h"

namespace blocks {
namespace {

constexpr std::string_view kBlocksDB = "latest_blocks.db3";
constexpr std::string_view kSysBlocksXML = "SysBlocks.xml";
// SysBlocks.xml is read and parsed whole; the published one lists a few hundred combination
// blocks, so a file past this size is no dictionary but a way to take the memory.
constexpr size_t kMaxSysBlocksBytes = 64 << 20;

// query runs `sql` over `table` and hands each row to `onRow`. A failure to start the query (a
// view or a virtual table in the table's place included) is wrapped with `queryContext`, a
// failure of `onRow` is returned as it is, and a failing step after the query started (the
// cursor's error) is returned unchanged, as is the context's error once it has ended between
// two rows. Every row, and its text, is taken from `budget`.
template <class F>
common::Result<void> query(const common::Context& ctx, reference::Database& db, reference::RowBudget& budget,
                           std::string_view table, std::string_view sql, std::string_view queryContext, F&& onRow) {
  if (auto refused = db.RequireTable(ctx, table); !refused) {
    return common::Fail(common::Wrap(queryContext, refused.error()));
  }
  auto stmt = db.Prepare(ctx, sql);
  if (!stmt) return common::Fail(common::Wrap(queryContext, stmt.error()));
  while (TR_TRY(stmt->Step())) {
    TR_TRY(budget.Rows(queryContext));
    TR_TRY(budget.Bytes(queryContext, static_cast<int64_t>(stmt->TextBytes())));
    TR_TRY(onRow(*stmt));
    if (auto ended = ctx.Err()) return common::Fail(*ended);
  }
  return {};
}

// text reads a column that must not be NULL.
common::Result<std::string> text(const reference::Statement& row, int col) {
  if (row.IsNull(col)) return common::Fail(common::Sprintf("column %d: converting NULL to string is unsupported", col));
  return std::string(row.Text(col));
}

common::Result<int64_t> optionalInteger(const reference::Statement& row, int col) {
  return TR_TRY(row.NullableInt(col)).value_or(0);
}

}  // namespace

// ---- The loader ------------------------------------------------------------------------------

// One block_const_wide row, kept until the combination blocks have claimed theirs. Outside the
// anonymous namespace: Loader, a friend the header names, holds these in a member, and g++ warns
// (-Wsubobject-linkage) when such a class holds a type of an anonymous namespace from a file
// that is not the translation unit's main file, as in the unity build.
struct constituentRow {
  std::vector<std::string> members;
};

class Loader {
 public:
  // `ctx` bounds the passes over what was read as well as the queries.
  Loader(Dictionary& dict, std::string generation, const common::Context& ctx, const reference::Limits& limits)
      : dict_(dict), pacer_(&ctx), budget_(limits) {
    dict_.generation_ = std::move(generation);
  }

  common::Result<void> loadBlockDict(const common::Context& ctx, reference::Database& db);
  common::Result<void> loadConstituents(const common::Context& ctx, reference::Database& db);
  common::Result<void> loadIndustryRegion(const common::Context& ctx, reference::Database& db);
  common::Result<void> loadSysBlocks(const sysBlocksDocument& doc);
  common::Result<void> finalise();
  reference::RowBudget& budget() { return budget_; }

 private:
  common::Result<void> registerSysItems(const std::vector<sysBlockItem>& items);
  common::Result<void> registerCombo(const sysBlockItem& item);
  void registerName(std::string_view name, uint32_t id);

  Dictionary& dict_;
  std::unordered_map<std::string, constituentRow> pool_;
  common::ContextPacer pacer_;
  reference::RowBudget budget_;
};

common::Result<void> Loader::loadBlockDict(const common::Context& ctx, reference::Database& db) {
  static constexpr std::string_view kSQL =
      "SELECT vexo_typ_i8, blk_id_str, cn_name, display_order, hq_symbol, more_hq_symbols, date "
      "FROM block_dict ORDER BY CASE WHEN vexo_typ_i8 IN (1, 2, 3) THEN 1 WHEN vexo_typ_i8 IN (4, 5) THEN 4 "
      "WHEN vexo_typ_i8 IN (6, 7, 8) THEN 6 WHEN vexo_typ_i8 IN (9, 10, 11) THEN 9 ELSE vexo_typ_i8 END, blk_id_str";
  int currentGroup = -1;
  // The most recent block of each level of the current group: rows come parent first.
  std::vector<uint32_t> stack;
  return query(ctx, db, budget_, "block_dict", kSQL, "blocks: read block_dict", [&](const reference::Statement& row) -> common::Result<void> {
    auto typ = row.RequiredInt(0);
    if (!typ) return common::Fail(common::Errorf("blocks: read block_dict row: %w", typ.error()));
    auto key = text(row, 1);
    if (!key) return common::Fail(common::Errorf("blocks: read block_dict row: %w", key.error()));
    const std::string_view rawName = row.Text(2);
    auto order = optionalInteger(row, 3);
    if (!order) return common::Fail(common::Errorf("blocks: read block_dict row: %w", order.error()));
    const std::string hq(common::TrimSpace(row.Text(4)));
    const std::string moreHQ(common::TrimSpace(row.Text(5)));
    const bool moreHQNull = row.IsNull(5);
    auto date = optionalInteger(row, 6);
    if (!date) return common::Fail(common::Errorf("blocks: read block_dict row: %w", date.error()));

    if (*typ < 1 || *typ > 255) {
      return common::Fail(common::Errorf("blocks: block_dict row %q has an out-of-range vexo_typ_i8 %d", *key, *typ));
    }
    const auto type = static_cast<uint8_t>(*typ);
    const KindInfo info = kindOf(type);
    if (info.kind.empty()) {
      return common::Fail(common::Errorf(
          "blocks: block_dict row %q has an unmapped vexo_typ_i8 0x%02X; the BLKTYPE table has grown and kindOf must be "
          "extended deliberately",
          *key, static_cast<unsigned>(type)));
    }
    auto name = decodeText(rawName);
    if (!name) return common::Fail(common::Errorf("blocks: block_dict row %q: %w", *key, name.error()));

    const int group = mergedType(type);
    if (group != currentGroup) {
      stack.clear();
      currentGroup = group;
    }
    const auto level = static_cast<size_t>(info.level);
    if (stack.size() < level - 1) {
      return common::Fail(common::Errorf(
          "blocks: block_dict row %q (type 0x%02X) is at level %d but no level-%d parent precedes it; the file's "
          "ordering contract is broken",
          *key, static_cast<unsigned>(type), info.level, info.level - 1));
    }
    stack.resize(level - 1);

    Block block;
    block.ID = BlockID(type, *key);
    block.Type = type;
    block.Kind = info.kind;
    block.Standard = info.standard;
    block.Level = info.level;
    block.Key = *key;
    block.Name = std::move(*name);
    block.Order = *order;
    block.MainIndex = hq;
    if (!moreHQNull && !moreHQ.empty()) block.MoreIndexes = splitList(moreHQ);
    block.StartDate = *date;

    if (auto found = dict_.blocks_.find(block.ID); found != dict_.blocks_.end()) {
      return common::Fail(common::Errorf(
          "blocks: block id 0x%08X collides between %q and %q; StringToInt_24bit is not injective and this file hit a "
          "collision",
          block.ID, found->second.Key, *key));
    }
    if (level > 1) {
      block.Parent = stack.back();
      Block& parent = dict_.blocks_.at(block.Parent);
      if (!parent.Children) parent.Children.emplace();
      parent.Children->push_back(block.ID);
    }
    stack.push_back(block.ID);
    dict_.blocks_.emplace(block.ID, std::move(block));
    return {};
  });
}

common::Result<void> Loader::loadConstituents(const common::Context& ctx, reference::Database& db) {
  static constexpr std::string_view kSQL =
      "SELECT vexo_typ_i8, blk_id_str, symbols, weights FROM block_const_wide ORDER BY vexo_typ_i8, blk_id_str";
  return query(ctx, db, budget_, "block_const_wide", kSQL, "blocks: read block_const_wide", [&](const reference::Statement& row) -> common::Result<void> {
    auto typ = row.RequiredInt(0);
    if (!typ) return common::Fail(common::Errorf("blocks: read block_const_wide row: %w", typ.error()));
    auto key = text(row, 1);
    if (!key) return common::Fail(common::Errorf("blocks: read block_const_wide row: %w", key.error()));
    std::vector<std::string> members = splitList(row.Text(2));
    TR_TRY(budget_.Members("blocks: read block_const_wide", static_cast<int64_t>(members.size())));
    const std::string_view weights = common::TrimSpace(row.Text(3));
    if (!weights.empty()) {
      const std::vector<std::string> pieces = splitList(weights);
      if (pieces.size() != members.size()) {
        return common::Fail(common::Errorf("blocks: block_const_wide row %d|%s has %d symbols but %d weights", *typ,
                                           *key, members.size(), pieces.size()));
      }
      for (const std::string& piece : pieces) {
        // A number at the start of the piece, as a %f conversion reads it; the rest is ignored.
        char* end = nullptr;
        (void)std::strtod(piece.c_str(), &end);
        if (end == piece.c_str()) {
          return common::Fail(
              common::Errorf("blocks: block_const_wide row %d|%s has a non-numeric weight %q", *typ, *key, piece));
        }
      }
    }
    const uint32_t id = BlockID(static_cast<uint8_t>(*typ), *key);
    if (dict_.blocks_.contains(id)) {
      std::vector<std::string>& own = dict_.members_[id];
      own.insert(own.end(), members.begin(), members.end());
    }
    // Kept whether or not a block matched: a combination block may link to the row.
    pool_[common::Sprintf("%d|%s", *typ, *key)] = constituentRow{std::move(members)};
    return {};
  });
}

common::Result<void> Loader::loadIndustryRegion(const common::Context& ctx, reference::Database& db) {
  static constexpr std::string_view kSQL =
      "SELECT symbol, ind_sw, ind_tdx, ind_cnsec, region_cn, ind_zx FROM sec_1to1_block ORDER BY symbol";
  static constexpr uint8_t kGroups[] = {6, 1, 4, 12, 9};
  return query(ctx, db, budget_, "sec_1to1_block", kSQL, "blocks: read sec_1to1_block", [&](const reference::Statement& row) -> common::Result<void> {
    auto symbol = text(row, 0);
    if (!symbol) return common::Fail(common::Errorf("blocks: read sec_1to1_block row: %w", symbol.error()));
    for (int col = 1; col <= 5; ++col) {
      const std::string_view code = common::TrimSpace(row.Text(col));
      if (code.empty()) continue;
      const uint32_t id = BlockID(kGroups[col - 1], code);
      if (!dict_.blocks_.contains(id)) continue;  // a code the dictionary does not define is ignored
      TR_TRY(budget_.Members("blocks: read sec_1to1_block", 1));
      dict_.members_[id].push_back(*symbol);
    }
    return {};
  });
}

common::Result<void> Loader::loadSysBlocks(const sysBlocksDocument& doc) { return registerSysItems(doc.items); }

common::Result<void> Loader::registerSysItems(const std::vector<sysBlockItem>& items) {
  for (const sysBlockItem& item : items) {
    TR_TRY(pacer_.Step());
    if (item.type == "BLKTYPE_COMBINE") {
      TR_TRY(registerCombo(item));
    } else if (item.type == "BLKTYPE_FN_BLKS" || item.type == "BLKTYPE_FN_FOLDER") {
      TR_TRY(registerSysItems(item.items));
    }
    // Any other type is skipped together with everything nested in it.
  }
  return {};
}

namespace {

// parseHex24 reads hexadecimal digits into at most 24 bits.
common::Result<uint32_t> parseHex24(std::string_view s) {
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (s.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) || end != s.data() + s.size() ||
      s.front() == '-' || s.front() == '+') {
    return common::Fail(common::Errorf("parsing %q: invalid syntax", s));
  }
  if (ec == std::errc::result_out_of_range || v > 0xFFFFFF) {
    return common::Fail(common::Errorf("parsing %q: value out of range", s));
  }
  return v;
}

common::Result<uint32_t> parseUint32(std::string_view s) {
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (s.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) || end != s.data() + s.size()) {
    return common::Fail(common::Errorf("parsing %q: invalid syntax", s));
  }
  if (ec == std::errc::result_out_of_range) return common::Fail(common::Errorf("parsing %q: value out of range", s));
  return v;
}

}  // namespace

common::Result<void> Loader::registerCombo(const sysBlockItem& item) {
  const std::string name(common::TrimSpace(item.name));
  if (name.empty()) return common::Fail("a BLKTYPE_COMBINE item has no name");

  std::string_view idText = common::TrimSpace(item.id);
  if (idText.starts_with("0x")) idText.remove_prefix(2);
  if (idText.starts_with("0X")) idText.remove_prefix(2);
  auto value = parseHex24(idText);
  if (!value) return common::Fail(common::Errorf("combo %q has an unparseable id %q: %w", name, item.id, value.error()));
  if (*value == 0) {
    return common::Fail(common::Errorf("combo %q has id 0; zero is the unset sentinel and cannot address a block", name));
  }

  Block block;
  block.ID = (static_cast<uint32_t>(kTypeCombo) << 24) | *value;
  block.Type = kTypeCombo;
  block.Kind = kKindCombo;
  block.Level = 1;
  block.Key = common::Sprintf("0x%02X", *value);
  block.Name = name;
  block.ShortName = common::TrimSpace(item.shortname);
  const std::string_view other = common::TrimSpace(item.othername);
  if (!other.empty()) block.OtherNames = splitList(other);

  const std::string_view flag = common::TrimSpace(item.useless_filter_flag);
  if (!flag.empty()) {
    auto parsed = parseUint32(flag);
    if (!parsed) {
      return common::Fail(
          common::Errorf("combo %q has an unparseable useless_filter_flag %q: %w", name, flag, parsed.error()));
    }
    block.UselessFilterFlag = *parsed;
  }

  const std::string link(common::TrimSpace(item.link_id));
  std::optional<constituentRow> row;
  if (!link.empty()) {
    auto found = pool_.find(link);
    if (found == pool_.end()) {
      return common::Fail(
          common::Errorf("combo %q links to block_const_wide row %q which is not in %s", name, link, kBlocksDB));
    }
    // One row serves one combination block only.
    row = std::move(found->second);
    pool_.erase(found);
  } else {
    block.RuleBlock = true;
  }
  if (auto found = dict_.blocks_.find(block.ID); found != dict_.blocks_.end()) {
    return common::Fail(
        common::Errorf("combo id 0x%08X collides between %q and %q", block.ID, found->second.Name, name));
  }
  const uint32_t id = block.ID;
  dict_.blocks_.emplace(id, std::move(block));
  if (row) {
    std::vector<std::string>& own = dict_.members_[id];
    own.insert(own.end(), row->members.begin(), row->members.end());
  }
  return {};
}

void Loader::registerName(std::string_view name, uint32_t id) {
  const std::string_view trimmed = common::TrimSpace(name);
  if (trimmed.empty()) return;
  dict_.names_.try_emplace(std::string(trimmed), id);  // the first block keeps a shared name
}

common::Result<void> Loader::finalise() {
  for (auto& [id, list] : dict_.members_) {
    TR_TRY(pacer_.Step());
    std::sort(list.begin(), list.end());
  }
  // Names register by ascending id, so a name shared by several blocks resolves to the lowest id.
  for (auto& [id, block] : dict_.blocks_) {
    TR_TRY(pacer_.Step());
    if (block.Children) std::sort(block.Children->begin(), block.Children->end());
    registerName(block.Name, id);
    registerName(block.ShortName, id);
    if (block.OtherNames) {
      for (const std::string& other : *block.OtherNames) registerName(other, id);
    }
  }
  return {};
}

common::Result<std::shared_ptr<const Dictionary>> Load(const common::Context& ctx, const Generation* generation,
                                                       const reference::Limits& limits) {
  if (generation == nullptr) return common::Fail("blocks: a generation resolver is required");
  auto current = generation->Current();
  if (!current) return common::Fail(common::Errorf("blocks: resolve generation: %w", current.error()));

  auto dict = std::make_shared<Dictionary>();
  Loader loader(*dict, current->ID, ctx, limits);
  {
    // Opened read-only by plain path; a missing or unreadable file surfaces at the first query.
    reference::Database db = reference::OpenReadOnly(current->Dir, kBlocksDB);
    TR_TRY(loader.loadBlockDict(ctx, db));
    TR_TRY(loader.loadConstituents(ctx, db));
    TR_TRY(loader.loadIndustryRegion(ctx, db));
  }

  auto xml = common::ReadRegularFile(filesync::JoinPath(current->Dir, kSysBlocksXML), kMaxSysBlocksBytes, ctx);
  if (!xml) return common::Fail(common::Errorf("blocks: open %s: %w", kSysBlocksXML, xml.error()));
  auto doc = parseSysBlocks(*xml, &ctx, &loader.budget());
  if (!doc) {
    return common::Fail(
        common::Errorf("blocks: %s: %w", kSysBlocksXML, common::Errorf("parse: %w", doc.error())));
  }
  auto registered = loader.loadSysBlocks(*doc);
  if (!registered) return common::Fail(common::Errorf("blocks: %s: %w", kSysBlocksXML, registered.error()));

  TR_TRY(loader.finalise());
  return std::shared_ptr<const Dictionary>(std::move(dict));
}

}  // namespace blocks
