/*
 * Each serve test feeds input text through a StringSource into serve, using a registry that holds
 * only test actions, and collects the reply lines in a StringSink. Transcripts checks frames that
 * get answered, with the input handed over one byte at a time and in 64 KiB chunks. FatalFrames
 * checks frames that stop the loop and counts the replies written before them. RecoverID checks
 * the top-level id taken from raw text. The decoder test compares Decode with its second argument
 * true on a padded copy against Decode with false on the plain text, field by field.
 */
#include "bridge/serve/serve.h"

#include <gtest/gtest.h>

namespace toolrelay {
namespace {

// Joins Payload, Dialect and Source with "|" so each expected line shows which request fields
// arrived, and sends Session back as Length. For example, payload "<p>", dialect "tdx" and source
// "C" give "<p>|tdx|C".
hostapi::Response echo(hostapi::Engine&, const hostapi::Request& r) {
  return hostapi::Response{.OK = true, .Code = hostapi::CodeOK, .Value = r.Payload + "|" + r.Dialect + "|" + r.Source,
                           .Handle = r.Handle, .Length = r.Session};
}

struct Transcript {
  std::string output;
  std::optional<std::string> error;
};

// The registry is fresh and holds only test.echo, so any other fn gets the unknown-action reply.
// `chunk` is how many bytes the source hands over per read.
Transcript run(const std::string& input, size_t chunk = 1 << 16) {
  hostapi::Registry registry;
  registry.registerAction("test.echo", echo);
  common::json::StringSource source(input, chunk);
  StringSink sink;
  auto served = serve(source, sink, registry);
  // The sink's text is kept even when serve fails, so FatalFrames can count the replies written
  // before the fatal frame.
  return Transcript{sink.text, served ? std::nullopt : std::optional<std::string>(served.error().Message())};
}

// This is the tail of the reply to a "null" frame, where the action name is empty. Its "{"id":0,"
// opening is added where it is used.
constexpr std::string_view kUnknownEmpty = R"j("ok":false,"code":2,"message":"不认识的动作 \"\"；可用的见 hostapi.Actions()"})j";

TEST(ServeTest, Transcripts) {
  struct Row {
    std::string input, output;
  };
  // Empty or whitespace-only input gives no lines and no error. "ID" still sets the id. Unknown
  // keys are skipped, and a null payload acts like a missing one. A stray \xff byte comes out as
  // U+FFFD. The expected lines leave out a zero handle but always carry length.
  const std::vector<Row> rows = {
      {"", ""},
      {" \n\t", ""},
      {R"({"id":1,"fn":"test.echo","payload":"<p>","dialect":"tdx","source":"C","handle":7,"session":-1})",
       R"({"id":1,"ok":true,"code":0,"value":"\u003cp\u003e|tdx|C","handle":7,"length":-1})" "\n"},
      {R"({"id":1,"fn":"test.echo"}{"id":2,"fn":"test.echo","session":0})",
       R"({"id":1,"ok":true,"code":0,"value":"||","length":0})" "\n"
       R"({"id":2,"ok":true,"code":0,"value":"||","length":0})" "\n"},
      {"null", std::string(R"({"id":0,)") + std::string(kUnknownEmpty) + "\n"},
      {R"({"fn":"test.echo","extra":{"x":[1,2]},"ID":9})", R"({"id":9,"ok":true,"code":0,"value":"||","length":0})" "\n"},
      {R"({"id":3,"fn":"nope.nope"})", R"j({"id":3,"ok":false,"code":2,"message":"不认识的动作 \"nope.nope\"；可用的见 hostapi.Actions()"})j" "\n"},
      {R"({"id":4,"fn":"test.echo","payload":null})", R"({"id":4,"ok":true,"code":0,"value":"||","length":0})" "\n"},
      {"{\"id\":5,\"fn\":\"test.echo\",\"payload\":\"a\xff\"}", R"({"id":5,"ok":true,"code":0,"value":"a�||","length":0})" "\n"},
      // Keys that no field matches may hold any number.
      {R"({"id":6,"big":100000000000000000000,"huge":-1e400,"fn":"test.echo","more":[)" + std::string(400, '7') + "]}",
       R"({"id":6,"ok":true,"code":0,"value":"||","length":0})" "\n"},
  };
  for (const Row& row : rows) {
    // Chunk 1 splits every frame at every byte boundary, and the transcript must match the one
    // from whole reads.
    for (size_t chunk : {size_t{1}, size_t{1} << 16}) {
      const Transcript t = run(row.input, chunk);
      // gtest evaluates streamed text only when the check fails, so *t.error is read only when an
      // error is set.
      EXPECT_FALSE(t.error) << row.input << ": " << *t.error;
      EXPECT_EQ(t.output, row.output) << row.input;
    }
  }
}

