#include "datahost/client/datahost/value.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace datahost {
namespace {

struct item {
  std::string name;
  std::vector<double> values;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("name", &item::name), Field("values", &item::values)};
  }
};

struct record {
  std::string source;
  std::vector<item> items;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("source", &record::source), Field("items", &record::items)};
  }
};

// A record written list first, as a station's reply is converted, is the record's own JSON, in
// either form; the string form is what a JSON string of the plain text holds.
TEST(ValueText, ListWrittenBeforeItsRecordIsTheRecordsJSON) {
  const record whole{"tcp://a\"b", {{"x<y", {1.5, 2}}, {"\\", {}}, {"z", {3}}}};
  const std::string plain = *common::json::Encode(whole);
  std::string quoted;
  common::json::AppendString(quoted, plain);
  for (const bool inString : {false, true}) {
    ValueText out(inString);
    ValueList list(common::Context::Background(), out);
    ASSERT_TRUE(list.Add(item{"dropped", {9}}));
    list.Restart();  // a reply that failed half-way leaves nothing behind
    for (const item& i : whole.items) ASSERT_TRUE(list.Add(i));
    ASSERT_TRUE(list.Finish(record{whole.source, {}}));
    EXPECT_EQ(out.size(), plain.size());
    EXPECT_EQ(out.TakeText(), inString ? quoted.substr(1, quoted.size() - 2) : plain) << inString;
  }
  ValueText empty(false);
  ASSERT_TRUE(ValueList(common::Context::Background(), empty).Finish(record{"s", {}}));
  EXPECT_EQ(empty.TakeText(), R"({"source":"s","items":[]})");
}

TEST(ValueText, PiecesNeverGrowAndJoinInOrder) {
  ValueText out(false);
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string chunk(4093 + i % 7, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(out.Append(chunk));
    expected += chunk;
  }
  const std::vector<std::string> pieces = out.TakePieces();
  ASSERT_GT(pieces.size(), 1u);
  std::string joined;
  for (const std::string& p : pieces) {
    EXPECT_LE(p.size(), size_t{4} << 20);
    joined += p;
  }
  EXPECT_EQ(joined, expected);
}

// The limit holds on the JSON text, escaping aside: the largest value passes, one byte more is
// refused, and so is a value whose least size is known to pass it before any of it is written.
TEST(ValueText, LimitOnTheJSONText) {
  ValueText out(true, 10);
  ASSERT_TRUE(out.Append(R"({"a":)"));
  EXPECT_TRUE(out.Expect(5));
  ASSERT_TRUE(out.Append(R"("bc"})"));  // 10 bytes of JSON, 14 once escaped
  EXPECT_EQ(out.size(), 10u);
  for (const auto& more : {out.Append(" "), out.Prepend(" "), out.Expect(1)}) {
    ASSERT_FALSE(more);
    EXPECT_TRUE(common::Is(more.error(), ErrValueTooLarge));
    EXPECT_EQ(more.error().Message(),
              "the answer is too large to send: its JSON text would pass 10 bytes, the most a reply carries; a "
              "smaller block or range answers");
  }
  EXPECT_EQ(out.TakeText(), R"({\"a\":\"bc\"})");
}

TEST(ValueText, WritingStopsAtTheDeadline) {
  auto [ctx, cancel] = common::Context::WithCancel(common::Context::Background());
  cancel();
  ValueText out(false);
  ValueList list(ctx, out);
  // A few values are written before the writer looks; an element of thousands is not.
  const auto r = list.Add(record{"many", std::vector<item>(2000, item{"x", {1}})});
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), common::ErrCanceled));
  EXPECT_FALSE(list.Finish(record{}));
}

}  // namespace
}  // namespace datahost
