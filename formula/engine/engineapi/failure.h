// Failure codes and replies of the engine API, and the JSON encoding of its results.
#pragma once

#include <string>

#include "common/json_writer.h"

namespace engineapi {

// Failure codes; the bridge's codes 0 to 5 carry the same names and values.
inline constexpr int CodeOK = 0;
inline constexpr int CodeInternal = 1;     // a result cannot be encoded as JSON
inline constexpr int CodeUsage = 2;        // unknown id, empty source, undecodable argument
inline constexpr int CodeCompile = 3;      // the formula does not compile
inline constexpr int CodeExecute = 4;      // evaluation or a session update fails
inline constexpr int CodeUnsupported = 5;  // dialect or execution mode not offered

// Failure: a code and a message; the zero value is success.
struct Failure {
  int Code = CodeOK;
  std::string Message;

  bool OK() const { return Code == CodeOK; }
};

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
