/*
 * Reads the README's markup into conversations of frame and reply pairs, and compares a real reply
 * with the printed one. ParseReadmeFrames walks the text one line at a time with three pieces of
 * state: the allowances gathered from reply markers for the next frame, whether such a marker
 * still waits for a frame, and a frame still waiting for its reply block. Markup it cannot use
 * goes into faults with its README line, and the walk goes on. ReplyMatches masks the varying
 * values in both texts with "~" through normalize, then compares them exactly, or piece by piece
 * around each ellipsis when the pair is cut.
 */
#include "tests/readme_frames.h"

#include <re2/re2.h>

#include <optional>
#include <sstream>

#include "common/format.h"
#include "common/json_reader.h"
#include "common/text.h"

namespace e2e {
namespace {

constexpr std::string_view kConversation = "<!-- conversation:";
constexpr std::string_view kReply = "<!-- reply:";
constexpr std::string_view kClose = "-->";
constexpr std::string_view kEllipsis = "…";

// The body of a one-line marker of the given kind, or nullopt when the line is none.
std::optional<std::string_view> markerBody(std::string_view line, std::string_view kind) {
  // Both ends are trimmed first, so indented markers count; for example "  <!-- reply: cut -->"
  // gives "cut".
  line = common::TrimSpace(line);
  if (!line.starts_with(kind) || !line.ends_with(kClose)) return std::nullopt;
  return common::TrimSpace(line.substr(kind.size(), line.size() - kind.size() - kClose.size()));
}

// Words separated by blanks; a word in double quotes keeps its blanks (and is returned with
// its quotes, so that the caller can tell it apart).
bool splitWords(std::string_view body, std::vector<std::string>& out) {
  // Only spaces separate words. For vary id "t=[0-9]+" the words are vary, id and the pattern with
  // its quotes; a quoted word cannot hold a quote, and an unclosed quote gives false with the
  // words found so far kept.
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] == ' ') {
      ++i;
      continue;
    }
    if (body[i] == '"') {
      const size_t end = body.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      out.emplace_back(body.substr(i, end + 1 - i));
      i = end + 1;
      continue;
    }
    const size_t end = std::min(body.find(' ', i), body.size());
    out.emplace_back(body.substr(i, end - i));
    i = end;
  }
  return true;
}

// A block is a frame only when it parses as JSON, is an object and has an fn key; arrays, other
// values and text that does not parse are not.
bool isFrame(std::string_view block) {
  common::json::Parser parser;
  auto doc = parser.Parse(block);
  if (!doc) return false;
  simdjson::dom::object object;
  if (doc->get(object) != simdjson::SUCCESS) return false;
  return object.at_key("fn").error() == simdjson::SUCCESS;
}

// Blanks out, in `text`, the value that follows each `"key":` (also written \"key\": inside a
// string), so that values which change from run to run compare equal.
std::string maskKey(std::string text, std::string_view key) {
  // Each match is replaced and the search goes on after the needle, where "~" now stands. For the
  // key id, {"id":"a1","x":2} becomes {"id":~,"x":2}, and \"id\":\"a1\" inside a string becomes
  // \"id\":~.
  for (const std::string_view quote : {std::string_view("\\\""), std::string_view("\"")}) {
    const std::string needle = std::string(quote) + std::string(key) + std::string(quote) + ":";
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
      const size_t start = at + needle.size();
      size_t end = start;
      // A quoted value ends after its closing quote, or at the end of the text if there is none;
      // any other value, such as a number, runs to the next comma, closing bracket or backslash.
      if (text.compare(start, quote.size(), quote) == 0) {
        end = text.find(quote, start + quote.size());
        end = end == std::string::npos ? text.size() : end + quote.size();
      } else {
        end = text.find_first_of(",}]\\", start);
        if (end == std::string::npos) end = text.size();
      }
      text.replace(start, end - start, "~");
    }
  }
  return text;
}

std::string normalize(const ReadmePair& pair, std::string_view text) {
  std::string out(text);
  for (const std::string& key : pair.varyKeys) out = maskKey(std::move(out), key);
  // Keys are masked before patterns, so a pattern sees "~" where a masked value stood.
  for (const std::string& pattern : pair.varyPatterns) RE2::GlobalReplace(&out, RE2(pattern), "~");
  return out;
}

std::string around(std::string_view text, size_t at) {
  // Shows up to 40 bytes before the given byte and 80 bytes in all; at byte 100 the excerpt is
  // bytes 60 to 139, and it is shorter near either end.
  const size_t from = at > 40 ? at - 40 : 0;
  return common::Sprintf("at byte %d: …%s…", at, std::string(text.substr(from, 80)));
}

}  // namespace

