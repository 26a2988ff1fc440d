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
  auto text = common::json::Encode(value);
  if (!text) return TextReply{{}, Failure{CodeInternal, text.error().Message()}};
  return TextReply{std::move(*text), Failure{}};
}

}  // namespace engineapi
