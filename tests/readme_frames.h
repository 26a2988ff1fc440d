// The request frames of the README with the replies printed under them, grouped into the
// conversations the README tells, so that a test can send each frame and compare the reply.
//
// Markup the README uses (HTML comments, invisible once rendered), each on a line of its own:
//   <!-- conversation: WORDS -->   the frames below, up to the next such line, go to one fresh
//                                  toolrelay; WORDS name the peers and settings it runs with
//                                  ("none" for none), or "skip" followed by the reason they
//                                  cannot be run here.
//   <!-- reply: vary KEY "RE" -->  for the next frame only: the values of the JSON keys KEY and
//                                  the texts matching the regular expressions RE differ from run
//                                  to run and are not compared.
//   <!-- reply: cut -->            for the next frame only: each "…" of the printed reply stands
//                                  for text left out.
// A frame is a ```json block holding one object with "fn"; the ```json block right under it
// (blank lines between are fine) is its reply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct ReadmePair {
  int line = 0;  // of the frame, counted from 1
  std::string frame;
  std::string reply;
  std::vector<std::string> varyKeys;
  std::vector<std::string> varyPatterns;
  bool cut = false;
};

struct ReadmeConversation {
  int line = 0;  // of its marker; 0 when the frames come before any marker
  std::vector<std::string> words;
  std::string skip;  // the reason, when the conversation is not run
  std::vector<ReadmePair> pairs;
};

struct ReadmeFrames {
  std::vector<ReadmeConversation> conversations;
  std::vector<std::string> faults;  // markup the reader could not make sense of, with line numbers
};

ReadmeFrames ParseReadmeFrames(std::string_view text);

// ReplyMatches compares a reply as written with the one the README prints, under the pair's
// allowances; on a mismatch `why` tells where the two part.
bool ReplyMatches(const ReadmePair& pair, std::string_view actual, std::string& why);

}  // namespace e2e
