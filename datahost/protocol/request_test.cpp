/*
 * Tests the request encoders against expected hex bytes. One JSON body holding every key of every
 * table is encoded for each function, so each expected row shows that table's field numbers, kinds
 * and order at once. Further cases cover value parsing, the omission of zero, null and empty
 * values, path forms and error texts. Others cover bodies that the JSON writer builds from records
 * and maps, and the fixed and column-mode encoders.
 */
#include "datahost/protocol/request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "datahost/protocol/testbytes.h"

namespace dhproto {
namespace {

using testing::Err;
using testing::H;
using testing::kSec;

// Every key of every table at once: texts "x", lists ["x"] or [1], integers 1. Keys that a
// function's table does not list are ignored, so this one body shows each table's numbers,
// kinds and order.
constexpr std::string_view kEveryKey = R"({
  "sec": "x", "secs": ["x"], "markets": ["x"], "uri": "x", "col_ids": [1],
  "block_id": 1, "start_idx": 1, "row_count": 1, "sort_id": 1, "sort_kind": 1, "filter": 1, "zsmin": 1,
  "replay_type": 1, "replay_time": 1, "start_time": 1, "end_time": 1, "adjust_mode": 1,
  "cftype": 1, "frequency": 1, "left_time": 1, "left_count": 1, "right_time": 1, "right_count": 1,
  "freq_multiple": 1, "adjust": 1, "adjust_time": 1, "left_begin": 1, "right_end": 1, "supplementary": 1,
  "left_day_count": 1, "left_end": 1, "right_begin": 1, "count": 1, "fillSS": 1, "range": 1,
  "type": 1, "begin": 1, "end": 1, "reserved": 1})";

// Keys a table does not list are ignored, which lets the single body serve every function: "rr"
// ends with c8 02 01 and d0 02 01, the two-byte tags of fields 41 and 42, "k" ends with 80 01 01
// for field 16, and f8 01 is zsmin as field 31.
TEST(RequestTest, EveryTableInOrder) {
  const std::pair<std::string, std::string> rows[] = {
      {"r", "08 01 10 01 18 01 20 01 28 01 30 01 5a 01 78 f8 01 01"},
      {"cg", "08 01 10 01 18 01 20 01 28 01 30 01 5a 01 78 f8 01 01"},
      {"rr", "08 01 10 01 18 01 20 01 28 01 30 01 5a 01 78 f8 01 01 c8 02 01 d0 02 01"},
      {"rrk", "08 01 10 01 18 01 20 01 28 01 30 01 38 01 40 01 48 01 5a 01 78"},
      {"bd", "08 01 30 01 60 01 f8 01 01"},
      {"cf", "08 01 10 01 18 01"},
      {"i", "0a 01 78"},
      {"k", "0a 01 78 10 01 18 01 20 01 28 01 30 01 58 01 60 01 68 01 70 01 78 01 80 01 01"},
      {"m", "0a 01 78 10 01 18 01 20 01 28 01 30 01"},
      {"t", "0a 01 78 10 01 18 01 20 01 28 01"},
      {"s", "0a 01 78"},
      {"a", "0a 01 78"},
      {"p", "0a 01 78"},
      {"scf", "0a 01 78 10 01"},
      {"rd", "08 01 10 01 18 01 20 01"},
      {"si", "08 01"},
      {"ss", "0a 01 78 10 01 1a 01 78"},
      {"status", "0a 01 78"},
  };
  // Each function is reached through the "/dh/" path form.
  for (const auto& [function, hex] : rows) {
    auto got = EncodeRequestJSON("/dh/" + function, kEveryKey);
    ASSERT_TRUE(got) << function << ": " << Err(got);
    EXPECT_EQ(*got, H(hex)) << function;
  }
}

// One row of the value tests; an empty err means success with the bytes in want is expected.
struct EncodeCase {
  std::string name;
  std::string path;
  std::string body;
  std::string want;  // hex, when err is empty
  std::string err;
};

