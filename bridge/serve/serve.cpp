#include "bridge/serve/serve.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"

namespace toolrelay {

common::Result<void> FdSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Fail(common::Errorf("write: %s", std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

uint64_t recoverID(std::string_view text) {
  size_t i = 0;
  const auto skipSpace = [&] {
    while (i < text.size() && common::json::IsJsonSpace(text[i])) ++i;
  };
  // The end of the value that starts at i, or 0.
  const auto valueEnd = [&]() -> size_t {
    common::json::ValueScanner scanner;
    scanner.Reset(i);
    return scanner.Scan(text.data(), text.size(), true) == common::json::ValueScanner::State::kComplete ? scanner.end()
                                                                                                         : 0;
  };
  uint64_t id = 0;
  skipSpace();
  if (i >= text.size() || text[i] != '{') return 0;
  ++i;
  for (;;) {
    skipSpace();
    if (i >= text.size() || text[i] != '"') return id;
    const size_t keyEnd = valueEnd();
    if (keyEnd == 0) return id;
    const std::string_view key = text.substr(i + 1, keyEnd - i - 2);
    i = keyEnd;
    skipSpace();
    if (i >= text.size() || text[i] != ':') return id;
    ++i;
    skipSpace();
    const size_t end = valueEnd();
    if (end == 0) return id;
    if (common::json::FoldEquals(key, "id")) {
      uint64_t v = 0;
      const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + end, v);
      id = ec == std::errc() && ptr == text.data() + end ? v : 0;
    }
    i = end;
    skipSpace();
    if (i >= text.size() || text[i] != ',') return id;
    ++i;
  }
}

namespace {

// The keys of a frame, in the order of decodeFast's cases.
constexpr std::array<std::string_view, 8> kFrameKeys = {"id",     "fn",      "dialect", "source",
                                                        "handle", "session", "options", "payload"};

}  // namespace

std::optional<requestFrame> FrameDecoder::decodeFast(std::string_view text) {
  namespace ondemand = simdjson::ondemand;
  if (text.empty() || text.front() != '{') return std::nullopt;
  ondemand::document doc;
  if (ondemand_.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING).get(doc) !=
      simdjson::SUCCESS) {
    return std::nullopt;
  }
  ondemand::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  requestFrame frame;
  for (auto member : object) {
    ondemand::field field;
    if (std::move(member).get(field) != simdjson::SUCCESS) return std::nullopt;
    const std::optional<std::string_view> key = common::json::PlainKey(field.key());
    if (!key) return std::nullopt;
    // Integers by the exact decoder's rules: "id" a non-negative one, the handles signed.
    ondemand::number number;
    bool ok = false;
    const size_t index = common::json::MatchKey(*key, kFrameKeys);
    switch (index) {
      case 0:
        ok = field.value().get_number().get(number) == simdjson::SUCCESS &&
             (number.get_number_type() == ondemand::number_type::unsigned_integer ||
              (number.get_number_type() == ondemand::number_type::signed_integer && number.get_int64() >= 0));
        if (ok) frame.ID = number.is_uint64() ? number.get_uint64() : static_cast<uint64_t>(number.get_int64());
        break;
      case 1: ok = common::json::ReadText(field.value(), frame.Fn); break;
      case 2: ok = common::json::ReadText(field.value(), frame.Dialect); break;
      case 3: ok = common::json::ReadText(field.value(), frame.Source); break;
      case 4:
      case 5:
        ok = field.value().get_number().get(number) == simdjson::SUCCESS &&
             number.get_number_type() == ondemand::number_type::signed_integer;
        if (ok) (index == 4 ? frame.Handle : frame.Session) = number.get_int64();
        break;
      case 6: ok = common::json::ReadText(field.value(), frame.Options); break;
      case 7: ok = common::json::ReadText(field.value(), frame.Payload); break;
      default: break;  // a key that names no field: its value is not read here
    }
    if (!ok) return std::nullopt;
  }
  return frame;
}

common::Result<requestFrame> FrameDecoder::Decode(std::string_view text, bool padded) {
  if (padded) {
    if (auto fast = decodeFast(text)) return std::move(*fast);
  }
  simdjson::dom::element el = TR_TRY(parser_.Parse(text, padded));
  requestFrame frame;
  const auto type = el.type();
  if (type != simdjson::dom::element_type::OBJECT && type != simdjson::dom::element_type::NULL_VALUE) {
    return common::Fail(common::Errorf("a frame must be a JSON object or null, not %s", common::json::TypeName(type)));
  }
  auto decoded = common::json::DecodeValue(el, frame, common::json::Policy::kLenient);
  if (!decoded) return common::Fail(decoded.error());
  return frame;
}

namespace {

// nextFrame: the text of the next frame. Memory for a frame that cannot even be buffered ends
// the loop like any other read fault, since its end cannot be found.
common::Result<std::optional<std::string_view>> nextFrame(common::json::FrameReader& reader) {
  try {
    return reader.Next();
  } catch (const std::bad_alloc&) {
    return common::Fail(common::Errorf("out of memory while buffering the frame after byte %d", reader.offset()));
  }
}

// encode writes the reply line; false when memory ran out on the way.
bool encode(const responseFrame& reply, std::string& line, std::optional<common::Error>& fault) {
  try {
    line.clear();
    common::json::Writer writer(line);
    common::json::WriteValue(writer, reply);
    if (writer.error()) fault = *writer.error();
    line.push_back('\n');
    return true;
  } catch (const std::bad_alloc&) {
    line = std::string();
    return false;
  }
}

// kValueMark stands for a value given in its string's form while the line around it is
// written; as a control byte it is written escaped, and only a value can be preceded by the
// key "value" and a quote.
constexpr std::string_view kValueMark = "\x01";
constexpr std::string_view kValueMarkWritten = R"("value":"\u0001")";

// writeLine writes the reply line, with the pieces of `value` in place of the mark when it is
// given.
common::Result<void> writeLine(ByteSink& output, std::string_view line,
                               const std::optional<std::vector<std::string>>& value) {
  const size_t mark = value ? line.find(kValueMarkWritten) : std::string_view::npos;
  if (mark == std::string_view::npos) return output.Write(line);
  const size_t at = mark + kValueMarkWritten.size() - 7;  // the mark's escape, after the quote
  TR_TRY(output.Write(line.substr(0, at)));
  for (const std::string& piece : *value) TR_TRY(output.Write(piece));
  return output.Write(line.substr(at + 6));
}

}  // namespace

common::Result<void> serve(common::json::ByteSource& input, ByteSink& output, const hostapi::Registry& registry) {
  hostapi::Engine engine(registry);
  common::json::FrameReader reader(input);
  FrameDecoder decoder;
  std::string line;
  for (;;) {
    constexpr std::string_view kReadFault = "请求帧解析失败，无法确定下一帧边界：%w";
    auto text = nextFrame(reader);
    if (!text) return common::Fail(common::Errorf(kReadFault, text.error()));
    if (!text->has_value()) return {};

    // The frame's end is known, so a frame that runs out of memory is answered and the loop
    // goes on.
    common::Result<requestFrame> frame = common::Fail(common::json::ErrOutOfMemory);
    try {
      frame = decoder.Decode(**text, common::json::FrameReader::kPadded);
    } catch (const std::bad_alloc&) {
    }
    responseFrame reply;
    if (frame) {
      frame->ValueInString = true;
      static_cast<hostapi::Response&>(reply) = engine.Call(*frame);
      reply.ID = frame->ID;
      common::json::GiveBack(std::move(frame->Payload));
    } else if (common::Is(frame.error(), common::json::ErrOutOfMemory)) {
      static_cast<hostapi::Response&>(reply) = hostapi::OutOfMemory("");
      reply.ID = recoverID(**text);
    } else {
      return common::Fail(
          common::Errorf(kReadFault, common::Errorf("frame at byte %d: %w", reader.offset(), frame.error())));
    }
    frame = common::Result<requestFrame>();  // the request's texts are not needed any more

    // A value already in its string's form is written from where it lies, between the parts of
    // the line around it.
    std::optional<std::vector<std::string>> value;
    if (reply.ValueInString) {
      value.emplace(std::move(reply.ValuePieces));
      if (value->empty()) value->push_back(std::move(reply.Value));
      reply.Value = kValueMark;
    }
    std::optional<common::Error> fault;
    if (!encode(reply, line, fault)) {
      const uint64_t id = reply.ID;
      reply = responseFrame{};
      static_cast<hostapi::Response&>(reply) = hostapi::OutOfMemory("");
      reply.ID = id;
      if (!encode(reply, line, fault)) return common::Fail(common::Error("写应答帧失败：out of memory"));
    }
    if (fault) return common::Fail(common::Errorf("写应答帧失败：%w", *fault));
    auto written = writeLine(output, line, value);
    if (value) {
      // A value of one piece is kept for the next frame's large texts; pieces are let go.
      if (value->size() == 1) common::json::GiveBack(std::move(value->front()));
      value.reset();
    }
    if (!written) return common::Fail(common::Errorf("写应答帧失败：%w", written.error()));
  }
}

}  // namespace toolrelay
