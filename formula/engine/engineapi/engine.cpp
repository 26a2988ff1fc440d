/*
 * Implements the program half of Engine: Compile turns source into a stored program under an id
 * from the shared counter, Execute looks a program up by id and runs it over decoded market data
 * and options, Free drops the table entry, and FunctionCatalog answers without touching engine
 * state. handles_ is read under a shared lock and written under a unique lock, while nextId_ has
 * its own mutex, so an id is taken outside the table lock. Lookups return a shared_ptr copy, so a
 * program freed during a run stays alive for the caller that already holds it.
 */
#include "formula/engine/engineapi/engine.h"

#include <utility>
#include <vector>

#include "formula/engine/formula/catalog.h"

namespace engineapi {

namespace {

// compileFailureCode: a dialect that is not offered is CodeUnsupported, whatever else failed.
int compileFailureCode(const formula::CompileOutput& out) {
  return out.DialectOffered ? CodeCompile : CodeUnsupported;
}

// summarize: "CODE: message" of each error diagnostic, joined by "; ".
std::string summarize(const std::vector<diagnostic::Diagnostic>& diags) {
  std::string out;
  for (const diagnostic::Diagnostic& d : diags) {
    if (d.Severity != diagnostic::kSeverityError) continue;
    if (!out.empty()) out += "; ";
    out += d.Code + ": " + d.Message;
  }
  // With no error-severity diagnostic (none at all, or warnings only) a fixed text is used, so a
  // failed compile never carries an empty message.
  return out.empty() ? "compilation failed" : out;
}

std::string encodeDiagnostics(const std::vector<diagnostic::Diagnostic>& diags) {
  if (diags.empty()) return "[]";
  auto text = common::json::Encode(diags);
  // An encoding failure falls back to an empty array instead of failing the reply.
  return text ? std::move(*text) : "[]";
}

}  // namespace

int64_t Engine::nextId() {
  std::lock_guard lock(mux_);
  return ++nextId_;
}

std::shared_ptr<const Engine::compiled> Engine::lookupHandle(int64_t id) const {
  std::shared_lock lock(handlesMu_);
  auto it = handles_.find(id);
  return it == handles_.end() ? nullptr : it->second;
}

CompileReply Engine::Compile(std::string_view dialect, std::string_view source) {
  // Checked before the compiler runs, so this reply has an empty diagnostics array; a source of
  // blanks has length above 0 and still goes to the compiler.
  if (source.empty()) return CompileReply{0, "[]", Failure{CodeUsage, "source is empty"}};
  formula::CompileOutput out = formula::Compile(source, formula::CompileOptions{.Dialect = std::string(dialect)});
  std::string diagnostics = encodeDiagnostics(out.Diagnostics);
  if (!out.Program) {
    return CompileReply{0, std::move(diagnostics), Failure{compileFailureCode(out), summarize(out.Diagnostics)}};
  }
  auto entry = std::make_shared<const compiled>(compiled{std::string(dialect), std::string(source), std::move(out.Program)});
  // The id is drawn only after a program exists, so a failed compile uses up no id.
  const int64_t id = nextId();
  {
    std::unique_lock lock(handlesMu_);
    handles_.emplace(id, std::move(entry));
  }
  return CompileReply{id, std::move(diagnostics), Failure{}};
}

TextReply Engine::Execute(int64_t id, std::string_view marketData, std::string_view options, size_t padding,
                          TextForm form) {
  std::shared_ptr<const compiled> entry = lookupHandle(id);
  if (!entry) return TextReply{{}, Failure{CodeUsage, "unknown handle"}};
  auto data = decodeMarketData(marketData, padding);
  if (!data) return TextReply{{}, argumentFailure(data.error())};
  auto execution = parseExecuteOptions(options);
  if (!execution) return TextReply{{}, argumentFailure(execution.error())};

  auto result = entry->program->ExecuteContext(common::Context::Background(), *data, *execution);
  if (!result) return TextReply{{}, Failure{CodeExecute, result.error().Message()}};
  return marshal(*result, form);
}

void Engine::Free(int64_t id) {
  std::unique_lock lock(handlesMu_);
  handles_.erase(id);
}

TextReply Engine::FunctionCatalog(std::string_view dialect) {
  auto rows = formula::FunctionCatalog(dialect);
  if (!rows) return TextReply{{}, Failure{CodeUnsupported, rows.error().Message()}};
  return marshal(*rows);
}

std::shared_ptr<Engine> New() { return std::make_shared<Engine>(); }

}  // namespace engineapi