TEST(ServeTest, FatalFrames) {
  // Every fatal error message is this prefix followed by the detail in each row.
  constexpr std::string_view kPrefix = "请求帧解析失败，无法确定下一帧边界：";
  struct Row {
    std::string input;
    size_t repliesBefore;
    std::string detail;
  };
  // repliesBefore counts the frames answered before the fatal one. In {"id":1}{"id":-1}, the first
  // frame takes bytes 0–7 and gets its reply, and the failing frame starts at byte 8. A known
  // field of the wrong type is fatal, unlike an unknown key holding any number.
  const std::vector<Row> rows = {
      {R"({"id":1,"payload":{}})", 0, R"(frame at byte 0: field "payload": cannot decode object as a string)"},
      {R"({"id":1}{"id":-1})", 1, R"(frame at byte 8: field "id": cannot decode number as an unsigned integer)"},
      {R"({"id":1.5})", 0, R"(frame at byte 0: field "id": cannot decode number as an unsigned integer)"},
      {R"({"id":"1"})", 0, R"(frame at byte 0: field "id": cannot decode string as an unsigned integer)"},
      {R"({"handle":1.5})", 0, R"(frame at byte 0: field "handle": cannot decode number as a signed integer)"},
      {R"({"options":3})", 0, R"(frame at byte 0: field "options": cannot decode number as a string)"},
      {R"({"id":100000000000000000000})", 0, R"(frame at byte 0: field "id": cannot decode number as an unsigned integer)"},
      {R"({"handle":1e400})", 0, R"(frame at byte 0: field "handle": number is beyond the range of the field)"},
      {R"({"id":1} {"id":2,"fn":)", 1, "unexpected end of input inside the value that starts at byte 9"},
      {R"([{"id":1}])", 0, "frame at byte 0: a frame must be a JSON object or null, not array"},
      {R"("text")", 0, "frame at byte 0: a frame must be a JSON object or null, not string"},
      {R"({"id":1}x)", 1, "invalid character at byte 8"},
  };
  for (const Row& row : rows) {
    const Transcript t = run(row.input);
    ASSERT_TRUE(t.error) << row.input;
    EXPECT_EQ(*t.error, std::string(kPrefix) + row.detail) << row.input;
    // Each reply line ends in exactly one newline, so the newline count equals the number of
    // replies.
    EXPECT_EQ(static_cast<size_t>(std::count(t.output.begin(), t.output.end(), '\n')), row.repliesBefore) << row.input;
  }
}

