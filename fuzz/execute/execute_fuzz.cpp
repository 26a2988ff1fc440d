// Fuzz target: a formula and a bar payload through "formula.compile" and "formula.execute".
// Input: one byte of settings (dialect, mode, period), the formula, then optionally "\n---\n"
// and the payload (market data as JSON text). Besides crashes and sanitizer faults it checks
// that every reply keeps the action contract: ok exactly with code 0, codes 0 to 5, a handle
// only on success, diagnostics and results that are JSON of the right shape.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/hostapi/hostapi.h"
#include "common/json_reader.h"
#include "formula/engine/actions/actions.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "execute_fuzz: %s\n", what);
  std::abort();
}

void Require(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Kind gives the JSON type of `text`, or nullptr when it is not one JSON value.
const char* Kind(std::string_view text) {
  common::json::Parser parser;
  auto el = common::json::ParseOne(parser, text, common::json::Trailing::kNothing);
  return el ? common::json::TypeName(el->type()) : nullptr;
}

void CheckReply(const hostapi::Response& r) {
  Require(r.OK == (r.Code == hostapi::CodeOK), "ok disagrees with code");
  Require(r.Code >= 0 && r.Code <= 5, "code outside 0 to 5");
  Require(r.OK || (r.Value.empty() && r.Handle == 0), "a failed reply carries a value or handle");
  Require(r.OK || !r.Message.empty(), "a failed reply without a message");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  formulaactions::registerFormulaActions(hostapi::DefaultRegistry());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  static constexpr const char* kModes[] = {"chart", "screening", "backtest", ""};
  static constexpr const char* kPeriods[] = {"", "day", "1m", "5m", "week", "month", " 60M ", "year"};
  const uint8_t settings = bytes[0];
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const size_t cut = rest.find("\n---\n");
  const std::string_view source = rest.substr(0, cut);
  const std::string_view payload = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 5);

  hostapi::Engine engine;
  hostapi::Request compile;
  compile.Fn = "formula.compile";
  compile.Dialect = (settings & 1) ? "ths" : "tdx";
  compile.Source = source;
  const hostapi::Response compiled = engine.Call(compile);
  CheckReply(compiled);
  Require(compiled.Code == 0 || compiled.Code == 2 || compiled.Code == 3, "compile code");
  // Handles come from one counter for the whole process, so only their presence is fixed.
  Require(compiled.OK == (compiled.Handle > 0), "compile handle");
  if (compiled.Code != 2) {
    const char* kind = Kind(compiled.Diagnostics);
    Require(kind != nullptr && std::string_view(kind) == "array", "diagnostics are not a JSON array");
  }
  if (!compiled.OK) return 0;

  hostapi::Request execute;
  execute.Fn = "formula.execute";
  execute.Handle = compiled.Handle;
  execute.Payload = payload;
  execute.Options = std::string(R"({"security":"sh600000","mode":")") + kModes[(settings >> 1) & 3] +
                    R"(","period":")" + kPeriods[(settings >> 3) & 7] + "\"}";
  const hostapi::Response executed = engine.Call(execute);
  CheckReply(executed);
  Require(executed.Code != 3, "execute answered with a compile failure");
  if (executed.OK) {
    const char* kind = Kind(executed.Value);
    Require(kind != nullptr && std::string_view(kind) == "object", "result is not a JSON object");
  }
  // Programs outlive the call: free this one so that a long run does not pile them up.
  hostapi::Request release;
  release.Fn = "formula.free";
  release.Handle = compiled.Handle;
  Require(engine.Call(release).OK, "free");
  return 0;
}
