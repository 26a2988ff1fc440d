/*
 * Exercises the block dictionary loader end to end. It first tests the id, kind and text helpers
 * and parseSysBlocks on handcrafted input, then runs Load over generations that blockstest writes
 * into a temporary reference root. Published writes the files, publishes generation g1 and opens a
 * resolver, so each test loads exactly what its Files describe. The shared sample is loaded once
 * and read through Lookup, ByName, Blocks and Members. Failure tests change one part of the sample
 * at a time and compare full messages, separating DC-BLOCKS capability errors from load errors.
 */
#include "reference/blocks/blocks.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/format.h"
#include "common/path_error.h"
#include "model/datacapability/error.h"
#include "reference/blocks/blocks_fixture.h"

namespace blocks {
namespace {

using blockstest::Files;
using blockstest::ToGB18030;
using reftest::Value;
using Strings = std::vector<std::string>;

// A reference root with one published generation "g1" holding `files`.
struct Published {
  // Members initialise in declaration order, so the directory exists before the generation inside
  // it is set up.
  reftest::TempDir tmp{"blocks"};
  reftest::Generation gen{tmp.Path(), "g1"};
  std::shared_ptr<const Generation> resolver;

  // Writes the files, publishes g1 and only then opens the resolver; a failed open aborts the
  // whole test binary.
  explicit Published(const Files& files) {
    blockstest::Write(gen, files);
    gen.Publish();
    auto opened = reference::OpenGenerations(tmp.Path());
    if (!opened) std::abort();
    resolver = *opened;
  }
  common::Result<std::shared_ptr<const Dictionary>> load(const common::Context& ctx = common::Context::Background()) {
    // Load runs with its default limits here; TakesAtMostItsLimits passes its own.
    return Load(ctx, resolver.get());
  }
};

// A failed load becomes a test failure plus a null return, so callers must check before they
// dereference.
std::shared_ptr<const Dictionary> mustLoad(const Files& files) {
  Published p(files);
  auto dict = p.load();
  if (!dict) ADD_FAILURE() << dict.error().Message();
  return dict ? *dict : nullptr;
}

// Requires a datacapability::Error for DC-BLOCKS with exactly this operation and reason, which
// must also match ErrUnavailable through common::Is.
void expectCapability(const common::Error& err, std::string_view operation, std::string_view reason) {
  const auto* detail = common::As<datacapability::Error>(err);
  ASSERT_NE(detail, nullptr) << err.Message();
  EXPECT_EQ(detail->Capability, "DC-BLOCKS");
  EXPECT_EQ(detail->Operation, operation);
  EXPECT_EQ(detail->Reason, reason);
  EXPECT_TRUE(common::Is(err, datacapability::ErrUnavailable));
}

// BlockID puts mergedType of the type in the top byte and stringToInt24 of the key below it, and
// adds the two, so an overflowing key spills upward.
TEST(BlockID, FoldsKeysIntoTheGroupByte) {
  struct Case {
    uint8_t type;
    std::string key;
    uint32_t want;
  };
  // Worked example for short keys: "T0101" has five bytes, so 'T' counts 84-48=36 and the digits
  // fold in decimal: 36, 360, 3601, 36010, 360101=0x57EA5, under group 1. Worked example for long
  // keys: "T010101" has seven bytes and keeps only 010101, which is 10101=0x2775. "880001" is
  // 0x0D6D81 under 0x20, the group of type 32.
  const Case cases[] = {
      {1, "T0101", 0x01057EA5},        // a letter in a short key counts by its code minus '0'
      {2, "T010101", 0x01002775},      // a long key keeps its digits only
      {32, "880001", 0x200D6D81},      //
      {6, "801010", 0x060C38F2},       // these two collide
      {7, "SW801010", 0x060C38F2},     //
      {3, "T010101", 0x01002775},      // levels of one standard share the group
      {5, "A01", 0x040006A5},          //
      {35, "880011", 0x230D6D8B},      // the two index types stay apart
      {34, "000300", 0x2200012C},      //
      {12, "99999999", 0x0C000000 + 99999999u},  // a key number over 24 bits carries into the group byte
      {12, "", 0x0C000000},
  };
  for (const Case& c : cases) EXPECT_EQ(BlockID(c.type, c.key), c.want) << int(c.type) << " " << c.key;
  // Six bytes fold every byte, seven skip the non-digits.
  EXPECT_EQ(stringToInt24("A"), 17u);
  // A six-byte key is still short, so 'X' folds in as 88-48=40 after 12345.
  EXPECT_EQ(stringToInt24("12345X"), 12345u * 10 + ('X' - 48));
  EXPECT_EQ(stringToInt24("12345XY"), 12345u);
  // Bytes below '0' wrap around.
  EXPECT_EQ(stringToInt24(" "), static_cast<uint32_t>(' ' - 48));
}

// Covers every mapped type. kindOf gives the kind, standard and level. mergedType maps each
// industry level to the first type of its standard (1, 4, 6 or 9) and leaves every other type as
// its own group.
TEST(KindOf, TypeTable) {
  struct Case {
    uint8_t type;
    std::string_view kind, standard;
    int level;
    uint8_t group;
  };
  const Case cases[] = {
      {1, "industry", "tdx", 1, 1},  {2, "industry", "tdx", 2, 1},  {3, "industry", "tdx", 3, 1},
      {4, "industry", "csrc", 1, 4}, {5, "industry", "csrc", 2, 4}, {6, "industry", "sw", 1, 6},
      {7, "industry", "sw", 2, 6},   {8, "industry", "sw", 3, 6},   {9, "industry", "zx", 1, 9},
      {10, "industry", "zx", 2, 9},  {11, "industry", "zx", 3, 9},  {12, "region", "", 1, 12},
      {32, "concept", "", 1, 32},    {33, "style", "", 1, 33},      {34, "index", "", 1, 34},
      {35, "index", "", 1, 35},      {36, "sectype", "", 1, 36},    {165, "combo", "", 1, 165},
  };
  for (const Case& c : cases) {
    const KindInfo info = kindOf(c.type);
    EXPECT_EQ(info.kind, c.kind) << int(c.type);
    EXPECT_EQ(info.standard, c.standard) << int(c.type);
    EXPECT_EQ(info.level, c.level) << int(c.type);
    EXPECT_EQ(mergedType(c.type), c.group) << int(c.type);
  }
  // Unmapped types give an empty kind and keep their own value as group, including neighbours of
  // the mapped ranges such as 13, 37, 164 and 166.
  for (const int unmapped : {0, 13, 31, 37, 164, 166, 255}) {
    EXPECT_TRUE(kindOf(static_cast<uint8_t>(unmapped)).kind.empty()) << unmapped;
    EXPECT_EQ(mergedType(static_cast<uint8_t>(unmapped)), unmapped);
  }
}

TEST(SplitList, TrimsAndDropsEmptyPieces) {
  // Only commas split: the inner blanks of a piece are kept, and its outer ones are trimmed.
  EXPECT_EQ(splitList(" a, b ,,c , "), (Strings{"a", "b", "c"}));
  EXPECT_EQ(splitList(""), Strings{});
  // A text of only separators and blanks gives an empty list, not one empty string.
  EXPECT_EQ(splitList(" , "), Strings{});
  EXPECT_EQ(splitList("one"), Strings{"one"});
}

// decodeText keeps ASCII and CJK-bearing UTF-8 unchanged and decodes everything else as GB18030,
// so names from either encoding come out as UTF-8.
TEST(DecodeText, UTF8OrGB18030) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"Energy 1", "Energy 1"},
      {"煤炭", "煤炭"},                    // UTF-8 with ideographs
      {"（全角）", "（全角）"},            // full-width forms count as CJK
      {ToGB18030("煤炭开采"), "煤炭开采"},  // GBK bytes
      {ToGB18030("𠀀"), "𠀀"},             // a four-byte GB18030 sequence
      {"Caf\xC3\xA9", "Caf茅"},            // valid UTF-8 without CJK is read as GB18030 on purpose
  };
  for (const Case& c : cases) {
    auto got = decodeText(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // Input that is neither form fails, and the message quotes the raw bytes through common::Quote.
  for (const std::string& bad : {std::string("\xFF\xFE"), std::string("ab\x81"), std::string("\x81\x30")}) {
    auto got = decodeText(bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "text is neither meaningful UTF-8 nor GB18030: " + common::Quote(bad));
  }
}

// The same body is transcoded to GB18030 and labelled with three spellings of a GB charset, all of
// them accepted. Its four-byte character needs the full GB18030 range, not only GBK.
TEST(ParseSysBlocks, CharsetsAndStructure) {
  const std::string body = R"(<VEXOStudio><Types><Item type="T" name="名称𠀀"><Item type="U" id="1"/></Item></Types></VEXOStudio>)";
  for (const std::string label : {"gbk", "GB2312", "Gb18030"}) {
    auto doc = parseSysBlocks(ToGB18030("<?xml version=\"1.0\" encoding=\"" + label + "\"?>\n" + body));
    ASSERT_TRUE(doc.has_value()) << label << ": " << doc.error().Message();
    ASSERT_EQ(doc->items.size(), 1u);
    EXPECT_EQ(doc->items[0].name, "名称𠀀");
    ASSERT_EQ(doc->items[0].items.size(), 1u);
    EXPECT_EQ(doc->items[0].items[0].id, "1");
  }
  // With no declaration, with a declaration lacking an encoding, or with a byte-order mark and a
  // single-quoted utf-8, the body is read as UTF-8.
  for (const std::string prolog : {"", "<?xml version='1.0'?>", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding='utf-8'?>"}) {
    auto doc = parseSysBlocks(prolog + body);
    ASSERT_TRUE(doc.has_value()) << prolog << ": " << doc.error().Message();
    EXPECT_EQ(doc->items[0].name, "名称𠀀");
  }
}

// Entities declared in the internal subset are neither loaded nor expanded, and their references
// stay as literal text. The predefined &amp; still becomes '&'.
TEST(ParseSysBlocks, ReadsNoDTDAndNoExternalEntity) {
  const std::string text = R"(<?xml version="1.0"?>
<!DOCTYPE VEXOStudio [
  <!ENTITY secret SYSTEM "file:///etc/hostname">
  <!ENTITY word "expanded">
]>
<VEXOStudio><Types><Item type="BLKTYPE_COMBINE" name="&secret;&word;&amp;" id="1"/></Types></VEXOStudio>)";
  auto doc = parseSysBlocks(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->items.at(0).name, "&secret;&word;&");
}

// Each case holds the parser's own message, without the "blocks: SysBlocks.xml: parse: " prefix
// that Load adds.
TEST(ParseSysBlocks, Failures) {
  struct Case {
    std::string doc, want;
  };
  // 600 nested Item elements go past the nesting limit of 512.
  std::string deep = "<VEXOStudio><Types>";
  for (int i = 0; i < 600; ++i) deep += "<Item>";
  for (int i = 0; i < 600; ++i) deep += "</Item>";
  deep += "</Types></VEXOStudio>";
  const std::string gbk = "<?xml version=\"1.0\" encoding=\"GBK\"?>";
  // Offsets count raw bytes. "<VEXOStudio/>" is 13 bytes, so the stray trailing byte sits at
  // gbk.size()+13. "<VEXOStudio name=\"" is 18 bytes, so the bad attribute byte sits at
  // gbk.size()+18. The label "utf8" without its hyphen is refused like big5.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"big5\"?><VEXOStudio/>", "unsupported charset \"big5\""},
      {"<?xml version=\"1.0\" encoding=\"utf8\"?><VEXOStudio/>", "unsupported charset \"utf8\""},
      {gbk + "<VEXOStudio/>\x81", common::Sprintf("incomplete GB18030 sequence at byte %d", gbk.size() + 13)},
      {gbk + "<VEXOStudio name=\"\xFF\"/>", common::Sprintf("invalid GB18030 sequence at byte %d", gbk.size() + 18)},
      {"<VEXOStudio name=\"\xFF\"/>", "invalid UTF-8"},
      {"<Other><Types/></Other>", "expected element type <VEXOStudio> but have <Other>"},
      {deep, "Item elements nested deeper than 512"},
  };
  for (const Case& c : cases) {
    auto doc = parseSysBlocks(c.doc);
    ASSERT_FALSE(doc.has_value()) << c.want;
    EXPECT_EQ(doc.error().Message(), c.want);
  }
  // An empty document and an unclosed element fail too; the test leaves their messages open.
  for (const std::string& broken : {std::string(""), std::string("<VEXOStudio><Types></VEXOStudio>")}) {
    EXPECT_FALSE(parseSysBlocks(broken).has_value()) << broken;
  }
}