ReadmeFrames ParseReadmeFrames(std::string_view text) {
  ReadmeFrames out;
  std::istringstream lines{std::string(text)};
  std::string line;
  int number = 0;
  ReadmePair next;  // allowances read for the next frame
  bool pendingAllowance = false;
  std::optional<ReadmePair> open;  // a frame still waiting for its reply
  auto fault = [&](int at, std::string_view what) {
    out.faults.push_back(common::Sprintf("README line %d: %s", at, what));
  };
  auto conversation = [&]() -> ReadmeConversation& {
    if (out.conversations.empty()) out.conversations.push_back(ReadmeConversation{.words = {"none"}});
    return out.conversations.back();
  };

  while (std::getline(lines, line)) {
    ++number;
    if (auto body = markerBody(line, kConversation)) {
      // A new conversation drops a frame still waiting for its reply.
      if (open) fault(open->line, "a frame without a reply under it");
      open.reset();
      ReadmeConversation c{.line = number};
      std::vector<std::string> words;
      if (!splitWords(*body, words) || words.empty()) fault(number, "a conversation marker without words");
      // For skip, the reason is the body after its four letters, so "skip needs a live station"
      // keeps "needs a live station"; a skipped conversation's words stay empty.
      if (!words.empty() && words[0] == "skip") {
        c.skip = std::string(common::TrimSpace(body->substr(4)));
        if (c.skip.empty()) fault(number, "a skipped conversation without a reason");
      } else {
        c.words = std::move(words);
      }
      out.conversations.push_back(std::move(c));
      continue;
    }
    if (auto body = markerBody(line, kReply)) {
      std::vector<std::string> words;
      if (!splitWords(*body, words) || words.empty()) fault(number, "a reply marker without words");
      // Allowances add up across reply markers until a frame takes them. After vary, each word up
      // to cut or the end is a key, or a pattern when quoted; the --i leaves i on the last of them
      // so the outer ++i lands on cut.
      for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "cut") {
          next.cut = true;
        } else if (words[i] == "vary") {
          for (++i; i < words.size() && words[i] != "cut"; ++i) {
            if (words[i].starts_with('"')) {
              const std::string pattern = words[i].substr(1, words[i].size() - 2);
              // A pattern that does not compile is still kept, after the fault.
              if (!RE2(pattern, RE2::Quiet).ok()) fault(number, "a vary pattern that does not compile: " + pattern);
              next.varyPatterns.push_back(pattern);
            } else {
              next.varyKeys.push_back(words[i]);
            }
          }
          --i;
        } else {
          fault(number, "a reply marker with the unknown word " + words[i]);
        }
      }
      pendingAllowance = true;
      continue;
    }
    // While a frame waits, any non-blank line other than a json fence breaks the pairing and drops
    // the frame; blank lines and marker lines may stand between.
    if (common::TrimSpace(line) != "```json") {
      if (open && !common::TrimSpace(line).empty()) {
        fault(open->line, "a frame without a reply right under it");
        open.reset();
      }
      continue;
    }
    // start is the fence line, so the frame's recorded line is the first line of its content.
    const int start = number;
    std::string block;
    bool closed = false;
    while (std::getline(lines, line)) {
      ++number;
      if (common::TrimSpace(line) == "```") {
        closed = true;
        break;
      }
      // Lines are joined with newlines and no trailing newline; an unclosed block takes the rest
      // of the text.
      if (!block.empty()) block += '\n';
      block += line;
    }
    if (!closed) fault(start, "a ```json block that is never closed");
    // The block under a waiting frame is its reply whatever it holds.
    if (open) {
      open->reply = block;
      conversation().pairs.push_back(std::move(*open));
      open.reset();
      continue;
    }
    if (!isFrame(block)) {
      // A block holding "ok": with no frame above it is taken for an orphan reply; other JSON
      // examples are passed over.
      if (block.find("\"ok\":") != std::string::npos) fault(start, "a reply without a frame above it");
      continue;
    }
    // The allowances gathered so far move to this frame and next starts empty.
    open = std::move(next);
    open->line = start + 1;
    open->frame = block;
    next = ReadmePair{};
    pendingAllowance = false;
  }
  if (open) fault(open->line, "a frame without a reply under it");
  // A reply marker whose allowances no frame took is reported at the last line of the text.
  if (pendingAllowance) fault(number, "a reply marker that no frame follows");
  return out;
}

bool ReplyMatches(const ReadmePair& pair, std::string_view actual, std::string& why) {
  const std::string got = normalize(pair, actual);
  const std::string want = normalize(pair, pair.reply);
  // Without cut, or when the printed reply has no ellipsis, the texts must be equal; on a mismatch
  // at is the first differing byte, or the shorter length when one text is a prefix of the other.
  if (!pair.cut || want.find(kEllipsis) == std::string::npos) {
    if (got == want) return true;
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    why = "README " + around(want, at) + "\nreal   " + around(got, at);
    return false;
  }
  // Each "…" of the printed reply stands for any text: the pieces between them must appear in
  // order, the first at the start and the last at the end.
  std::vector<std::string_view> pieces;
  std::string_view rest = want;
  // The ellipsis is matched by its UTF-8 bytes; a printed {"a":1,…,"z":2} gives the pieces {"a":1,
  // and ,"z":2}.
  for (size_t at = rest.find(kEllipsis); at != std::string_view::npos; at = rest.find(kEllipsis)) {
    pieces.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kEllipsis.size());
  }
  pieces.push_back(rest);
  std::string_view left = got;
  if (!left.starts_with(pieces.front())) {
    why = "the real reply does not start with " + std::string(pieces.front());
    return false;
  }
  left.remove_prefix(pieces.front().size());
  // Middle pieces are found left to right, each at its first place after the previous one.
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    const size_t at = left.find(pieces[i]);
    if (at == std::string_view::npos) {
      why = "the real reply lacks " + std::string(pieces[i]) + " where the README has it";
      return false;
    }
    left.remove_prefix(at + pieces[i].size());
  }
  // The last piece must fit after everything matched so far, so it cannot reuse bytes of the
  // first: a real "abc" does not match a printed "ab…bc".
  if (!left.ends_with(pieces.back())) {
    why = "the real reply does not end with " + std::string(pieces.back());
    return false;
  }
  return true;
}

}  // namespace e2e