TEST(RequestTest, Values) {
  // Worked rows: 300 is the varint ac 02 under tag 20 (field 4, left_count); -2147483648 on a
  // signed 32-bit field is sign-extended to ten bytes; 1e3 arrives as a double and is quoted as
  // "1000.0"; col_ids keeps a zero while scalar zeros are dropped.
  const EncodeCase cases[] = {
      {"zero left out", "/dh/k", R"({"sec": "sh600000", "frequency": 0, "left_count": 300})",
       "0a 08 7368363030303030 20 ac 02", ""},
      {"digits in a text", "/dh/k", R"({"left_count": "300"})", "20 ac 02", ""},
      {"null and missing left out", "/dh/k", R"({"left_count": null, "sec": null})", "", ""},
      {"empty text left out", "/dh/k", R"({"sec": ""})", "", ""},
      {"body order does not matter", "/dh/k", R"({"left_count": 1, "sec": "a", "frequency": 2, "what": 9})",
       "0a 01 61 10 02 20 01", ""},
      {"a key given twice counts with its last value", "/dh/k", R"({"left_count": 1, "left_count": 2})", "20 02", ""},
      {"negative signed", "/dh/r", R"({"start_idx": -1})", "10 ffffffffffffffffff01", ""},
      {"signed with a plus in a text", "/dh/r", R"({"start_idx": "+5"})", "10 05", ""},
      {"signed 32-bit low end", "/dh/r", R"({"start_idx": -2147483648})", "10 80808080f8 ffffffff01", ""},
      {"signed 32-bit overflow", "/dh/r", R"({"start_idx": 2147483648})", "",
       R"(invalid DH integer field start_idx: parsing "2147483648": value out of range)"},
      {"unsigned 32-bit top", "/dh/t", R"({"left_time": 4294967295})", "20 ffffffff0f", ""},
      {"unsigned 32-bit overflow", "/dh/t", R"({"left_time": 4294967296})", "",
       R"(invalid DH integer field left_time: parsing "4294967296": value out of range)"},
      {"the same key is 64 bits in k", "/dh/k", R"({"left_time": 4294967296})", "18 8080808010", ""},
      {"unsigned 64-bit top", "/dh/k", R"({"left_time": 18446744073709551615})", "18 ffffffffffffffffff01", ""},
      {"negative unsigned", "/dh/k", R"({"left_count": -1})", "",
       R"(invalid DH integer field left_count: parsing "-1": invalid syntax)"},
      {"fraction", "/dh/k", R"({"left_count": 300.5})", "",
       R"(invalid DH integer field left_count: parsing "300.5": invalid syntax)"},
      {"exponent", "/dh/k", R"({"left_count": 1e3})", "",
       R"(invalid DH integer field left_count: parsing "1000.0": invalid syntax)"},
      {"boolean", "/dh/k", R"({"left_count": true})", "",
       R"(invalid DH integer field left_count: parsing "true": invalid syntax)"},
      {"blank in a text", "/dh/k", R"({"left_count": " 3"})", "",
       R"(invalid DH integer field left_count: parsing " 3": invalid syntax)"},
      {"number for a text", "/dh/k", R"({"sec": 600000})", "",
       "invalid DH string field sec: cannot decode number as a string"},
      {"text list", "/dh/r", R"({"secs": ["", "x"]})", "5a 00 5a 01 78", ""},
      {"null element is an empty text", "/dh/r", R"({"secs": [null]})", "5a 00", ""},
      {"empty text list", "/dh/r", R"({"secs": []})", "", ""},
      {"text for a text list", "/dh/r", R"({"secs": "x"})", "",
       "invalid DH string list field secs: cannot decode string as an array"},
      {"number in a text list", "/dh/r", R"({"secs": [1]})", "",
       "invalid DH string list field secs: element 0: cannot decode number as a string"},
      {"integer list keeps zeros", "/dh/bd", R"({"col_ids": [0, 5], "zsmin": 1})", "60 00 60 05 f8 01 01", ""},
      {"integer list of texts", "/dh/bd", R"({"col_ids": ["7"]})", "60 07", ""},
      {"integer list not a list", "/dh/bd", R"({"col_ids": 5})", "",
       "invalid DH integer list field col_ids: cannot decode number as an array"},
      {"integer list element too wide", "/dh/bd", R"({"col_ids": [1, 4294967296]})", "",
       R"(invalid DH integer field col_ids: parsing "4294967296": value out of range)"},
      {"integer list null element", "/dh/bd", R"({"col_ids": [null]})", "",
       R"(invalid DH integer field col_ids: parsing "null": invalid syntax)"},
      {"empty body", "/dh/k", "", "", ""},
      {"null body", "/dh/k", "null", "", ""},
      {"empty object", "/dh/k", "{}", "", ""},
      {"a list as body", "/dh/k", "[1]", "", "encode DH request: cannot decode array as an object"},
      {"path without slash", "k", R"({"left_count": 1})", "20 01", ""},
      {"path in capitals with a trailing slash", "/DH/K/", R"({"left_count": 1})", "20 01", ""},
      {"path dh/k", "dh/k", R"({"left_count": 1})", "20 01", ""},
      {"no table", "/dh/kcm", "{}", "", "no protobuf field table for /dh/kcm"},
      {"no table for secset", "/dh/secset", "{}", "", "no protobuf field table for /dh/secset"},
      {"no table named in lower case", "/DH/SCM", "{}", "", "no protobuf field table for /dh/scm"},
  };
  // A failure where none was expected shows up as a mismatched error text; bytes are compared only
  // when success was expected.
  for (const auto& c : cases) {
    auto got = EncodeRequestJSON(c.path, c.body);
    EXPECT_EQ(Err(got), c.err) << c.name;
    if (got && c.err.empty()) {
      EXPECT_EQ(*got, H(c.want)) << c.name;
    }
  }
  // Text that is no JSON at all fails as a body that cannot be read back.
  auto broken = EncodeRequestJSON("/dh/k", R"({"sec": )");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(Err(broken).starts_with("encode DH request: ")) << Err(broken);
}