// ---- The sample generation -----------------------------------------------------------------

const Dictionary& sample() {
  // As a function-local static, the sample is written and loaded by the first test that asks for
  // it, then shared read-only by the rest.
  static const std::shared_ptr<const Dictionary> dict = mustLoad(blockstest::Sample());
  return *dict;
}

uint32_t id(uint8_t type, std::string_view key) { return BlockID(type, key); }
// Builds the id of a combination block: type 165 (0xA5) in the top byte and the parsed hex id
// below it, e.g. combo(5) = 0xA5000005 = 2768240645.
constexpr uint32_t combo(uint32_t value) { return 0xA5000000u | value; }

TEST(Load, SampleBlocks) {
  const Dictionary& d = sample();
  EXPECT_EQ(d.Generation(), "g1");
  // 21 block_dict rows plus the 4 combinations make 25 blocks; 165|C1 and 32|990001 are
  // constituent rows, not blocks.
  EXPECT_EQ(d.Len(), 25u);

  auto t01 = d.Lookup(id(1, "T01"));
  ASSERT_TRUE(t01.has_value());
  EXPECT_EQ(t01->Type, 1);
  EXPECT_EQ(t01->Kind, "industry");
  EXPECT_EQ(t01->Standard, "tdx");
  EXPECT_EQ(t01->Level, 1);
  EXPECT_EQ(t01->Key, "T01");
  EXPECT_EQ(t01->Name, "能源");
  EXPECT_EQ(t01->Order, 3);
  // hq_symbol is trimmed, and more_hq_symbols goes through splitList, so " 880302, 880303," loses
  // its blanks and its empty tail.
  EXPECT_EQ(t01->MainIndex, "880301");
  EXPECT_EQ(t01->MoreIndexes, (Strings{"880302", "880303"}));
  EXPECT_EQ(t01->Parent, 0u);
  // Children holds only the direct level-2 children, not the level-3 rows below them.
  EXPECT_EQ(t01->Children, (std::vector<uint32_t>{id(2, "T0101"), id(2, "T0102")}));
  EXPECT_EQ(t01->StartDate, 20200101);

  struct Link {
    uint8_t type;
    std::string key;
    uint8_t parentType;
    std::string parentKey;
  };
  // Parents follow from row order within one group; the sw chain 801010, 801011, 801012 spans
  // types 6 to 8, which share group 6.
  const Link links[] = {
      {2, "T0101", 1, "T01"},      {3, "T010101", 2, "T0101"}, {3, "T010102", 2, "T0101"},
      {2, "T0102", 1, "T01"},      // a level-2 row after a level-3 row attaches to the level-1 row
      {3, "T010201", 2, "T0102"},  {5, "A01", 4, "A"},         {7, "801011", 6, "801010"},
      {8, "801012", 7, "801011"},
  };
  for (const Link& l : links) {
    auto b = d.Lookup(id(l.type, l.key));
    ASSERT_TRUE(b.has_value()) << l.key;
    EXPECT_EQ(b->Parent, id(l.parentType, l.parentKey)) << l.key;
    EXPECT_EQ(b->Level, kindOf(l.type).level) << l.key;
  }
  // A leaf holds nullopt for Children rather than an empty list, and a null display_order reads as
  // 0.
  auto leaf = d.Lookup(id(3, "T010101"));
  EXPECT_EQ(leaf->Children, std::nullopt);
  EXPECT_EQ(leaf->MoreIndexes, std::nullopt);  // blank more_hq_symbols
  EXPECT_EQ(leaf->Order, 0);

  auto bank = d.Lookup(id(32, "880003"));
  EXPECT_EQ(bank->Name, "银行概念");  // stored as GB18030 bytes
  // The hq_symbol of 000300 is kept as it stands, exchange prefix included.
  EXPECT_EQ(d.Lookup(id(34, "000300"))->MainIndex, "sh000300");
  EXPECT_EQ(d.Lookup(id(36, "SEC01"))->Kind, "sectype");
}

