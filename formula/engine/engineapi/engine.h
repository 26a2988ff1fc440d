// Engine: the handle-based formula engine API. It takes JSON text and plain values, returns
// JSON text and ids, and reports every failure as a Failure with a code and a message.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "formula/engine/engineapi/arguments.h"
#include "formula/engine/formula/program.h"
#include "formula/engine/formula/session.h"

namespace engineapi {

// CompileReply: the program id (0 on failure), the diagnostics as a JSON array (given on
// failure too) and the outcome.
struct CompileReply {
  int64_t ID = 0;
  std::string Diagnostics;
  engineapi::Failure Failure;
};

// IdReply: a new session id (0 on failure) and the outcome.
struct IdReply {
  int64_t ID = 0;
  engineapi::Failure Failure;
};

// LengthReply: a session's bar count (-1 on failure) and the outcome.
struct LengthReply {
  int64_t Length = -1;
  engineapi::Failure Failure;
};

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Compile compiles `source` with default limits and stores the program under a new id.
  // Fails with CodeUsage "source is empty" (length 0 only), CodeUnsupported for a dialect that
  // is not offered, CodeCompile otherwise; the message lists the error diagnostics.
  CompileReply Compile(std::string_view dialect, std::string_view source);

  // Execute runs program `id` over the market data (a bar array or an object with "bars")
  // under the options ("mode", "security", "period") and gives the result as JSON. Checks, in
  // order: the id (CodeUsage "unknown handle"), the market data, the options, the evaluation
  // (CodeExecute with the evaluator's text), the encoding (CodeInternal). `padding`: readable
  // bytes after the market data in memory (see decodeMarketData); `form`: the form of the text.
  TextReply Execute(int64_t id, std::string_view marketData, std::string_view options, size_t padding = 0,
                    TextForm form = TextForm::kJson);

  // Free forgets program `id`; an absent id is nothing to do. Holders of the program keep it.
  void Free(int64_t id);

  // FunctionCatalog lists the built-ins of "tdx" or "ths" as JSON; any other dialect is
  // CodeUnsupported "unsupported dialect %s".
  TextReply FunctionCatalog(std::string_view dialect);

  // SessionOpen opens a session of program `id` under the options and stores it under a new id
  // from the programs' counter. Fails with CodeUsage "unknown handle", the options' failures, or
  // CodeExecute when the session cannot be made.
  IdReply SessionOpen(int64_t id, std::string_view options);

  // SessionPush appends the bar (one JSON object) to session `id` and gives the session's whole
  // result as JSON. Fails with CodeUsage "unknown session handle" or "bar is not a JSON object:
  // ..." (null included: it is no bar), CodeExecute with the session's error, or CodeInternal
  // when the result cannot be encoded; a failure leaves the session as it was.
  TextReply SessionPush(int64_t id, std::string_view bar);

  // SessionReplace exchanges the bars of session `id` for the market data's and gives the whole
  // result as JSON. Market data that holds no bar list (null, {}, no "bars") is CodeUsage; the
  // other failures are SessionPush's.
  TextReply SessionReplace(int64_t id, std::string_view marketData);

  // SessionLen gives the bar count of session `id`; -1 and CodeUsage "unknown session handle"
  // for an absent one.
  LengthReply SessionLen(int64_t id);

  // SessionClose forgets session `id`; an absent id is nothing to do.
  void SessionClose(int64_t id);

 private:
  // compiled: one stored program with the texts it came from.
  struct compiled {
    std::string dialect;
    std::string source;
    std::shared_ptr<const formula::Program> program;
  };

  // store hands out the next id; ids start at 1 and are never reused.
  int64_t nextId();
  std::shared_ptr<const compiled> lookupHandle(int64_t id) const;

  std::shared_ptr<formula::Session> lookupSession(int64_t id) const;

  mutable std::shared_mutex handlesMu_;
  std::unordered_map<int64_t, std::shared_ptr<const compiled>> handles_;

  mutable std::shared_mutex sessionsMu_;
  std::unordered_map<int64_t, std::shared_ptr<formula::Session>> sessions_;

  std::mutex mux_;  // guards nextId_ alone
  int64_t nextId_ = 0;
};

// New returns an empty engine: no programs, no sessions, counter at 0.
std::shared_ptr<Engine> New();

}  // namespace engineapi
