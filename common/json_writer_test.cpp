#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace common::json {
namespace {

TEST(JsonWriterTest, Numbers) {
  struct Row {
    double in;
    const char* want;
  };
  const Row rows[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1.5e-10, "1.5e-10"},
      {-2.5, "-2.5"},
      {123456.789e3, "123456789"},
      {-123, "-123"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {-9007199254740994.0, "-9007199254740994"},
      {1e15 + 0.5, "1000000000000000.5"},
  };
  for (const Row& row : rows) {
    auto text = Encode(row.in);
    ASSERT_TRUE(text) << row.want;
    EXPECT_EQ(*text, row.want);
  }
}

TEST(JsonWriterTest, NonFiniteIsAnError) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    auto text = Encode(std::vector<double>{1, v});
    ASSERT_FALSE(text);
    EXPECT_TRUE(Is(text.error(), ErrUnsupportedValue));
  }
}

TEST(JsonWriterTest, Strings) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"tab\tnl\ncr\rbs\\", R"("tab\tnl\ncr\rbs\\")"},
      {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"中文 \xf0\x9f\x98\x80", "\"中文 \xf0\x9f\x98\x80\""},
      {std::string(40, 'a') + "<" + std::string(20, 'b') + "\xff" + std::string(17, 'c'),
       "\"" + std::string(40, 'a') + "\\u003c" + std::string(20, 'b') + "\\ufffd" + std::string(17, 'c') + "\""},
  };
  for (const Row& row : rows) EXPECT_EQ(*Encode(row.in), row.want);
  EXPECT_EQ(*Encode(std::string("<&>"), WriteOptions{.escapeHTML = false}), R"("<&>")");
}

struct Inner {
  int64_t Z = 0;
  static constexpr auto JsonFields() { return std::tuple{Field("z", &Inner::Z)}; }
};

struct Outer {
  std::string Zeta;
  std::string Alpha;
  std::optional<int64_t> Maybe;
  int64_t Skip = 0;
  std::map<std::string, int> Map;
  std::vector<Inner> List;
  std::optional<std::vector<int>> Nil;
  static constexpr auto JsonFields() {
    return std::tuple{Field("zeta", &Outer::Zeta),       Field("alpha", &Outer::Alpha, kOmitEmpty),
                      Field("maybe", &Outer::Maybe, kOmitEmpty), Field("skip", &Outer::Skip, kOmitEmpty),
                      Field("map", &Outer::Map),         Field("list", &Outer::List),
                      Field("nil", &Outer::Nil)};
  }
};

TEST(JsonWriterTest, RecordsKeepFieldOrderMapsSortKeys) {
  Outer v;
  v.Zeta = "z";
  v.Maybe = 0;
  v.Map = {{"b", 2}, {"a", 1}, {"B", 3}, {"\xc3\xa9", 4}};
  v.List = {{1}, {2}};
  EXPECT_EQ(*Encode(v),
            R"({"zeta":"z","maybe":0,"map":{"B":3,"a":1,"b":2,"é":4},"list":[{"z":1},{"z":2}],"nil":null})");
}

TEST(JsonWriterTest, Indented) {
  Outer v;
  v.List = {{1}};
  EXPECT_EQ(*Encode(v, WriteOptions{.escapeHTML = false, .indent = 2}),
            "{\n  \"zeta\": \"\",\n  \"map\": {},\n  \"list\": [\n    {\n      \"z\": 1\n    }\n  ],\n  \"nil\": null\n}");
}

}  // namespace
}  // namespace common::json
