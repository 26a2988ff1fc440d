#include "bridge/serve/serve.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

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

common::Result<requestFrame> FrameDecoder::Decode(std::string_view text, bool padded) {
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

common::Result<void> serve(common::json::ByteSource& input, ByteSink& output, const hostapi::Registry& registry) {
  hostapi::Engine engine(registry);
  common::json::FrameReader reader(input);
  FrameDecoder decoder;
  std::string line;
  for (;;) {
    auto text = reader.Next();
    common::Result<requestFrame> frame = text ? common::Result<requestFrame>() : common::Fail(text.error());
    if (text && !text->has_value()) return {};
    if (text) {
      frame = decoder.Decode(**text, common::json::FrameReader::kPadded);
      if (!frame) {
        frame = common::Fail(common::Errorf("frame at byte %d: %w", reader.offset(), frame.error()));
      }
    }
    if (!frame) return common::Fail(common::Errorf("请求帧解析失败，无法确定下一帧边界：%w", frame.error()));

    responseFrame reply;
    static_cast<hostapi::Response&>(reply) = engine.Call(*frame);
    reply.ID = frame->ID;

    line.clear();
    common::json::Writer writer(line);
    common::json::WriteValue(writer, reply);
    if (writer.error()) return common::Fail(common::Errorf("写应答帧失败：%w", *writer.error()));
    line.push_back('\n');
    auto written = output.Write(line);
    if (!written) return common::Fail(common::Errorf("写应答帧失败：%w", written.error()));
  }
}

}  // namespace toolrelay