// Combination blocks come only from SysBlocks.xml. Their attributes are trimmed, and othername is
// split like more_hq_symbols, dropping its blank piece. The id is parsed as hex with or without
// its prefix and rewritten as the key, so " 0x1F " stays 0x1F and "5" becomes 0x05.
TEST(Load, CombinationBlocks) {
  const Dictionary& d = sample();
  auto linked = d.Lookup(combo(0x1F));
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->Type, 165);
  EXPECT_EQ(linked->Kind, "combo");
  EXPECT_EQ(linked->Key, "0x1F");
  EXPECT_EQ(linked->Name, "自选组合");
  EXPECT_EQ(linked->ShortName, "自选");
  EXPECT_EQ(linked->OtherNames, (Strings{"组合甲", "组合乙"}));
  EXPECT_EQ(linked->UselessFilterFlag, 7u);
  // This item has a link_id; the item with id 5 has none and becomes a rule block.
  EXPECT_FALSE(linked->RuleBlock);

  auto rule = d.Lookup(combo(5));
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->Key, "0x05");
  EXPECT_TRUE(rule->RuleBlock);
  // Written under its field names, absent lists as null.
  auto json = common::json::Encode(*rule);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json,
            R"({"ID":2768240645,"Type":165,"Kind":"combo","Standard":"","Level":1,"Key":"0x05","Name":"规则组合",)"
            R"("ShortName":"","OtherNames":null,"Order":0,"MainIndex":"","MoreIndexes":null,"Parent":0,)"
            R"("Children":null,"RuleBlock":true,"UselessFilterFlag":0,"StartDate":0})");

  // Only BLKTYPE_COMBINE items under Types, through BLKTYPE_FN_BLKS and BLKTYPE_FN_FOLDER items.
  std::vector<uint32_t> ids;
  // Blocks orders by id, so 5 comes before 0x1F although the document holds it later.
  for (const Block& b : d.Blocks("combo")) ids.push_back(b.ID);
  EXPECT_EQ(ids, (std::vector<uint32_t>{combo(5), combo(0x1F), combo(0x20), combo(0x21)}));
}