// A record with a double member, so that a value the JSON writer refuses can be built.
struct KlineBody {
  std::string sec;
  uint64_t left_count = 0;
  double frequency = 0;
  // The keys use the names of the "k" table, so the writer's output maps straight onto its fields.
  static constexpr auto JsonFields() {
    return std::tuple{common::json::Field("sec", &KlineBody::sec),
                      common::json::Field("left_count", &KlineBody::left_count),
                      common::json::Field("frequency", &KlineBody::frequency)};
  }
};

TEST(RequestTest, BodiesOfAnyWritableValue) {
  // A zero frequency is expected to write nothing, the same as a zero integer.
  auto fromRecord = EncodeRequest("/dh/k", KlineBody{"sh600000", 300, 0});
  ASSERT_TRUE(fromRecord) << Err(fromRecord);
  EXPECT_EQ(*fromRecord, H("0a 08") + kSec + H("20 ac 02"));

  const std::map<std::string, std::vector<std::string>> lists{{"secs", {"a", "b"}}};
  // A map of lists becomes repeated field 1 of "i", one entry per element.
  auto fromMap = EncodeRequest("/dh/i", lists);
  ASSERT_TRUE(fromMap) << Err(fromMap);
  EXPECT_EQ(*fromMap, H("0a 01 61 0a 01 62"));

  auto nan = EncodeRequest("/dh/k", KlineBody{"sh600000", 1, std::nan("")});
  ASSERT_FALSE(nan);
  // common::Is still finds the writer's own error through the "encode DH request" wrapper.
  EXPECT_TRUE(common::Is(nan.error(), common::json::ErrUnsupportedValue));
  EXPECT_TRUE(Err(nan).starts_with("encode DH request: ")) << Err(nan);
  // The table is looked up before the body is written.
  EXPECT_EQ(Err(EncodeRequest("/dh/kcm", KlineBody{"", 0, std::nan("")})), "no protobuf field table for /dh/kcm");
}

TEST(RequestTest, FixedEncoders) {
  // The fixed encoder writes the zero reserved field that the table path would leave out.
  EXPECT_EQ(*ServerInfoRequest{}.Encode(), H("08 00"));

  EXPECT_EQ(*SnapshotRequest{"sh600000"}.Encode(), H("0a 08") + kSec);
  // The leading blank is kept in the output.
  EXPECT_EQ(*SnapshotRequest{" sh"}.Encode(), H("0a 03 20 73 68"));
  EXPECT_EQ(Err(SnapshotRequest{" \t "}.Encode()), "snapshot request needs a security");
  EXPECT_EQ(Err(SnapshotRequest{""}.Encode()), "snapshot request needs a security");

  EXPECT_EQ(EncodeSnapshotCMRequest({}), "");
  const std::vector<std::string> secs{"sh", ""};
  // 82 f1 04 is field 10000 as bytes; the empty security still gets its own entry.
  EXPECT_EQ(EncodeSnapshotCMRequest(secs), H("0a 06 82f104 02 7368 0a 04 82f104 00"));

  const std::vector<RankCMRequestEntry> entries{{0, "", 0}, {1, "sh", 5}, {0, "x", 0}};
  // The all-default entry becomes 0a 00; the middle entry shows 80 f1 04, 8a f1 04 and 90 f1 04,
  // the tags of fields 10000 to 10002.
  EXPECT_EQ(EncodeRankCMRequest(entries),
            H("0a 00") + H("0a 0e 80f104 01 8af104 02 7368 90f104 05") + H("0a 05 8af104 01 78"));

  // The empty start text and the zero offset are left out, but the empty security is written.
  EXPECT_EQ(EncodeTradingDayRequest("", "", 0), H("0a 04 82f104 00"));
  EXPECT_EQ(EncodeTradingDayRequest("sh", "20240301", 1),
            H("0a 16 82f104 02 7368 8af104 08 3230323430333031 90f104 01"));
  // An offset of -1 is written as a ten-byte varint.
  EXPECT_EQ(EncodeTradingTimeRequest("sh", "", -1), H("0a 13 82f104 02 7368 90f104 ffffffffffffffffff01"));
}

}  // namespace
}  // namespace dhproto
