// The failure codes that every reply carries, and the outcome of one step on the way to a
// reply. Defined here once: the bridge and the engines below it answer with the same codes.
#pragma once

#include <string>

namespace hostapi {

struct Response;

inline constexpr int CodeOK = 0;
inline constexpr int CodeInternal = 1;     // e.g. a result that cannot be encoded
inline constexpr int CodeUsage = 2;        // unknown action or id, missing or malformed argument
inline constexpr int CodeCompile = 3;      // a formula does not compile
inline constexpr int CodeExecute = 4;      // evaluation, a session update or a bar fetch failed
inline constexpr int CodeUnsupported = 5;  // not offered: a dialect, an execution mode
inline constexpr int CodeAuth = 6;         // credential missing, empty or refused
inline constexpr int CodeUpstream = 7;     // a station, service or reference file did not deliver

// Failure: the outcome of a step; the zero value is success.
struct Failure {
  int Code = CodeOK;
  std::string Message;

  bool OK() const { return Code == CodeOK; }
  // The reply for a failed step: OK false with the same code and message (defined beside Response).
  Response ToResponse() const;
};

}  // namespace hostapi
