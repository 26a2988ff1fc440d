// Fuzz target: arbitrary bytes from a host through the whole frame loop, with the formula
// actions registered, on in-memory streams. Besides crashes and sanitizer faults it checks:
// - the replies are one compact JSON object per line, with "id", "ok" and "code" and nothing
//   that the writer escapes ("<", ">", "&") left raw;
// - the boundaries agree with a plain byte-at-a-time splitter written here: every complete
//   frame before the first one that is broken is answered, in order, with its id, and the loop
//   ends with an error exactly when some frame is broken;
// - the output does not depend on how the input is cut into reads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/serve/serve.h"
#include "common/json_reader.h"
#include "formula/engine/actions/actions.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "frames_fuzz: %s\n", what);
  std::abort();
}

void Require(bool ok, const char* what) {
  if (!ok) Fail(what);
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ScalarEnd(char c) {
  return Space(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"';
}

// Split cuts the input into values one byte at a time; `clean` says whether it ended at the end
// of input between values rather than at a broken value.
struct Split {
  std::vector<std::string_view> values;
  bool clean = false;
};

Split SplitValues(std::string_view in) {
  Split out;
  size_t i = 0;
  for (;;) {
    while (i < in.size() && Space(in[i])) ++i;
    if (i == in.size()) {
      out.clean = true;
      return out;
    }
    const size_t start = i;
    const char c = in[i];
    if (c == '{' || c == '[' || c == '"') {
      int64_t depth = 0;
      bool inString = false;
      bool escape = false;
      bool done = false;
      for (; i < in.size() && !done; ++i) {
        const char b = in[i];
        if (escape) {
          escape = false;
        } else if (b == '\\') {
          escape = true;  // outside strings too: the text is not JSON then, but ends alike
        } else if (inString) {
          if (b == '"') {
            inString = false;
            done = c == '"';
          }
        } else if (b == '"') {
          inString = true;
        } else if (b == '{' || b == '[') {
          ++depth;
        } else if (b == '}' || b == ']') {
          done = --depth == 0;
        }
      }
      if (!done) return out;
    } else if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (in.substr(i, word.size()) != word) return out;
      i += word.size();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      while (i < in.size() && !ScalarEnd(in[i])) ++i;
    } else {
      return out;
    }
    out.values.push_back(in.substr(start, i - start));
  }
}

struct Reply {
  uint64_t ID = 0;
  std::optional<bool> OK;
  std::optional<int> Code;
  static constexpr auto JsonFields() {
    using common::json::Field;
    return std::tuple{Field("id", &Reply::ID), Field("ok", &Reply::OK), Field("code", &Reply::Code)};
  }
};

std::string Serve(std::string_view data, size_t chunk, const hostapi::Registry& registry, bool& failed) {
  common::json::StringSource source(std::string(data), chunk);
  toolrelay::StringSink sink;
  failed = !toolrelay::serve(source, sink, registry);
  return sink.text;
}

// ReplyIDs: the id of every reply line, in order (0 for a line that does not decode).
std::vector<uint64_t> ReplyIDs(std::string_view output) {
  std::vector<uint64_t> ids;
  size_t start = 0;
  while (start < output.size()) {
    size_t nl = output.find('\n', start);
    if (nl == std::string_view::npos) nl = output.size();
    Reply reply;
    ids.push_back(common::json::Decode(output.substr(start, nl - start), reply, common::json::Policy::kLenient) ? reply.ID
                                                                                                                   : 0);
    start = nl + 1;
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  // A formula engine of this input's own, as one toolrelay process has one: what its frames
  // compile or open goes with it, so the fuzzer's leak checks stay meaningful and the process
  // does not grow with every input.
  hostapi::Registry registry;
  formulaactions::registerFormulaActions(registry);
  bool failed = false;
  const std::string output = Serve(data, 1 << 16, registry, failed);
  bool failedSmall = false;
  // Both runs share the engine, so the second one sees other handle numbers: what must not
  // depend on the reads is which frames are answered, in which order, and the end.
  const std::string small = Serve(data, 1 + size % 67, registry, failedSmall);
  Require(ReplyIDs(small) == ReplyIDs(output) && failedSmall == failed, "output depends on the reads");

  // Which frames the loop must answer: the leading values that are frames.
  const Split split = SplitValues(data);
  std::vector<uint64_t> ids;
  bool broken = !split.clean;
  for (std::string_view value : split.values) {
    toolrelay::FrameDecoder decoder;
    auto frame = decoder.Decode(value, false);
    if (!frame) {
      broken = true;
      break;
    }
    ids.push_back(frame->ID);
  }
  Require(failed == broken, "the loop's end disagrees with the frames");

  std::vector<Reply> replies;
  size_t start = 0;
  while (start < output.size()) {
    const size_t nl = output.find('\n', start);
    Require(nl != std::string::npos, "reply without a line end");
    const std::string_view line(output.data() + start, nl - start);
    Require(line.starts_with("{\"id\":") && line.ends_with("}"), "reply is not an object that starts with id");
    Require(line.find_first_of("<>&\n") == std::string_view::npos, "raw byte that the writer escapes");
    Reply reply;
    Require(static_cast<bool>(common::json::Decode(line, reply, common::json::Policy::kLenient)), "reply is not JSON");
    Require(reply.OK.has_value() && reply.Code.has_value(), "reply without ok or code");
    Require(*reply.OK == (*reply.Code == 0) && *reply.Code >= 0 && *reply.Code <= 7, "reply code");
    replies.push_back(reply);
    start = nl + 1;
  }
  Require(replies.size() == ids.size(), "not every complete frame before a broken one was answered");
  for (size_t i = 0; i < ids.size(); ++i) Require(replies[i].ID == ids[i], "reply id out of order");
  return 0;
}
