// The README is what a host author works from: every registered action has its section there,
// with at least one frame for that action and a reply under it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/process.h"

namespace {

TEST(ReadmeTest, EveryActionHasAFrameAndItsReply) {
  std::ifstream file(README_PATH);
  ASSERT_TRUE(file) << README_PATH;
  std::stringstream text;
  text << file.rdbuf();
  const std::string readme = text.str();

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

}  // namespace