// Loads the sample again with the XML declared gbk and stored as GB18030. Each combination block
// must encode to the same JSON as its counterpart from the UTF-8 sample.
TEST(Load, GB18030DocumentReadsLikeUTF8) {
  Files files = blockstest::Sample();
  files.xml = ToGB18030(blockstest::SampleXML("gbk"));
  auto gb = mustLoad(files);
  ASSERT_NE(gb, nullptr);
  const auto want = sample().Blocks("combo");
  const auto got = gb->Blocks("combo");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(common::json::Encode(got[i]).value(), common::json::Encode(want[i]).value());
  }
  // Names are registered after decoding, so an other-name from a GB18030 document resolves like
  // UTF-8 text.
  EXPECT_EQ(gb->ByName("组合乙")->ID, combo(0x1F));
}

TEST(Dictionary, LookupAndByName) {
  const Dictionary& d = sample();
  // An unknown id fails with a capability error; its message prefixes the reason with the
  // capability and the operation.
  auto missing = d.Lookup(0x01FFFFFF);
  ASSERT_FALSE(missing.has_value());
  expectCapability(missing.error(), "lookup-block", "block_id 0x01FFFFFF is not in generation g1's dictionary");
  EXPECT_EQ(missing.error().Message(),
            "DC-BLOCKS capability unavailable for lookup-block: block_id 0x01FFFFFF is not in generation g1's dictionary");

  struct Case {
    std::string name;
    uint32_t want;  // 0: not registered
  };
  // Every registered form of a block resolves to that block: name, short name and each other name.
  // An empty name matches nothing.
  const Case cases[] = {
      {"自选组合", combo(0x1F)},  // trimmed when registered
      {"自选", combo(0x1F)},      // short name
      {"组合甲", combo(0x1F)},    // other names
      {"组合乙", combo(0x1F)},
      {"银行概念", id(32, "880003")},
      {"煤炭", id(2, "T0101")},
      {" 自选组合", 0},  // looked up byte for byte
      {"自选组合 ", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    auto b = d.ByName(c.name);
    // A want of 0 marks a name that must fail; Load refuses a combination id of 0.
    if (c.want == 0) {
      ASSERT_FALSE(b.has_value()) << c.name;
      expectCapability(b.error(), "lookup-block-by-name",
                       common::Sprintf("no block named %q in generation g1's dictionary", c.name));
    } else {
      ASSERT_TRUE(b.has_value()) << c.name;
      EXPECT_EQ(b->ID, c.want) << c.name;
    }
  }
}

// Kinds are matched exactly, so "Industry" and the empty kind give no blocks. Every list must be
// strictly ascending by id.
TEST(Dictionary, BlocksByKind) {
  const Dictionary& d = sample();
  struct Case {
    std::string kind;
    size_t count;
  };
  const Case cases[] = {{"industry", 13}, {"region", 2}, {"concept", 2}, {"style", 1}, {"index", 2},
                        {"sectype", 1},   {"combo", 4},  {"Industry", 0}, {"", 0}};
  for (const Case& c : cases) {
    const std::vector<Block> list = d.Blocks(c.kind);
    EXPECT_EQ(list.size(), c.count) << c.kind;
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].ID, list[i].ID);
  }
}

