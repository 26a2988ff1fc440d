// toolrelay through its real command line and standard streams.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/process.h"

namespace {

constexpr char kUsageTail[] = " [--version|--actions]\n不带参数时从标准输入读 JSON 帧、往标准输出回 JSON 帧。\n";

// Each row runs toolrelay with its arguments and empty input. The three spellings of version print
// the version and exit 0, even with a bogus argument after them. Any other first argument, the
// empty string included, exits 2 with nothing on standard output and the usage line on standard
// error.
TEST(CommandLineTest, Arguments) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;
    bool usage;
  };
  const std::vector<Row> rows = {
      {{"--version"}, 0, "1.1.1\n", false},
      {{"version"}, 0, "1.1.1\n", false},
      {{"-version"}, 0, "1.1.1\n", false},
      {{"--version", "--bogus"}, 0, "1.1.1\n", false},
      {{"--help"}, 2, "", true},
      {{""}, 2, "", true},
      {{"-v"}, 2, "", true},
  };
  for (const Row& row : rows) {
    const e2e::Outcome o = e2e::Run(TOOLRELAY_PATH, row.args, "");
    EXPECT_EQ(o.status, row.status) << row.args[0];
    EXPECT_EQ(o.out, row.out) << row.args[0];
    if (row.usage) {
      // The usage text names the program by the path it was run with, followed by kUsageTail.
      EXPECT_EQ(o.err, std::string("usage: ") + TOOLRELAY_PATH + kUsageTail);
    }
  }
}

// std::is_sorted on std::string compares char by char, so the listing must be in byte order.
TEST(CommandLineTest, ActionsAreSortedByBytes) {
  for (const char* arg : {"--actions", "actions"}) {
    const e2e::Outcome o = e2e::Run(TOOLRELAY_PATH, {arg}, "");
    EXPECT_EQ(o.status, 0);
    std::vector<std::string> names;
    size_t start = 0;
    // Splits the output at each '\n'. A trailing piece without a newline is not taken as a name.
    for (size_t nl; (nl = o.out.find('\n', start)) != std::string::npos; start = nl + 1) {
      names.push_back(o.out.substr(start, nl - start));
    }
    // start reaches the end only if the output is empty or ends in '\n', so no unterminated last
    // name is allowed.
    EXPECT_EQ(start, o.out.size());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // An empty list is sorted too: the formula actions must be there.
    EXPECT_NE(std::find(names.begin(), names.end(), "formula.compile"), names.end()) << o.out;
    EXPECT_NE(std::find(names.begin(), names.end(), "formula.version"), names.end()) << o.out;
  }
}

constexpr char kUnknownPrefix[] = "不认识的动作 ";
constexpr char kUnknownSuffix[] = "；可用的见 hostapi.Actions()";

// quotedInJson is the action name as a JSON string, already escaped once more to sit inside the
// message string. For example, fn a.b is passed as \"a.b\". Each reply is one line with code 2.
std::string unknownReply(uint64_t id, const std::string& quotedInJson) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"code\":2,\"message\":\"" + kUnknownPrefix + quotedInJson +
         kUnknownSuffix + "\"}\n";
}

// A frame without id is answered as id 0, and the null frame as an empty fn. In the status 1 rows,
// the loop stops at the first frame it cannot parse, but frames answered before it keep their
// replies on standard output.
TEST(FrameLoopTest, Transcripts) {
  struct Row {
    std::string name;
    std::string input;
    int status;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"empty input", "", 0, ""},
      {"white space only", " \r\n\t ", 0, ""},
      {"two frames without separator", R"({"id":1,"fn":"a.b"}{"id":2,"fn":"c.d"})", 0,
       unknownReply(1, R"(\"a.b\")") + unknownReply(2, R"(\"c.d\")")},
      {"frame without id", R"({"fn":"a.b"})", 0, unknownReply(0, R"(\"a.b\")")},
      {"largest id", R"({"id":18446744073709551615,"fn":"a.b"})", 0, unknownReply(18446744073709551615u, R"(\"a.b\")")},
      {"null frame", "null", 0, unknownReply(0, R"(\"\")")},
      {"extra key", R"({"id":3,"fn":"a.b","colour":{"deep":[1,2]}})", 0, unknownReply(3, R"(\"a.b\")")},
      {"escaped tab and a character outside the BMP", R"({"id":4,"fn":"a\tb\ud83d\ude00"})", 0,
       unknownReply(4, "\\\"a\\\\tb\xf0\x9f\x98\x80\\\"")},
      {"invalid UTF-8 byte", "{\"id\":5,\"fn\":\"x\xff\"}", 0, unknownReply(5, "\\\"x\xef\xbf\xbd\\\"")},
      {"HTML characters are escaped", R"({"id":6,"fn":"<&>"})", 0,
       unknownReply(6, R"(\"\u003c\u0026\u003e\")")},
      {"object as payload", R"({"id":1,"fn":"a.b"}{"id":2,"payload":{}})", 1, unknownReply(1, R"(\"a.b\")")},
      {"input cut inside a frame", R"({"id":1,"fn":"a.b"} {"id":2,"fn":"a)", 1, unknownReply(1, R"(\"a.b\")")},
      {"negative id", R"({"id":-1})", 1, ""},
      {"quoted id", R"({"id":"1"})", 1, ""},
      {"number as options", R"({"options":1})", 1, ""},
  };
  for (const Row& row : rows) {
    const e2e::Outcome o = e2e::Run(TOOLRELAY_PATH, {}, row.input);
    EXPECT_EQ(o.status, row.status) << row.name << ": " << o.err;
    EXPECT_EQ(o.out, row.out) << row.name;
    // Exit status 1 must come with the frame-parse message on standard error, and every other run
    // must leave standard error empty.
    if (row.status == 1) {
      EXPECT_TRUE(o.err.starts_with("请求帧解析失败，无法确定下一帧边界：")) << row.name << ": " << o.err;
    } else {
      EXPECT_EQ(o.err, "") << row.name;
    }
  }
}

// Each frame is written without a trailing newline, and its reply is read before the next is sent.
// toolrelay must therefore answer a complete object at once, without waiting for more input or for
// end of file.
TEST(FrameLoopTest, HostWaitsForEachReply) {
  e2e::Child child(TOOLRELAY_PATH, {});
  for (int id = 1; id <= 3; ++id) {
    child.Write("{\"id\":" + std::to_string(id) + ",\"fn\":\"x.y\"}");
    auto line = child.ReadLine();
    ASSERT_TRUE(line) << "no reply to frame " << id << " while the pipe stays open";
    // ReadLine gives the line without its newline, so one is added back before comparing.
    EXPECT_EQ(*line + "\n", unknownReply(static_cast<uint64_t>(id), R"(\"x.y\")"));
  }
  child.Write("null");  // a literal frame is complete without a byte after it
  auto line = child.ReadLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line + "\n", unknownReply(0, R"(\"\")"));
  // Closing standard input ends the frame loop, and the exit status must then be 0.
  EXPECT_EQ(child.CloseAndWait(), 0);
}

}  // namespace
