// Failure codes and replies of the engine API, and the JSON encoding of its results.
#pragma once

#include <string>

#include "bridge/hostapi/failure.h"
#include "common/json_writer.h"

namespace engineapi {

// The codes this API answers with (the bridge's codes 0 to 5) and its Failure are the bridge's
// own, so a reply carries them unchanged.
using hostapi::CodeCompile;
using hostapi::CodeExecute;
using hostapi::CodeInternal;
using hostapi::CodeOK;
using hostapi::CodeUnsupported;
using hostapi::CodeUsage;
using hostapi::Failure;

// TextReply: a JSON text result (empty on failure) and the outcome.
struct TextReply {
  std::string Text;
  engineapi::Failure Failure;
};

// marshal encodes `value` as one line of JSON; a value the writer refuses (NaN or an infinity)
// gives CodeInternal with the writer's message and no text.
template <class T>
TextReply marshal(const T& value) {
  // Results of one host tend to be alike in size: starting from the size of the last one spares
  // the copies of a growing text, which for large results also land in freshly mapped memory.
  thread_local size_t sizeHint = 0;
  std::string text;
  text.reserve(sizeHint + sizeHint / 8);
  common::json::Writer writer(text);
  common::json::WriteValue(writer, value);
  if (writer.error()) return TextReply{{}, Failure{CodeInternal, writer.error()->Message()}};
  sizeHint = text.size();
  return TextReply{std::move(text), Failure{}};
}

}  // namespace engineapi
