// The README is what a host author works from: every registered action has its section there,
// with at least one frame for that action and a reply under it, and every frame it prints gives
// the reply printed under it, byte for byte, from a toolrelay run against the same stand-in
// peers on 127.0.0.1 that the README names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "common/testing/loopback.h"
#include "datahost/client/datahost/testing/stations.h"
#include "reference/testing/fixture.h"
#include "research/common/fake_service.h"
#include "tests/process.h"
#include "tests/readme_frames.h"
#include "tests/readme_peers.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ReadmeTest, EveryActionHasAFrameAndItsReply) {
  const std::string readme = readFile(README_PATH);
  const e2e::Outcome o = e2e::Run(TOOLRELAY_PATH, {"--actions"}, "");
  ASSERT_EQ(o.status, 0);
  std::istringstream actions(o.out);
  std::string action;
  int seen = 0;
  while (std::getline(actions, action)) {
    ++seen;
    const std::string heading = "\n### \"" + action + "\"\n";
    const size_t at = readme.find(heading);
    ASSERT_NE(at, std::string::npos) << "no section for " << action;
    const size_t next = readme.find("\n### ", at + heading.size());
    const std::string section = readme.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const size_t frame = section.find("```json\n{\"id\":");
    ASSERT_NE(frame, std::string::npos) << "no frame in the section of " << action;
    EXPECT_NE(section.find("\"fn\":\"" + action + "\"", frame), std::string::npos) << "no frame of " << action;
    EXPECT_NE(section.find("\"ok\":", frame), std::string::npos) << "no reply in the section of " << action;
  }
  EXPECT_GT(seen, 0);
}

