// The public JSON conformance suite through the frame reader: one toolrelay process per file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/process.h"

namespace {

namespace fs = std::filesystem;

// The expected result of one implementation-defined file: the exit status, and the count of
// newline characters on standard output, which the test takes as the count of replies.
struct FileOutcome {
  int status;
  size_t replies;
};

// What each implementation-defined file does. A frame must be an object or null; anything
// else ends the process, and so does text that is not JSON. Invalid UTF-8 inside strings is
// read as U+FFFD, and escaped lone surrogates likewise, so such frames are answered.
const std::map<std::string, FileOutcome>& ImplementationDefined() {
  // Built on the first call and kept for the rest of the run. Exactly one entry expects the file
  // to be answered with status 0 and one reply; every other entry expects status 1 and no reply.
  static const std::map<std::string, FileOutcome> table = {
      {"i_number_double_huge_neg_exp.json", {1, 0}},
      {"i_number_huge_exp.json", {1, 0}},
      {"i_number_neg_int_huge_exp.json", {1, 0}},
      {"i_number_pos_double_huge_exp.json", {1, 0}},
      {"i_number_real_neg_overflow.json", {1, 0}},
      {"i_number_real_pos_overflow.json", {1, 0}},
      {"i_number_real_underflow.json", {1, 0}},
      {"i_number_too_big_neg_int.json", {1, 0}},
      {"i_number_too_big_pos_int.json", {1, 0}},
      {"i_number_very_big_negative_int.json", {1, 0}},
      {"i_object_key_lone_2nd_surrogate.json", {0, 1}},
      {"i_string_1st_surrogate_but_2nd_missing.json", {1, 0}},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", {1, 0}},
      {"i_string_UTF-16LE_with_BOM.json", {1, 0}},
      {"i_string_UTF-8_invalid_sequence.json", {1, 0}},
      {"i_string_UTF8_surrogate_U+D800.json", {1, 0}},
      {"i_string_incomplete_surrogate_and_escape_valid.json", {1, 0}},
      {"i_string_incomplete_surrogate_pair.json", {1, 0}},
      {"i_string_incomplete_surrogates_escape_valid.json", {1, 0}},
      {"i_string_invalid_lonely_surrogate.json", {1, 0}},
      {"i_string_invalid_surrogate.json", {1, 0}},
      {"i_string_invalid_utf-8.json", {1, 0}},
      {"i_string_inverted_surrogates_U+1D11E.json", {1, 0}},
      {"i_string_iso_latin_1.json", {1, 0}},
      {"i_string_lone_second_surrogate.json", {1, 0}},
      {"i_string_lone_utf8_continuation_byte.json", {1, 0}},
      {"i_string_not_in_unicode_range.json", {1, 0}},
      {"i_string_overlong_sequence_2_bytes.json", {1, 0}},
      {"i_string_overlong_sequence_6_bytes.json", {1, 0}},
      {"i_string_overlong_sequence_6_bytes_null.json", {1, 0}},
      {"i_string_truncated-utf-8.json", {1, 0}},
      {"i_string_utf16BE_no_BOM.json", {1, 0}},
      {"i_string_utf16LE_no_BOM.json", {1, 0}},
      {"i_structure_500_nested_arrays.json", {1, 0}},
      {"i_structure_UTF-8_BOM_empty_object.json", {1, 0}},
  };
  return table;
}

// Binary mode keeps the file's bytes as they are, so byte order marks, UTF-16 text and invalid
// UTF-8 reach the process unchanged.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Skips the four JSON whitespace characters, then looks for an opening brace or the four letters
// null; for example "  [1]" and an all-blank text both give false.
bool StartsWithObjectOrNull(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i < text.size() && (text[i] == '{' || text.compare(i, 4, "null") == 0);
}

TEST(JsonSuiteTest, EveryFile) {
  // TESTDATA_DIR comes from the build; the suite's files are read from its
  // json-test-suite/test_parsing directory.
  const fs::path dir = fs::path(TESTDATA_DIR) / "json-test-suite" / "test_parsing";
  if (!fs::exists(dir)) GTEST_SKIP() << "no conformance suite at " << dir;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  // Sorting makes the files run, and any stopping assertion trip, in the same order on every run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  size_t objectThenGarbage = 0;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    const std::string text = ReadFile(file);
    // One process per file, with no arguments and the whole file as standard input, which Run
    // closes once written so the process sees the end of the frame stream.
    const e2e::Outcome o = e2e::Run(TOOLRELAY_PATH, {}, text);
    const size_t replies = static_cast<size_t>(std::count(o.out.begin(), o.out.end(), '\n'));
    // Labels every later failure in this iteration with the file name.
    SCOPED_TRACE(name);
    // Run reports death by a signal as 128 plus the signal number, so this catches crashes such as
    // a segmentation fault, reported as 139.
    ASSERT_LT(o.status, 128) << "crashed: " << o.err;
    // The first letter picks the expectation: y files must be accepted, n files rejected, and any
    // other file must have an entry in the table above, or the whole test stops.
    switch (name[0]) {
      case 'y':
        // An accepted file still ends the process when its top value is neither an object nor
        // null; y_object_long_strings.json is expected to end it the same way even though it
        // starts with an object.
        if (name == "y_object_long_strings.json" || !StartsWithObjectOrNull(text)) {
          EXPECT_EQ(o.status, 1);
          EXPECT_EQ(replies, 0u);
        } else {
          EXPECT_EQ(o.status, 0) << o.err;
          EXPECT_EQ(replies, 1u);
        }
        break;
      case 'n':
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
          // An empty or all-blank input is a clean end of the frame stream, not a fault.
          EXPECT_EQ(o.status, 0);
          EXPECT_EQ(replies, 0u);
          break;
        }
        // A rejected file may still get one reply when it begins with a complete frame and the
        // failure lies in the text after it; such files are counted.
        EXPECT_EQ(o.status, 1);
        EXPECT_LE(replies, 1u);
        if (replies == 1) ++objectThenGarbage;
        break;
      default: {
        auto it = ImplementationDefined().find(name);
        ASSERT_NE(it, ImplementationDefined().end()) << "undocumented file";
        EXPECT_EQ(o.status, it->second.status) << o.err;
        EXPECT_EQ(replies, it->second.replies);
      }
    }
    // Whatever the category, every exit with status 1 must leave exactly one line on standard
    // error, starting with the reader's fixed message for a frame it cannot parse.
    if (o.status == 1) {
      EXPECT_TRUE(o.err.starts_with("请求帧解析失败，无法确定下一帧边界：")) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
  }
  // Pins how many rejected files in the suite are answered once before the process fails.
  EXPECT_EQ(objectThenGarbage, 8u);
}

}  // namespace
