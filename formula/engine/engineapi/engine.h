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

namespace engineapi {

// CompileReply: the program id (0 on failure), the diagnostics as a JSON array (given on
// failure too) and the outcome.
struct CompileReply {
  int64_t ID = 0;
  std::string Diagnostics;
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

  // Session operations (open, push, replace, length, close) join here; sessions share the id
  // counter below.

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

  mutable std::shared_mutex handlesMu_;
  std::unordered_map<int64_t, std::shared_ptr<const compiled>> handles_;

  std::mutex mux_;  // guards nextId_ alone
  int64_t nextId_ = 0;
};

// New returns an empty engine: no programs, no sessions, counter at 0.
std::shared_ptr<Engine> New();

}  // namespace engineapi