TEST(Dictionary, Members) {
  const Dictionary& d = sample();
  struct Case {
    std::string what;
    uint32_t block;
    std::optional<Strings> want;
  };
  // Worked example for T01, which has no row and so unions its descendants. T0101 has no row
  // either and takes its level-3 children: sh600001 and sz000001 from T010101's one-to-one codes,
  // and sh600002 from T010102. T0102's own row (sh600003, sh600004) stands in for its child
  // T010201, whose sh600009 is left out. The sorted union holds five codes. The combination 0x21
  // links to 32|990001, a row of no block_dict block, and still takes its symbols.
  const Case cases[] = {
      {"level 1 without rows: union of descendants, the level-2 row hiding its level-3 child", id(1, "T01"),
       Strings{"sh600001", "sh600002", "sh600003", "sh600004", "sz000001"}},
      {"level 2 without rows", id(2, "T0101"), Strings{"sh600001", "sh600002", "sz000001"}},
      {"own constituent row, sorted", id(2, "T0102"), Strings{"sh600003", "sh600004"}},
      {"own one-to-one codes (trimmed)", id(3, "T010102"), Strings{"sh600002"}},
      {"level 1 with own rows keeps them with duplicates", id(6, "801010"), Strings{"sh600010", "sh600010"}},
      {"sw level 2 without rows", id(7, "801011"), Strings{"sh600001"}},
      {"csrc", id(4, "A"), Strings{"sh600001"}},
      {"zx", id(9, "CI005001"), Strings{"sh600001"}},
      {"industry without rows or children", id(1, "T02"), Strings{}},
      {"region", id(12, "110000"), Strings{"sh600001"}},
      {"region without rows", id(12, "310000"), Strings{}},
      {"concept row with a duplicate", id(32, "880001"), Strings{"sh600001", "sh600001", "sz000001"}},
      {"style", id(33, "880501"), Strings{"sh600001"}},
      {"index", id(34, "000300"), Strings{"sh600001", "sz000001"}},
      {"own row listing nobody", id(35, "880011"), std::nullopt},
      {"linked combination block", combo(0x1F), Strings{"sh688001", "sz300001"}},
      {"combination block linked to a row of no block", combo(0x21), Strings{"sh601000"}},
      {"combination block linked to an empty row", combo(0x20), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = d.Members(c.block);
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
  // An absent list encodes as null and an empty one as [], so callers can tell "lists nobody" from
  // "has no members".
  auto json = common::json::Encode(*d.Members(combo(0x20)));
  EXPECT_EQ(json.value(), "null");
  EXPECT_EQ(common::json::Encode(*d.Members(id(1, "T02"))).value(), "[]");
}

// A rule block, a block with neither a row nor a derivation, and an unknown id each fail. The
// unknown id reports the operation lookup-block, not block-members.
TEST(Dictionary, MemberFailures) {
  const Dictionary& d = sample();
  struct Case {
    uint32_t block;
    std::string operation, reason;
  };
  // 0x2405B0A5 is SEC01 folded as in BlockID: 'S', 'E' and 'C' count 35, 21 and 19, giving 372901
  // = 0x5B0A5 under group 0x24 (36).
  const Case cases[] = {
      {combo(5), "block-members",
       "block \"规则组合\" (0xA5000005) is rule-generated from the code table; rule evaluation is not implemented, and "
       "returning an empty list would be indistinguishable from a real empty block"},
      {id(36, "SEC01"), "block-members", "block \"A股\" (0x2405B0A5) has no constituent row in generation g1"},
      {0x12345678, "lookup-block", "block_id 0x12345678 is not in generation g1's dictionary"},
  };
  for (const Case& c : cases) {
    auto got = d.Members(c.block);
    ASSERT_FALSE(got.has_value()) << c.reason;
    expectCapability(got.error(), c.operation, c.reason);
  }
}

// A concept without a constituent row fails, where industry and region blocks fall back to an
// empty list.
TEST(Dictionary, ConceptWithoutRowsFails) {
  Files files = blockstest::Sample();
  files.dict.push_back({int64_t{32}, std::string("880002"), std::string("空概念"), nullptr, nullptr, nullptr, nullptr});
  auto d = mustLoad(files);
  ASSERT_NE(d, nullptr);
  auto got = d->Members(id(32, "880002"));
  ASSERT_FALSE(got.has_value());
  expectCapability(got.error(), "block-members", "block \"空概念\" (0x200D6D82) has no constituent row in generation g1");
}

// ---- Load failures -----------------------------------------------------------------------------

TEST(Load, Failures) {
  // A block_dict row with all optional columns null and a placeholder name.
  const auto dictRow = [](Value type, Value key, Value name = std::string("n")) {
    return std::vector<Value>{type, key, name, nullptr, nullptr, nullptr, nullptr};
  };
  const auto combineXML = [](const std::string& items) {
    return "<VEXOStudio><Types>" + items + "</Types></VEXOStudio>";
  };
  struct Case {
    std::string what;
    std::function<void(Files&)> change;
    std::string want;  // the whole message, or its start when it ends in "..."
  };
  const Case cases[] = {
      {"no database", [](Files& f) { f.writeDB = false; }, "blocks: read block_dict: open ..."},
      {"no block_dict", [](Files& f) { f.dropTables = {"block_dict"}; },
       "blocks: read block_dict: no such table: block_dict"},
      {"no block_const_wide", [](Files& f) { f.dropTables = {"block_const_wide"}; },
       "blocks: read block_const_wide: no such table: block_const_wide"},
      {"no sec_1to1_block", [](Files& f) { f.dropTables = {"sec_1to1_block"}; },
       "blocks: read sec_1to1_block: no such table: sec_1to1_block"},
      {"null type", [&](Files& f) { f.dict = {dictRow(nullptr, std::string("K"))}; },
       "blocks: read block_dict row: column 0: converting NULL to int64 is unsupported"},
      {"null key", [&](Files& f) { f.dict = {dictRow(int64_t{1}, nullptr)}; },
       "blocks: read block_dict row: column 1: converting NULL to string is unsupported"},
      {"type above 255", [&](Files& f) { f.dict = {dictRow(int64_t{300}, std::string("K"))}; },
       "blocks: block_dict row \"K\" has an out-of-range vexo_typ_i8 300"},
      {"type 0", [&](Files& f) { f.dict = {dictRow(int64_t{0}, std::string("K"))}; },
       "blocks: block_dict row \"K\" has an out-of-range vexo_typ_i8 0"},
      {"unmapped type", [&](Files& f) { f.dict = {dictRow(int64_t{13}, std::string("K"))}; },
       "blocks: block_dict row \"K\" has an unmapped vexo_typ_i8 0x0D; the BLKTYPE table has grown and kindOf must be "
       "extended deliberately"},
      {"undecodable name", [&](Files& f) { f.dict = {dictRow(int64_t{32}, std::string("K"), std::string("\xFF\xFE"))}; },
       "blocks: block_dict row \"K\": text is neither meaningful UTF-8 nor GB18030: \"\\xff\\xfe\""},
      {"level 2 without level 1", [&](Files& f) { f.dict = {dictRow(int64_t{2}, std::string("T0101"))}; },
       "blocks: block_dict row \"T0101\" (type 0x02) is at level 2 but no level-1 parent precedes it; the file's "
       "ordering contract is broken"},
      {"level 3 right after level 1",
       [&](Files& f) { f.dict = {dictRow(int64_t{1}, std::string("T01")), dictRow(int64_t{3}, std::string("T010101"))}; },
       "blocks: block_dict row \"T010101\" (type 0x03) is at level 3 but no level-2 parent precedes it; the file's "
       "ordering contract is broken"},
      {"a new group starts with an empty stack",
       [&](Files& f) { f.dict = {dictRow(int64_t{1}, std::string("T01")), dictRow(int64_t{7}, std::string("801011"))}; },
       "blocks: block_dict row \"801011\" (type 0x07) is at level 2 but no level-1 parent precedes it; the file's "
       "ordering contract is broken"},
      {"id collision",
       [&](Files& f) {
         // "SW801010" has eight bytes, so only its digits count, and it folds to 801010 like the
         // six-byte key; types 6 and 7 share group 6.
         f.dict = {dictRow(int64_t{6}, std::string("801010")), dictRow(int64_t{7}, std::string("SW801010"))};
       },
       "blocks: block id 0x060C38F2 collides between \"801010\" and \"SW801010\"; StringToInt_24bit is not injective "
       "and this file hit a collision"},
      {"null constituent type",
       [](Files& f) { f.constituents = {{nullptr, std::string("K"), nullptr, nullptr}}; },
       "blocks: read block_const_wide row: column 0: converting NULL to int64 is unsupported"},
      {"weight count",
       [](Files& f) { f.constituents = {{int64_t{32}, std::string("880001"), std::string("a, b"), std::string("1")}}; },
       "blocks: block_const_wide row 32|880001 has 2 symbols but 1 weights"},
      {"non-numeric weight",
       [](Files& f) { f.constituents = {{int64_t{32}, std::string("880001"), std::string("a"), std::string(" x1 ")}}; },
       "blocks: block_const_wide row 32|880001 has a non-numeric weight \"x1\""},
      {"symbols past a cell's bound",
       [](Files& f) {
         // One byte past 1 << 20 = 1048576 exceeds the per-cell bound. The message has no "blocks:
         // " prefix because the failing step of a started query is returned as it is.
         f.constituents = {{int64_t{32}, std::string("880001"), std::string((1 << 20) + 1, 'a'), nullptr}};
       },
       "string or blob too big: a cell holds at most 1048576 bytes"},
      {"null one-to-one symbol",
       [](Files& f) { f.oneToOne = {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}}; },
       "blocks: read sec_1to1_block row: column 0: converting NULL to string is unsupported"},
      {"no SysBlocks.xml", [](Files& f) { f.writeXML = false; }, "blocks: open SysBlocks.xml: open ..."},
      {"another root", [](Files& f) { f.xml = "<Other/>"; },
       "blocks: SysBlocks.xml: parse: expected element type <VEXOStudio> but have <Other>"},
      {"unsupported charset", [](Files& f) { f.xml = "<?xml version=\"1.0\" encoding=\"big5\"?><VEXOStudio/>"; },
       "blocks: SysBlocks.xml: parse: unsupported charset \"big5\""},
      {"malformed", [](Files& f) { f.xml = "<VEXOStudio><Types></VEXOStudio>"; }, "blocks: SysBlocks.xml: parse: ..."},
      {"combo without name",
       [&](Files& f) { f.xml = combineXML(R"(<Item type="BLKTYPE_COMBINE" name="  " id="1"/>)"); },
       "blocks: SysBlocks.xml: a BLKTYPE_COMBINE item has no name"},
      {"combo id over 24 bits",
       [&](Files& f) { f.xml = combineXML(R"(<Item type="BLKTYPE_COMBINE" name="c" id="0x1000000"/>)"); },
       "blocks: SysBlocks.xml: combo \"c\" has an unparseable id \"0x1000000\": parsing \"1000000\": value out of range"},
      {"combo id not hexadecimal",
       [&](Files& f) { f.xml = combineXML(R"(<Item type="BLKTYPE_COMBINE" name="c" id=" 0xg "/>)"); },
       "blocks: SysBlocks.xml: combo \"c\" has an unparseable id \" 0xg \": parsing \"g\": invalid syntax"},
      {"combo id empty", [&](Files& f) { f.xml = combineXML(R"(<Item type="BLKTYPE_COMBINE" name="c"/>)"); },
       "blocks: SysBlocks.xml: combo \"c\" has an unparseable id \"\": parsing \"\": invalid syntax"},
      {"combo id 0", [&](Files& f) { f.xml = combineXML(R"(<Item type="BLKTYPE_COMBINE" name="c" id="0x0"/>)"); },
       "blocks: SysBlocks.xml: combo \"c\" has id 0; zero is the unset sentinel and cannot address a block"},
      {"combo filter flag",
       [&](Files& f) {
         // " -1 " is trimmed before parsing, and the unsigned parse then refuses the sign.
         f.xml = combineXML(R"(<Item type="BLKTYPE_COMBINE" name="c" id="1" useless_filter_flag=" -1 "/>)");
       },
       "blocks: SysBlocks.xml: combo \"c\" has an unparseable useless_filter_flag \"-1\": parsing \"-1\": invalid "
       "syntax"},
      {"combo link to no row",
       [&](Files& f) { f.xml = combineXML(R"(<Item type="BLKTYPE_COMBINE" name="c" id="1" link_id=" 32|nope "/>)"); },
       "blocks: SysBlocks.xml: combo \"c\" links to block_const_wide row \"32|nope\" which is not in latest_blocks.db3"},
      {"two combos on one row",
       [&](Files& f) {
         // A constituent row backs at most one combination; the second link to 165|C1 is reported
         // as if the row were missing.
         f.xml = combineXML(R"(<Item type="BLKTYPE_COMBINE" name="a" id="1" link_id="165|C1"/>)"
                            R"(<Item type="BLKTYPE_COMBINE" name="b" id="2" link_id="165|C1"/>)");
       },
       "blocks: SysBlocks.xml: combo \"b\" links to block_const_wide row \"165|C1\" which is not in latest_blocks.db3"},
      {"combo id collision",
       [&](Files& f) {
         // "1f" parses as hex just like "0x1F", so both come to 0xA500001F.
         f.xml = combineXML(R"(<Item type="BLKTYPE_COMBINE" name="a" id="0x1F" link_id="165|C1"/>)"
                            R"(<Item type="BLKTYPE_COMBINE" name="b" id="1f"/>)");
       },
       "blocks: SysBlocks.xml: combo id 0xA500001F collides between \"a\" and \"b\""},
  };
  // Each case starts from a fresh sample in a fresh root, so no change carries over into the next
  // case. No load failure may carry a capability error.
  for (const Case& c : cases) {
    Files files = blockstest::Sample();
    c.change(files);
    Published p(files);
    auto got = p.load();
    ASSERT_FALSE(got.has_value()) << c.what;
    const std::string& msg = got.error().Message();
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(msg.starts_with(c.want.substr(0, c.want.size() - 3))) << c.what << ": " << msg;
    } else {
      EXPECT_EQ(msg, c.want) << c.what;
    }
    EXPECT_EQ(common::As<datacapability::Error>(got.error()), nullptr) << c.what;
  }
}