TEST(ServeTest, RecoverID) {
  struct Row {
    std::string text;
    uint64_t id;
  };
  // Only a top-level "id" (in any case) holding a non-negative integer counts, up to
  // 18446744073709551615. Ids inside nested values or inside a string are skipped. Strings,
  // negatives, fractions, arrays and cut-off text all give 0.
  const std::vector<Row> rows = {
      {R"({"id":7,"fn":"x"})", 7},
      {R"( { "fn" : "x" , "payload":"{\"id\":1}", "ID" : 18446744073709551615 } )", 18446744073709551615u},
      {R"({"a":{"id":1},"b":[{"id":2}],"id":3})", 3},
      {R"({"fn":"x"})", 0},
      {R"({"id":"5"})", 0},
      {R"({"id":-1})", 0},
      {R"({"id":1.5})", 0},
      {R"([{"id":4}])", 0},
      {R"({"fn":"x","id":)", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(recoverID(row.text), row.id) << row.text;
}

class FailingSink final : public ByteSink {
 public:
  // Every write fails, so the first reply cannot be delivered.
  common::Result<void> Write(std::string_view) override { return common::Fail("write: Broken pipe"); }
};

TEST(ServeTest, WriteFailureEndsTheLoop) {
  hostapi::Registry registry;
  common::json::StringSource source(R"({"id":1}{"id":2})");
  FailingSink sink;
  auto served = serve(source, sink, registry);
  ASSERT_FALSE(served);
  // The write failure comes back with its own prefix ahead of the sink's text.
  EXPECT_EQ(served.error().Message(), "写应答帧失败：write: Broken pipe");
}

// The frame decoder's fast path gives what the exact decoder gives, or leaves the frame to it.
TEST(FrameDecoderTest, FastPathSameAsExact) {
  const std::string escapes = R"(\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2d\ud83d\ude00 <>&\u0000)";
  std::string longPayload;
  for (int i = 0; longPayload.size() < 100000; ++i) {
    // Escapes at every offset within a 16-byte block, and runs long enough to skip whole blocks.
    longPayload += std::string(static_cast<size_t>(i % 37), 'x') + (i % 3 == 0 ? R"(\")" : R"(\\)");
  }
  // The frames cover valid requests, keys in other cases, an escaped key name, nulls, numbers out
  // of each field's range, lone or misplaced surrogates, invalid UTF-8, a bad escape, and an empty
  // object, null and an array.
  const std::vector<std::string> frames = {
      R"({"id":1,"fn":"formula.execute","handle":2,"session":-3,"dialect":"tdx","source":"C","options":"{}","payload":"[]"})",
      R"({"payload":"[{\"time\":1}]","fn":"a.b","id":18446744073709551615})",
      R"({"id":0,"fn":")" + escapes + R"(","payload":")" + escapes + R"("})",
      R"({"id":7,"payload":")" + longPayload + R"("})",
      R"({"id":7,"payload":")" + longPayload + R"(\\"})",
      R"({"ID":1,"Fn":"x","PAYLOAD":"y","fn":"z"})",
      R"({"id":1,"unknown":[1,2,{"a":null}],"fn":"x"})",
      R"({"\u0069d":1,"fn":"x"})",
      R"({"id":1,"fn":null,"payload":null})",
      R"({"id":-1})",
      R"({"id":1.0})",
      R"({"id":1e2})",
      R"({"id":18446744073709551616})",
      R"({"handle":9223372036854775808})",
      R"({"handle":-9223372036854775808,"session":1.5})",
      R"({"fn":1})",
      R"({"payload":"\ud800"})",
      R"({"payload":"\udc00x"})",
      R"({"payload":"\ud800\u0041"})",
      "{\"payload\":\"bad \xff\xfe bytes\"}",
      R"({"payload":"\x"})",
      R"({})",
      R"(null)",
      R"([])",
  };
  FrameDecoder fast;
  FrameDecoder exact;
  for (const std::string& text : frames) {
    SCOPED_TRACE(text.substr(0, 200));
    // The capacity reserved past the text gives simdjson its SIMDJSON_PADDING bytes. The other
    // decoder reads the unpadded original.
    std::string padded = text;
    padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    auto got = fast.Decode(padded, true);
    auto want = exact.Decode(text, false);
    // When only one side failed, the message shows that side's error.
    ASSERT_EQ(got.has_value(), want.has_value()) << (got ? want.error().Message() : got.error().Message());
    if (!want) {
      EXPECT_EQ(got.error().Message(), want.error().Message());
      continue;
    }
    EXPECT_EQ(got->ID, want->ID);
    EXPECT_EQ(got->Fn, want->Fn);
    EXPECT_EQ(got->Dialect, want->Dialect);
    EXPECT_EQ(got->Source, want->Source);
    EXPECT_EQ(got->Handle, want->Handle);
    EXPECT_EQ(got->Session, want->Session);
    EXPECT_EQ(got->Options, want->Options);
    EXPECT_EQ(got->Payload, want->Payload);
  }
}

// A handler's value given in its string's form, whole or in pieces, reaches the line as a value
// made as JSON text would, around whatever the reply carries besides.
hostapi::Response inString(hostapi::Engine&, const hostapi::Request& r) {
  std::string json;
  common::json::Writer writer(json);
  common::json::WriteValue(writer, std::vector<std::string>{r.Payload, "<\"\\>"});
  std::string escaped;
  common::json::Writer inner(escaped, common::json::WriteOptions{.inString = true});
  common::json::WriteValue(inner, std::vector<std::string>{r.Payload, "<\"\\>"});
  const bool asText = r.ValueInString && r.Dialect != "json";
  hostapi::Response out{.OK = true, .Code = hostapi::CodeOK, .Value = asText ? escaped : json, .Handle = r.Handle,
                        .ValueInString = asText};
  if (asText && r.Dialect == "pieces") {
    // Seven-byte pieces split escapes and multi-byte characters mid-way, yet the expected line for
    // id 4 equals id 1's.
    for (size_t at = 0; at < escaped.size(); at += 7) out.ValuePieces.push_back(escaped.substr(at, 7));
    out.Value.clear();
  }
  return out;
}

TEST(ServeTest, ValueInItsStringsForm) {
  hostapi::Registry registry;
  registry.registerAction("test.inString", inString);
  const std::string input =
      R"({"id":1,"fn":"test.inString","payload":"a\"b\\c\u0001\u2028\ud83d\ude00"})"
      R"({"id":2,"fn":"test.inString","payload":"a\"b\\c\u0001\u2028\ud83d\ude00","dialect":"json"})"
      R"({"id":3,"fn":"test.inString","handle":5})"
      R"({"id":4,"fn":"test.inString","payload":"a\"b\\c\u0001\u2028\ud83d\ude00","dialect":"pieces"})";
  common::json::StringSource source(input);
  StringSink sink;
  ASSERT_TRUE(serve(source, sink, registry));
  const std::string value = R"([\"a\\\"b\\\\c\\u0001\\u2028😀\",\"\\u003c\\\"\\\\\\u003e\"])";
  EXPECT_EQ(sink.text, R"({"id":1,"ok":true,"code":0,"value":")" + value + "\"}\n" +
                           R"({"id":2,"ok":true,"code":0,"value":")" + value + "\"}\n" +
                           R"({"id":3,"ok":true,"code":0,"value":"[\"\",\"\\u003c\\\"\\\\\\u003e\"]","handle":5})" "\n" +
                           R"({"id":4,"ok":true,"code":0,"value":")" + value + "\"}\n");
}

}  // namespace
}  // namespace toolrelay
