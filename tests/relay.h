// Frames for toolrelay's formula actions and the replies it writes, for end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "tests/process.h"

namespace e2e {

struct Frame {
  uint64_t ID = 0;
  std::string Fn;
  std::string Dialect;
  std::string Source;
  int64_t Handle = 0;
  int64_t Session = 0;
  std::string Options;
  std::string Payload;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("id", &Frame::ID),
                      Field("fn", &Frame::Fn),
                      Field("dialect", &Frame::Dialect, kOmitEmpty),
                      Field("source", &Frame::Source, kOmitEmpty),
                      Field("handle", &Frame::Handle, kOmitEmpty),
                      Field("session", &Frame::Session, kOmitEmpty),
                      Field("options", &Frame::Options, kOmitEmpty),
                      Field("payload", &Frame::Payload, kOmitEmpty)};
  }
};

struct Reply {
  uint64_t ID = 0;
  bool OK = false;
  int Code = -1;
  std::string Message;
  std::string Value;
  int64_t Handle = 0;
  std::optional<int64_t> Length;
  std::string Diagnostics;
  std::string line;  // as written

  // Has tells whether the reply as written carries `key`.
  bool Has(std::string_view key) const { return line.find("\"" + std::string(key) + "\":") != std::string::npos; }

  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("id", &Reply::ID),         Field("ok", &Reply::OK),
                      Field("code", &Reply::Code),     Field("message", &Reply::Message),
                      Field("value", &Reply::Value),   Field("handle", &Reply::Handle),
                      Field("length", &Reply::Length), Field("diagnostics", &Reply::Diagnostics)};
  }
};

// serveReplies runs one toolrelay over the frames (numbering them from 1), with `env` added to
// its environment and a non-zero `addressSpace` limiting its virtual memory, and gives the
// replies it wrote, expecting one per frame.
inline std::vector<Reply> serveReplies(std::vector<Frame>& frames, const std::vector<std::string>& env,
                                       uint64_t addressSpace) {
  std::string input;
  for (size_t i = 0; i < frames.size(); ++i) {
    frames[i].ID = i + 1;
    input += *common::json::Encode(frames[i]) + "\n";
  }
  const Outcome o = Run(TOOLRELAY_PATH, {}, input, env, addressSpace);
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<Reply> replies;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) {
    Reply r;
    EXPECT_TRUE(common::json::Decode(line, r, common::json::Policy::kStrict)) << line;
    r.line = line;
    replies.push_back(std::move(r));
  }
  EXPECT_EQ(replies.size(), frames.size()) << o.out;
  return replies;
}

// Serve runs one toolrelay over the frames (numbered from 1), with `env` added to its
// environment, and gives one reply per frame, in the order of the frames; a non-zero
// `addressSpace` limits its virtual memory.
inline std::vector<Reply> Serve(std::vector<Frame> frames, const std::vector<std::string>& env = {},
                                uint64_t addressSpace = 0) {
  std::vector<Reply> replies = serveReplies(frames, env, addressSpace);
  for (size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].ID, i + 1);
  replies.resize(frames.size());
  return replies;
}

inline Frame Compile(std::string dialect, std::string source) {
  return Frame{.Fn = "formula.compile", .Dialect = std::move(dialect), .Source = std::move(source)};
}

inline Frame Execute(int64_t handle, std::string payload, std::string options = "") {
  return Frame{.Fn = "formula.execute", .Handle = handle, .Options = std::move(options), .Payload = std::move(payload)};
}

inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One series of an execution result as written: values and flags, one per bar.
struct Series {
  std::vector<double> Values;
  std::vector<bool> Valid;
  static constexpr auto JsonFields() {
    return std::tuple{common::json::Field("values", &Series::Values), common::json::Field("valid", &Series::Valid)};
  }
};

// The "value" of a successful formula.execute, without its plots.
struct ResultValue {
  std::string Dialect;
  std::map<std::string, Series> Values;
  static constexpr auto JsonFields() {
    return std::tuple{common::json::Field("dialect", &ResultValue::Dialect),
                      common::json::Field("values", &ResultValue::Values)};
  }
};

inline ResultValue ParseResult(const Reply& r) {
  ResultValue v;
  EXPECT_TRUE(common::json::Decode(r.Value, v, common::json::Policy::kLenient)) << r.Value.substr(0, 200);
  return v;
}

}  // namespace e2e