// Each limit of the load, set below what the sample needs, refuses it.
TEST(Load, TakesAtMostItsLimits) {
  // Each case sets one field of Limits and leaves the rest at their defaults. The first read that
  // exceeds the limit names itself in the message: the sample has 21 block_dict rows, 15 members,
  // and more than 5 items.
  Published p(blockstest::Sample());
  const struct {
    reference::Limits limits;
    std::string message;
  } cases[] = {
      {{.Rows = 10}, "blocks: read block_dict: over the budget of one reference read: more than 10 rows"},
      {{.Bytes = 100}, "blocks: read block_dict: over the budget of one reference read: more than 100 bytes of text"},
      {{.Members = 10}, "blocks: read block_const_wide: over the budget of one reference read: more than 10 members"},
      {{.Items = 5}, "blocks: SysBlocks.xml: parse: over the budget of one reference read: more than 5 items"},
      {{.Markup = 20},
       "blocks: SysBlocks.xml: parse: over the budget of one reference read: more than 20 tags and attributes"},
  };
  for (const auto& c : cases) {
    auto got = Load(common::Context::Background(), p.resolver.get(), c.limits);
    ASSERT_FALSE(got.has_value()) << c.message;
    EXPECT_TRUE(common::Is(got.error(), reference::ErrOverBudget));
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

// Each table in turn is left out of the sample and replaced by a view of the same name, which Load
// must refuse with ErrNotATable.
TEST(Load, ViewsInPlaceOfTablesAreRefused) {
  for (const std::string table : {"block_dict", "block_const_wide", "sec_1to1_block"}) {
    Files files = blockstest::Sample();
    files.dropTables = {table};
    Published p(files);
    // The view is created after Publish, directly in the published database.
    p.gen.Database("latest_blocks.db3").Exec("CREATE VIEW " + table + " AS SELECT 1");
    auto got = p.load();
    ASSERT_FALSE(got.has_value()) << table;
    EXPECT_TRUE(common::Is(got.error(), reference::ErrNotATable));
    EXPECT_EQ(got.error().Message(), "blocks: read " + table + ": only tables are read: " + table + " is a view");
  }
}

// A missing SysBlocks.xml, a root with nothing published, and a pointer naming a generation that
// does not exist all fail matching common::ErrNotExist beneath the "blocks: " prefix.
TEST(Load, MissingFilesKeepTheirCause) {
  {
    Files files = blockstest::Sample();
    files.writeXML = false;
    Published p(files);
    auto got = p.load();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(common::Is(got.error(), common::ErrNotExist)) << got.error().Message();
  }
  reftest::TempDir tmp("blocks");
  auto resolver = reference::OpenGenerations(tmp.Path());
  ASSERT_TRUE(resolver.has_value());
  auto got = Load(common::Context::Background(), resolver->get());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Message().starts_with("blocks: resolve generation: no generation published: "))
      << got.error().Message();
  EXPECT_TRUE(common::Is(got.error(), common::ErrNotExist));

  // The pointer now names generation "gone", whose directory was never created.
  reftest::WritePointer(tmp.Path(), "gone\n");
  got = Load(common::Context::Background(), resolver->get());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Message().starts_with("blocks: resolve generation: published generation gone is missing: "))
      << got.error().Message();
  EXPECT_TRUE(common::Is(got.error(), common::ErrNotExist));

  // A null resolver fails with a plain message before anything is read.
  got = Load(common::Context::Background(), nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "blocks: a generation resolver is required");
}

