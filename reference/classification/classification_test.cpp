/*
 * Tests dimension parsing and printing, the JSON of blocks and provenance, argument checks, and
 * the Service over a generation written from the blockstest fixture files. Loaded writes the files
 * into a temporary generation, publishes it, loads the block dictionary and builds the
 * classification dictionary and service from it; sample() does this once for every test sharing
 * the sample files. Failures are checked by message, or through expectCapability for the
 * capability, operation and reason fields.
 */
#include "reference/classification/classification.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "model/datacapability/error.h"
#include "reference/blocks/blocks_fixture.h"

namespace classification {
namespace {

using blocks::BlockID;
using blockstest::Files;

// An ASSERT in this helper returns only from the helper, so the calling test goes on after
// reporting a non-capability error.
void expectCapability(const common::Error& err, std::string_view capability, std::string_view operation,
                      std::string_view reason) {
  const auto* detail = common::As<datacapability::Error>(err);
  ASSERT_NE(detail, nullptr) << err.Message();
  EXPECT_EQ(detail->Capability, capability);
  EXPECT_EQ(detail->Operation, operation);
  EXPECT_EQ(detail->Reason, reason);
}

TEST(ParseDimension, Accepted) {
  struct Case {
    std::string text;
    Dimension want;
    std::string printed;
  };
  // Each case checks the parsed value and that String and MarshalText give the canonical form:
  // case and spaces around pieces are dropped, and "+1" is read as level 1 and printed as "1".
  const Case cases[] = {
      {" INDUSTRY : SW : 2 ", {"industry", "sw", 2}, "industry:sw:2"},
      {"industry", {"industry", "", 0}, "industry"},
      {"industry:sw", {"industry", "sw", 0}, "industry:sw"},
      {"industry:csrc:2", {"industry", "csrc", 2}, "industry:csrc:2"},
      {"industry:zx:+1", {"industry", "zx", 1}, "industry:zx:1"},
      {"Region", {"region", "", 0}, "region"},
      {"\tconcept\n", {"concept", "", 0}, "concept"},
      {"style", {"style", "", 0}, "style"},
      {"index", {"index", "", 0}, "index"},
  };
  for (const Case& c : cases) {
    auto got = ParseDimension(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
    EXPECT_EQ(got->String(), c.printed);
    EXPECT_EQ(got->MarshalText(), c.printed);
  }
  // A level without a standard is not printed.
  EXPECT_EQ((Dimension{"industry", "", 2}).String(), "industry");
}

TEST(ParseDimension, Refused) {
  struct Case {
    std::string text, reason;
  };
  // Reasons are matched in full, so the quoted pieces show how far the text was trimmed and
  // lowered at the point of failure.
  const Case cases[] = {
      {"industry:csrc:3", "the csrc standard has two levels only"},
      {"industry:sw:0", "industry level \"0\" must be 1..3"},
      {"industry:sw:x", "industry level \"x\" must be 1..3"},
      {"industry:sw: X :", "dimension \"industry:sw: X :\" has too many segments; the form is industry[:standard[:level]]"},
      {"industry:sw: X ", "industry level \" x\" must be 1..3"},  // the whole text is trimmed, the piece is not
      {"industry:sw:", "industry level \"\" must be 1..3"},
      {"industry:", "unknown industry standard \"\"; supported: tdx, csrc, sw, zx"},
      {"industry:citic", "unknown industry standard \"citic\"; supported: tdx, csrc, sw, zx"},
      {"Industry:SW:1:2", "dimension \"Industry:SW:1:2\" has too many segments; the form is industry[:standard[:level]]"},
      {"region:sw", "dimension \"region:sw\" takes no standard or level; only industry does"},
      {" Region: ", "dimension \" Region: \" takes no standard or level; only industry does"},
      {"", "unknown dimension \"\"; supported: industry[:standard[:level]], region, concept, style, index"},
      {" Sector ", "unknown dimension \" Sector \"; supported: industry[:standard[:level]], region, concept, style, index"},
      {":industry", "unknown dimension \":industry\"; supported: industry[:standard[:level]], region, concept, style, index"},
  };
  for (const Case& c : cases) {
    auto got = ParseDimension(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    expectCapability(got.error(), "DC-CLASSIFICATION", "parse-dimension", c.reason);
    // The full message is the capability prefix followed by the reason, checked alongside the
    // separate fields.
    EXPECT_EQ(got.error().Message(), "DC-CLASSIFICATION capability unavailable for parse-dimension: " + c.reason);
  }
}

TEST(Dimension, UnmarshalLeavesTargetOnFailure) {
  Dimension d{"region", "", 0};
  // The csrc level limit fails this call; the target must still be the region dimension, and the
  // later successful call replaces all three fields.
  EXPECT_FALSE(d.UnmarshalText("industry:csrc:3").has_value());
  EXPECT_EQ(d, (Dimension{"region", "", 0}));
  ASSERT_TRUE(d.UnmarshalText("industry:tdx:3").has_value());
  EXPECT_EQ(d, (Dimension{"industry", "tdx", 3}));
}

TEST(Dimension, Matches) {
  const Block sw2{1, "b", {"industry", "sw", 2}, 2, 0};
  const Block region{2, "r", {"region", "", 0}, 1, 0};
  struct Case {
    Dimension query;
    const Block* block;
    bool want;
  };
  // An empty standard and a non-positive level act as wildcards, -1 included; a region query never
  // matches an industry block.
  const Case cases[] = {
      {{"industry", "", 0}, &sw2, true},   {{"industry", "sw", 0}, &sw2, true},  {{"industry", "sw", 2}, &sw2, true},
      {{"industry", "sw", 1}, &sw2, false}, {{"industry", "tdx", 0}, &sw2, false}, {{"industry", "", 2}, &sw2, true},
      {{"industry", "", -1}, &sw2, true},  {{"region", "", 0}, &sw2, false},   {{"region", "", 0}, &region, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Matches(c.query, *c.block), c.want) << c.query.String();
}

TEST(Block, JSON) {
  const std::vector<Block> list = {{0x01002775, "煤炭开采", {"industry", "tdx", 3}, 3, 0x01057EA5},
                                   {0x0C01ADB0, "北京<&>", {"region", "", 0}, 1, 0}};
  EXPECT_EQ(common::json::Encode(list).value(),
            R"([{"blockId":16787317,"name":"煤炭开采","dimension":"industry:tdx:3","level":3,"parent":17137317},)"
            R"({"blockId":201436592,"name":"北京\u003c\u0026\u003e","dimension":"region","level":1}])");
  const Provenance p{std::string(kProvenanceSource), "g1", ""};
  EXPECT_EQ(common::json::Encode(p).value(),
            R"({"source":"DH-filecenter:latest_blocks.db3+SysBlocks.xml","version":"g1","retrieved":""})");
}

TEST(Service, ArgumentChecks) {
  // A null dictionary fails with a plain message, without a capability error.
  auto from = FromBlocks(nullptr, common::Context::Background());
  ASSERT_FALSE(from.has_value());
  EXPECT_EQ(from.error().Message(), "classification: a block dictionary is required");

  // An empty block dictionary builds fine; its membership source serves the NewService checks
  // below.
  auto built = FromBlocks(std::make_shared<blocks::Dictionary>(), common::Context::Background());
  ASSERT_TRUE(built.has_value());
  auto noDict = NewService(nullptr, built->membership);
  ASSERT_FALSE(noDict.has_value());
  EXPECT_EQ(noDict.error().Message(), "a dictionary is required; classification never guesses block meanings");
  auto neither = NewService(nullptr, nullptr);
  EXPECT_EQ(neither.error().Message(), "a dictionary is required; classification never guesses block meanings");
  auto noSource = NewService(built->dictionary, nullptr);
  ASSERT_FALSE(noSource.has_value());
  EXPECT_EQ(noSource.error().Message(),
            "a membership source is required; use BlockedMembership to declare it unavailable");
  // The missing-source failure is a plain error, not a capability error.
  EXPECT_EQ(common::As<datacapability::Error>(noSource.error()), nullptr);
}

// ---- Over a loaded generation ------------------------------------------------------------------

struct Loaded {
  // Declared first, so the directory exists before the constructor writes into it and is destroyed
  // after the other members.
  reftest::TempDir tmp{"classification"};
  std::shared_ptr<const blocks::Dictionary> blocks;
  std::shared_ptr<const Dictionary> dictionary;
  // Left empty when loading fails, which is why tests check has_value before use.
  std::optional<Service> service;

  explicit Loaded(const Files& files) {
    // The generation name "g1" becomes the Provenance version that later tests expect.
    reftest::Generation gen(tmp.Path(), "g1");
    blockstest::Write(gen, files);
    gen.Publish();
    auto resolver = reference::OpenGenerations(tmp.Path());
    // Without a resolver the setup itself cannot go on, so the process stops rather than reporting
    // a test failure.
    if (!resolver) std::abort();
    auto loaded = blocks::Load(common::Context::Background(), resolver->get());
    // A load failure is recorded as a test failure and the constructor returns with blocks,
    // dictionary and service left empty.
    if (!loaded) {
      ADD_FAILURE() << loaded.error().Message();
      return;
    }
    blocks = *loaded;
    auto from = FromBlocks(blocks, common::Context::Background());
    dictionary = from->dictionary;
    auto made = NewService(from->dictionary, from->membership);
    service.emplace(std::move(*made));
  }
};

const Loaded& sample() {
  // A function-local static: the sample is written and loaded once, on first use, and shared by
  // every test calling sample().
  static const Loaded loaded(blockstest::Sample());
  return loaded;
}

// Shorthand for the id a fixture block gets from its type and key.
uint32_t id(uint8_t type, std::string_view key) { return BlockID(type, key); }

TEST(FromBlocks, ClassifiesFiveKinds) {
  const Loaded& s = sample();
  ASSERT_NE(s.dictionary, nullptr);
  // 13 industry, 2 region, 2 concept, 1 style and 2 index blocks; sectype and combo are left out.
  EXPECT_EQ(s.dictionary->Len(), 20u);
  EXPECT_EQ(s.dictionary->Provenance().Source, "DH-filecenter:latest_blocks.db3+SysBlocks.xml");
  EXPECT_EQ(s.dictionary->Provenance().Version, "g1");
  EXPECT_EQ(s.dictionary->Provenance().Retrieved, "");

  // sw[1] is the second sw block in ascending id order; its Parent is the sw level-1 block that
  // the "industry:sw:1" case of Service.Classify returns.
  const std::vector<Block> sw = s.dictionary->Blocks({"industry", "sw", 0});
  ASSERT_EQ(sw.size(), 3u);
  EXPECT_EQ(sw[1].ID, id(7, "801011"));
  EXPECT_EQ(sw[1].Name, "种植业");
  EXPECT_EQ(sw[1].Dimension, (Dimension{"industry", "sw", 2}));
  EXPECT_EQ(sw[1].Level, 2);
  EXPECT_EQ(sw[1].Parent, id(6, "801010"));
  const std::vector<Block> index = s.dictionary->Blocks({"index", "", 0});
  ASSERT_EQ(index.size(), 2u);  // both index types
  // The Dimension of an index block carries no level even though its Level field is 1.
  EXPECT_EQ(index[0].Dimension, (Dimension{"index", "", 0}));
  EXPECT_EQ(index[0].Level, 1);
  // sectype is not a kind FromBlocks takes; unlike Service::Blocks, Dictionary::Blocks gives an
  // empty list instead of failing.
  EXPECT_TRUE(s.dictionary->Blocks({"sectype", "", 0}).empty());
  EXPECT_TRUE(s.dictionary->Blocks({"industry", "zx", 2}).empty());
}

TEST(Service, Classify) {
  const Loaded& s = sample();
  ASSERT_TRUE(s.service.has_value());
  struct Case {
    std::string security, dimension;
    std::optional<std::vector<uint32_t>> want;
  };
  // Listed in ascending numeric id order, which is not the order of the keys.
  const std::vector<uint32_t> tdxPath = {id(1, "T01"), id(3, "T010101"), id(2, "T0101")};  // ascending ids
  // Absence is std::nullopt, both when no block of the dimension holds the security and when the
  // text differs from a member in any byte.
  const Case cases[] = {
      // Reported at every level of its industry paths; the sw level-1 block has rows of its own without it.
      {"sh600001", "industry",
       std::vector<uint32_t>{id(1, "T01"), id(3, "T010101"), id(2, "T0101"), id(4, "A"), id(5, "A01"),
                             id(7, "801011"), id(8, "801012"), id(9, "CI005001")}},
      {"sh600001", "industry:tdx", tdxPath},
      {"sh600001", "industry:tdx:3", std::vector<uint32_t>{id(3, "T010101")}},
      {"sh600001", "industry:sw:1", std::nullopt},
      {"sh600010", "industry:sw:1", std::vector<uint32_t>{id(6, "801010")}},
      {"sh600003", "industry:tdx", std::vector<uint32_t>{id(1, "T01"), id(2, "T0102")}},
      {"sh600009", "industry:tdx", std::vector<uint32_t>{id(3, "T010201")}},  // hidden from its ancestors
      {"sh600001", "region", std::vector<uint32_t>{id(12, "110000")}},
      {"sh600001", "concept", std::vector<uint32_t>{id(32, "880001")}},
      {"sz000002", "concept", std::vector<uint32_t>{id(32, "880003")}},
      {"sh600001", "style", std::vector<uint32_t>{id(33, "880501")}},
      {"sh600001", "index", std::vector<uint32_t>{id(34, "000300")}},
      {"SH600001", "concept", std::nullopt},  // byte for byte
      {" sh600001", "concept", std::nullopt},
      {"sh688001", "concept", std::nullopt},  // a combination block's member is classified nowhere
  };
  for (const Case& c : cases) {
    const Dimension d = ParseDimension(c.dimension).value();
    auto got = s.service->Classify(common::Context::Background(), c.security, d);
    ASSERT_TRUE(got.has_value()) << c.security << " " << c.dimension << ": " << got.error().Message();
    // Keeps the difference between an absent result and a list of ids.
    std::optional<std::vector<uint32_t>> ids;
    if (*got) {
      ids.emplace();
      for (const Block& b : **got) ids->push_back(b.ID);
    }
    EXPECT_EQ(ids, c.want) << c.security << " " << c.dimension;
  }
  auto none = s.service->Classify(common::Context::Background(), "sh999999", {"region", "", 0});
  // An absent result encodes as JSON null.
  EXPECT_EQ(common::json::Encode(none.value()).value(), "null");
  auto one = s.service->Classify(common::Context::Background(), "sh600001", {"industry", "tdx", 3});
  EXPECT_EQ(common::json::Encode(one.value()).value(),
            R"([{"blockId":16787317,"name":"煤炭开采","dimension":"industry:tdx:3","level":3,"parent":17137317}])");
}

TEST(FromBlocks, StopsWithTheContext) {
  // Enough blocks for the mapping to look at the caller's time on the way.
  Files files;
  // The root element holds no Types, so the XML declares no items.
  files.xml = "<VEXOStudio/>";
  for (int i = 0; i < 5000; ++i) {
    files.dict.push_back({int64_t{32}, std::to_string(1000000 + i), std::string("c"), nullptr, nullptr, nullptr, nullptr});
  }
  const Loaded many(files);
  ASSERT_NE(many.blocks, nullptr);
  auto [ended, cancel] = common::Context::WithCancel(common::Context::Background());
  // Cancelled before FromBlocks starts, so the first time the pacer looks at the context the
  // mapping must end with ErrCanceled.
  cancel();
  auto got = FromBlocks(many.blocks, ended);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(common::Is(got.error(), common::ErrCanceled)) << got.error().Message();
}

TEST(Service, ClassifyStopsWithTheContext) {
  // Going through many large blocks takes long: the caller's time bounds it.
  const Loaded& s = sample();
  ASSERT_TRUE(s.service.has_value());
  auto [ended, cancel] = common::Context::WithCancel(common::Context::Background());
  cancel();
  // Cancelled before the call: the check ahead of the first member lookup gives ErrCanceled.
  auto got = s.service->Classify(ended, "sh600001", {"industry", "", 0});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(common::Is(got.error(), common::ErrCanceled)) << got.error().Message();
}

TEST(Service, DimensionWithoutBlocks) {
  const Loaded& s = sample();
  ASSERT_TRUE(s.service.has_value());
  // The sample has no zx level-2 block, so Classify and Blocks both fail with the list-blocks
  // error naming source and version "g1", while region still lists two blocks.
  auto got = s.service->Classify(common::Context::Background(), "sh600001", {"industry", "zx", 2});
  ASSERT_FALSE(got.has_value());
  expectCapability(got.error(), "DC-CLASSIFICATION", "list-blocks",
                   "the DH-filecenter:latest_blocks.db3+SysBlocks.xml dictionary (version g1) registers no "
                   "industry:zx:2 blocks");
  auto listed = s.service->Blocks({"industry", "zx", 2});
  ASSERT_FALSE(listed.has_value());
  auto region = s.service->Blocks({"region", "", 0});
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(region->size(), 2u);
}

TEST(Service, EmptyDictionary) {
  Files files = blockstest::Sample();
  // Only blocks that are not classified.
  files.dict = {{int64_t{36}, std::string("SEC01"), std::string("A股"), nullptr, nullptr, nullptr, nullptr}};
  // With only an unclassified block the dictionary is empty, so Classify gets the no-dictionary
  // message, not the dimension-without-blocks one.
  Loaded l(files);
  ASSERT_TRUE(l.service.has_value());
  EXPECT_EQ(l.dictionary->Len(), 0u);
  auto got = l.service->Classify(common::Context::Background(), "sh600001", {"concept", "", 0});
  ASSERT_FALSE(got.has_value());
  expectCapability(got.error(), "DC-CLASSIFICATION", "list-blocks",
                   "no block dictionary is loaded from DH-filecenter:latest_blocks.db3+SysBlocks.xml; classification "
                   "cannot be served");
}

TEST(Service, ConceptWithoutRowsFailsTheWholeCall) {
  Files files = blockstest::Sample();
  // A concept block without constituent rows makes the block dictionary's member lookup fail;
  // Classify passes that DC-BLOCKS error on instead of skipping the block.
  files.dict.push_back({int64_t{32}, std::string("880002"), std::string("空概念"), nullptr, nullptr, nullptr, nullptr});
  Loaded l(files);
  ASSERT_TRUE(l.service.has_value());
  auto got = l.service->Classify(common::Context::Background(), "sh600001", {"concept", "", 0});
  ASSERT_FALSE(got.has_value());
  expectCapability(got.error(), "DC-BLOCKS", "block-members",
                   "block \"空概念\" (0x200D6D82) has no constituent row in generation g1");
  // Other dimensions are unaffected.
  EXPECT_TRUE(l.service->Classify(common::Context::Background(), "sh600001", {"style", "", 0}).has_value());
}

// A membership source that fails on one block and counts the blocks it was asked about.
class failingSource final : public MembershipSource {
 public:
  explicit failingSource(uint32_t failOn) : failOn_(failOn) {}
  common::Result<blocks::MemberList> Members(const common::Context&, const Block& block) const override {
    // Counted before the failure check, so the failing block itself is included in asked.
    ++asked;
    if (block.ID == failOn_) return common::Fail("members unavailable");
    return blocks::MemberList(std::vector<std::string>{"sh600001"});
  }
  // Mutable because Members is a const member function.
  mutable int asked = 0;

 private:
  uint32_t failOn_;
};

TEST(Service, FirstMembershipErrorWins) {
  const Loaded& s = sample();
  // Only the block T0101 fails; every other block reports sh600001 as its only member.
  auto source = std::make_shared<failingSource>(id(2, "T0101"));
  auto service = NewService(s.dictionary, source);
  ASSERT_TRUE(service.has_value());
  auto got = service->Classify(common::Context::Background(), "sh600001", {"industry", "tdx", 0});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "members unavailable");
  // T01, T02 and the three level-3 blocks come before T0101 in id order; nothing is asked after it.
  EXPECT_EQ(source->asked, 6);
}

}  // namespace
}  // namespace classification