// A TCP port on 127.0.0.1 that is bound but not listening: a connection to it is refused, and
// no other program can take it while this lives.
class ClosedPort {
 public:
  ClosedPort() {
    const auto sock = common::testing::BindLoopback(0);
    if (!sock) {
      ADD_FAILURE() << "no loopback port for a refused connection";
      return;
    }
    fd_ = sock->fd;
    port_ = sock->port;
  }
  ~ClosedPort() {
    if (fd_ >= 0) close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string Port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The peers and settings of one conversation, as its marker's words name them. The README
// prints the addresses the stand-ins had when its replies were taken; `substitutions` turn them
// into this run's.
class Peers {
 public:
  explicit Peers(const std::vector<std::string>& words) : dir_("readme-e2e") {
    env_ = {"TZ=UTC",
            "VEXO_CREDKEEP_DIR=" + dir_.Path() + "/vault",
            "VEXO_ISSUERS_FILE=" + dir_.Path() + "/vault/issuers.json",
            "VEXO_EXCHANGE_URL=",
            "FORMULA_DATAHOST_BASE_URLS=",
            "FORMULA_DATAHOST_BASE_URL=",
            "FORMULA_DATAHOST_KEY_LABELS=",
            "VEXO_ASSET_API_KEY=",
            "VEXO_ASSET_ENDPOINT=",
            "VEXO_ASSET_PREFIX=",
            "VEXO_ASSET_EMBED_ENDPOINT=",
            "VEXO_SEARCH_API_KEY=",
            "VEXO_SEARCH_USER_ID="};
    for (const std::string& word : words) {
      if (word == "none") {
      } else if (word == "station") {
        startStation();
      } else if (word == "research") {
        startResearch();
      } else if (word == "no-asset-key") {
        env_.push_back("VEXO_ASSET_API_KEY=");
      } else if (word == "no-embedding") {
        env_.push_back("VEXO_ASSET_EMBED_ENDPOINT=");
      } else if (word == "no-search-key") {
        env_.insert(env_.end(), {"VEXO_SEARCH_API_KEY=", "VEXO_SEARCH_USER_ID="});
      } else if (word == "reference") {
        makeReferenceRoot();
      } else {
        ADD_FAILURE() << "unknown conversation word " << word;
      }
    }
  }

  const std::vector<std::string>& Env() const { return env_; }

  // Substitute turns the README's addresses and paths into this run's; Unsubstitute the other
  // way, so that a reply that differs can be shown as the README would print it.
  std::string Substitute(std::string text) const { return replace(std::move(text), false); }
  std::string Unsubstitute(std::string text) const { return replace(std::move(text), true); }

 private:
  std::string replace(std::string text, bool back) const {
    for (const auto& [readme, run] : substitutions_) {
      const std::string& from = back ? run : readme;
      const std::string& to = back ? readme : run;
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  }

  void startStation() {
    station_ = std::make_unique<datahost::testing::HttpStation>(
        std::vector<datahost::testing::StationBar>{}, 2, [](const httplib::Request& req, httplib::Response& res) {
          const auto& replies = e2e::readmeStationReplies();
          auto it = replies.find(req.path);
          if (it == replies.end()) {
            res.status = 404;
            res.set_header("X-Err", "no such function");
            return;
          }
          res.set_content(it->second, "application/json");
        });
    closed_ = std::make_unique<ClosedPort>();
    env_.push_back("FORMULA_DATAHOST_BASE_URLS=" + station_->Address());
    substitutions_.push_back({"http://127.0.0.1:17795", station_->Address()});
    substitutions_.push_back({"127.0.0.1:17799", "127.0.0.1:" + closed_->Port()});
    substitutions_.push_back({"port 17799", "port " + closed_->Port()});
  }

  void startResearch() {
    asset_ = std::make_unique<research::testing::FakeService>();
    search_ = std::make_unique<research::testing::FakeService>();
    embed_ = std::make_unique<research::testing::FakeService>();
    for (const auto& [path, body] : e2e::readmeAssetReplies()) asset_->AnswerAt(path, 200, body);
    search_->Answer(200, e2e::readmeSearchReply());
    embed_->Answer(200, e2e::readmeEmbedReply());
    env_.insert(env_.end(), {"VEXO_ASSET_API_KEY=demo-key", "VEXO_ASSET_ENDPOINT=" + asset_->URL(),
                             "VEXO_ASSET_EMBED_ENDPOINT=" + embed_->URL(), "VEXO_SEARCH_API_KEY=demo-key",
                             "VEXO_SEARCH_USER_ID=demo-user"});
    substitutions_.push_back({"http://127.0.0.1:17796", asset_->URL()});
    substitutions_.push_back({"http://127.0.0.1:17797", search_->URL()});
    substitutions_.push_back({"http://127.0.0.1:17798", embed_->URL()});
  }

  // The reference root comes from the script the README tells a newcomer to run.
  void makeReferenceRoot() {
    const std::string root = dir_.Path() + "/ref";
    const e2e::Outcome made = e2e::Run("/usr/bin/env", {"python3", EXAMPLES_DIR "/make-reference-root.py", root}, "");
    EXPECT_EQ(made.status, 0) << made.err;
    // The empty root goes first: the other one is a prefix of it.
    substitutions_.push_back({"/tmp/readme-ref-empty", dir_.Path() + "/empty"});
    substitutions_.push_back({"/tmp/readme-ref", root});
  }

  reftest::TempDir dir_;
  std::vector<std::string> env_;
  std::vector<std::pair<std::string, std::string>> substitutions_;
  std::unique_ptr<datahost::testing::HttpStation> station_;
  std::unique_ptr<ClosedPort> closed_;
  std::unique_ptr<research::testing::FakeService> asset_, search_, embed_;
};

std::string describe(const e2e::ReadmeConversation& c) {
  std::string words;
  for (const std::string& w : c.words) words += (words.empty() ? "" : " ") + w;
  return "conversation of README line " + std::to_string(c.line) + " (" + words + ")";
}

TEST(ReadmeTest, EveryFrameGivesTheReplyPrintedUnderIt) {
  const std::string readme = readFile(README_PATH);
  const e2e::ReadmeFrames frames = e2e::ParseReadmeFrames(readme);
  for (const std::string& fault : frames.faults) ADD_FAILURE() << fault;

  size_t run = 0;
  for (const e2e::ReadmeConversation& c : frames.conversations) {
    if (c.pairs.empty()) continue;
    if (!c.skip.empty()) {
      std::cout << "[ skipped  ] " << c.pairs.size() << " frames of README line " << c.line << ": " << c.skip << "\n";
      continue;
    }
    SCOPED_TRACE(describe(c));
    const Peers peers(c.words);
    std::string input;
    for (const e2e::ReadmePair& p : c.pairs) input += peers.Substitute(p.frame) + "\n";
    const e2e::Outcome o = e2e::Run(TOOLRELAY_PATH, {}, input, peers.Env());
    EXPECT_EQ(o.status, 0) << o.err;
    std::istringstream lines(o.out);
    for (const e2e::ReadmePair& p : c.pairs) {
      std::string line;
      if (!std::getline(lines, line)) {
        ADD_FAILURE() << "README line " << p.line << ": no reply to " << p.frame;
        break;
      }
      e2e::ReadmePair expected = p;
      expected.reply = peers.Substitute(p.reply);
      std::string why;
      EXPECT_TRUE(e2e::ReplyMatches(expected, line, why))
          << "README line " << p.line << ": the reply differs\n"
          << why << "\nframe: " << p.frame << "\nreal:  " << peers.Unsubstitute(line);
      ++run;
    }
  }
  // A reader that finds nothing would pass every README: every ```json block holding a frame
  // must have been read as one.
  size_t printed = 0;
  for (size_t at = readme.find("```json\n{\"id\":"); at != std::string::npos;
       at = readme.find("```json\n{\"id\":", at + 1)) {
    const size_t end = readme.find("\n```", at + 8);
    if (readme.substr(at, end - at).find("\"fn\":") != std::string::npos) ++printed;
  }
  size_t skipped = 0;
  for (const auto& c : frames.conversations) skipped += c.skip.empty() ? 0 : c.pairs.size();
  EXPECT_EQ(run + skipped, printed);
}

// The reference-file frames that the README runs by hand from examples/ are the ones of its
// reference conversation, so that the replies printed there are theirs.
TEST(ReadmeTest, ExampleReferenceFramesAreTheReadmeOnes) {
  const e2e::ReadmeFrames frames = e2e::ParseReadmeFrames(readFile(README_PATH));
  std::string fromReadme;
  for (const e2e::ReadmeConversation& c : frames.conversations) {
    if (std::find(c.words.begin(), c.words.end(), "reference") == c.words.end()) continue;
    for (const e2e::ReadmePair& p : c.pairs) fromReadme += p.frame + "\n";
  }
  EXPECT_FALSE(fromReadme.empty());
  EXPECT_EQ(readFile(EXAMPLES_DIR "/reference-frames.jsonl"), fromReadme);
}

// The reader of the README markup itself: what it takes as a conversation, a frame and its
// reply, and the markup it refuses rather than skip silently.
TEST(ReadmeTest, MarkupReader) {
  const std::string frame = "```json\n{\"id\":1,\"fn\":\"x.y\"}\n```\n";
  const std::string reply = "```json\n{\"id\":1,\"ok\":true,\"code\":0}\n```\n";
  struct Row {
    std::string text;
    size_t conversations;
    size_t pairs;  // in the last conversation
    std::string fault;
  };
  const std::vector<Row> rows = {
      {frame + "\n" + reply, 1, 1, ""},
      {"<!-- conversation: station research -->\n" + frame + reply + frame + reply, 1, 2, ""},
      {frame + reply + "<!-- conversation: none -->\n" + frame + reply, 2, 1, ""},
      {"<!-- conversation: skip needs a real station -->\n" + frame + reply, 1, 1, ""},
      {frame + "text\n" + reply, 0, 0, "line 2: a frame without a reply right under it"},
      {frame, 0, 0, "line 2: a frame without a reply under it"},
      {reply, 0, 0, "line 1: a reply without a frame above it"},
      {"<!-- conversation: skip -->\n", 1, 0, "line 1: a skipped conversation without a reason"},
      {"<!-- reply: vary \"(\" -->\n" + frame + reply, 1, 1, "line 1: a vary pattern that does not compile: ("},
      {"<!-- reply: maybe -->\n" + frame + reply, 1, 1, "line 1: a reply marker with the unknown word maybe"},
      {"<!-- reply: cut -->\n", 0, 0, "a reply marker that no frame follows"},
      // A JSON block that is neither a frame nor a reply (a file's content, say) is left alone.
      {"```json\n{\"store\":1}\n```\n" + frame + reply, 1, 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const e2e::ReadmeFrames got = e2e::ParseReadmeFrames(row.text);
    if (row.fault.empty()) {
      EXPECT_TRUE(got.faults.empty()) << got.faults.front();
    } else {
      std::string all;
      for (const std::string& f : got.faults) all += f + "\n";
      EXPECT_NE(all.find(row.fault), std::string::npos) << all;
    }
    EXPECT_EQ(got.conversations.size(), row.conversations);
    if (row.conversations > 0 && !got.conversations.empty()) {
      EXPECT_EQ(got.conversations.back().pairs.size(), row.pairs);
    }
  }
  const e2e::ReadmeFrames skipped =
      e2e::ParseReadmeFrames("<!-- conversation: skip needs a real station -->\n" + frame + reply);
  ASSERT_EQ(skipped.conversations.size(), 1u);
  EXPECT_EQ(skipped.conversations[0].skip, "needs a real station");
}

// What the comparison allows: values of named keys and texts matching a pattern differ, "…"
// stands for text left out; everything else must be equal byte for byte.
TEST(ReadmeTest, ReplyComparison) {
  struct Row {
    std::string marker;
    std::string printed;
    std::string real;
    bool match;
  };
  const std::vector<Row> rows = {
      {"", R"({"id":1,"ok":true})", R"({"id":1,"ok":true})", true},
      {"", R"({"id":1,"ok":true})", R"({"id":1,"ok":true} )", false},
      {"<!-- reply: vary Duration -->", R"({"value":"[{\"Duration\":12,\"Error\":\"\"}]"})",
       R"({"value":"[{\"Duration\":987654,\"Error\":\"\"}]"})", true},
      {"<!-- reply: vary Duration -->", R"({"value":"[{\"Duration\":12,\"Error\":\"\"}]"})",
       R"({"value":"[{\"Duration\":987654,\"Error\":\"x\"}]"})", false},
      {"<!-- reply: vary ObservedAt -->", R"({"value":"{\"ObservedAt\":\"2026-01-01T00:00:00Z\",\"x\":1}"})",
       R"({"value":"{\"ObservedAt\":\"2027-05-05T10:00:00.5Z\",\"x\":1}"})", true},
      {"<!-- reply: vary \"after \\d+ ms\" -->", R"({"message":"failed after 0 ms"})",
       R"({"message":"failed after 13 ms"})", true},
      {"<!-- reply: cut -->", R"({"value":"[[0.5,1,…]]"})", R"({"value":"[[0.5,1,2,3]]"})", true},
      {"<!-- reply: cut -->", R"({"value":"[[0.5,1,…]]"})", R"({"value":"[[0.5,2,3]]"})", false},
      {"<!-- reply: cut -->", R"({"value":"[{\"a\":1},…{\"b\":2},…]"})",
       R"({"value":"[{\"a\":1},{\"c\":3},{\"b\":2},{\"d\":4}]"})", true},
      {"<!-- reply: cut -->", R"({"value":"[{\"a\":1},…{\"b\":2},…]"})",
       R"({"value":"[{\"a\":1},{\"c\":3},{\"d\":4}]"})", false},
      // Without the marker an ellipsis is text like any other.
      {"", R"({"value":"[[0.5,1,…]]"})", R"({"value":"[[0.5,1,2,3]]"})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.marker + " " + row.printed + " / " + row.real);
    const e2e::ReadmeFrames got = e2e::ParseReadmeFrames(
        row.marker + "\n```json\n{\"id\":1,\"fn\":\"x.y\"}\n```\n```json\n" + row.printed + "\n```\n");
    ASSERT_TRUE(got.faults.empty()) << got.faults.front();
    ASSERT_EQ(got.conversations.size(), 1u);
    ASSERT_EQ(got.conversations[0].pairs.size(), 1u);
    std::string why;
    EXPECT_EQ(e2e::ReplyMatches(got.conversations[0].pairs[0], row.real, why), row.match) << why;
  }
}

}  // namespace