TEST(Load, StopsWithTheContext) {
  Published p(blockstest::Sample());
  // Cancelled before the call, so the first step, the read of block_dict, fails with ErrCanceled.
  auto [ctx, cancel] = common::Context::WithCancel(common::Context::Background());
  cancel();
  auto got = p.load(ctx);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "blocks: read block_dict: context canceled");
  EXPECT_TRUE(common::Is(got.error(), common::ErrCanceled));
}

TEST(ParseSysBlocks, WalkStopsWithTheContext) {
  std::string doc = "<VEXOStudio><Types>";
  // 10000 items make a long walk. The uncancelled parse must succeed first, so the later failure
  // can come only from the context.
  for (int i = 0; i < 10000; ++i) doc += R"(<Item type="BLKTYPE_COMBINE" name="c" id="1"/>)";
  doc += "</Types></VEXOStudio>";
  ASSERT_TRUE(parseSysBlocks(doc).has_value());
  auto [ended, cancel] = common::Context::WithCancel(common::Context::Background());
  cancel();
  auto got = parseSysBlocks(doc, &ended);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(common::Is(got.error(), common::ErrCanceled));
}

TEST(Load, EachCallReadsTheCurrentGeneration) {
  Published p(blockstest::Sample());
  // g2 is written before the first load but published only after it, so only the second load may
  // see it.
  reftest::Generation next(p.tmp.Path(), "g2");
  Files files = blockstest::Sample();
  // g2 keeps only the first block_dict row, T01, while SysBlocks.xml and the constituent rows
  // still yield the four combinations.
  files.dict.resize(1);
  blockstest::Write(next, files);
  auto first = p.load();
  ASSERT_TRUE(first.has_value());
  next.Publish();
  auto second = p.load();
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_EQ((*first)->Generation(), "g1");
  EXPECT_EQ((*second)->Generation(), "g2");
  EXPECT_EQ((*second)->Len(), 5u);  // one block_dict row and the four combination blocks
}

}  // namespace
}  // namespace blocks
