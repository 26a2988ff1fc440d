// The frame loop of toolrelay: request frames in, one reply line per frame out, in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/hostapi/hostapi.h"
#include "common/error.h"
#include "common/json_reader.h"

namespace toolrelay {

// ByteSink receives the reply lines in order, a line whole or in consecutive pieces.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual common::Result<void> Write(std::string_view bytes) = 0;
};

// FdSink writes to a file descriptor, retrying short writes until the line is out.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  common::Result<void> Write(std::string_view bytes) override;

 private:
  int fd_;
};

// StringSink collects the output (tests and benchmarks).
class StringSink final : public ByteSink {
 public:
  common::Result<void> Write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

// requestFrame: one request frame, the frame number beside the request's own fields.
struct requestFrame : hostapi::Request {
  uint64_t ID = 0;

  static constexpr auto JsonFields() {
    using common::json::Field;
    using R = hostapi::Request;
    return std::tuple{Field("id", &requestFrame::ID), Field("fn", &R::Fn),           Field("dialect", &R::Dialect),
                      Field("source", &R::Source),   Field("handle", &R::Handle),   Field("session", &R::Session),
                      Field("options", &R::Options), Field("payload", &R::Payload)};
  }
};

// responseFrame: one reply frame, "id" first and then the fields of the response.
struct responseFrame : hostapi::Response {
  uint64_t ID = 0;

  static constexpr auto JsonFields() {
    return std::tuple_cat(std::tuple{common::json::Field("id", &responseFrame::ID)}, hostapi::Response::JsonFields());
  }
};

// FrameDecoder turns the text of one frame into a request (null gives an empty one). A texted
// field is kept with simdjson::SIMDJSON_PADDING bytes of room after it, so that JSON carried in
// it can be parsed in place.
class FrameDecoder {
 public:
  common::Result<requestFrame> Decode(std::string_view text, bool padded);

 private:
  // decodeFast reads a frame of the usual form with the on-demand parser; nullopt for any other,
  // which the exact decoder reads and, where it must, refuses.
  std::optional<requestFrame> decodeFast(std::string_view text);

  common::json::Parser parser_;
  simdjson::ondemand::parser ondemand_;
};

// recoverID finds the "id" of a frame that could not be decoded for want of memory, by walking
// the top-level keys without building anything; 0 when it cannot be told.
uint64_t recoverID(std::string_view text);

// serve runs the loop until the input ends (success) or a frame cannot be read or a reply
// cannot be written (the error to log). Actions come from `registry`.
common::Result<void> serve(common::json::ByteSource& input, ByteSink& output,
                           const hostapi::Registry& registry = hostapi::DefaultRegistry());

}  // namespace toolrelay
