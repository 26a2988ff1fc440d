// The batch evaluator: a compiled program run over one security's whole market data at once,
// giving every statement's series and the plots of its outputs and drawings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/json_writer.h"
#include "formula/compiler/ir/ir.h"
#include "formula/runtime/context.h"
#include "formula/runtime/environment.h"
#include "formula/runtime/plot.h"
#include "model/market/market.h"
#include "model/value/series.h"

namespace runtime {

// errTestSkip: TESTSKIP with a true last value. It stops the statement loop and never reaches
// a caller of ExecuteWithContext.
inline const common::Error errTestSkip{"TDX TESTSKIP requested formula return"};

// ErrNilExpression: an expression of the program left empty.
inline const common::Error ErrNilExpression{"nil expression"};

// Result: the record of one run. Values holds every statement that is not a drawing, shared
// with nothing that outlives the run's own data.
struct Result {
  std::string Dialect;
  std::vector<plot::Plot> Plots;  // in statement order; written as null when there is none
  std::map<std::string, std::shared_ptr<const value::FloatSeries>> Values;
};

// JSON form {"dialect":...,"plots":[...] or null,"values":{name: series}}.
void JsonWrite(common::json::Writer& w, const Result& r);

// ExecuteWithContext runs `program` over `data`. `maxPeriod` bounds every constant period a
// built-in accepts. Failures before the statements (market data, a cancelled context, the
// built-in variable environments) come back unchanged; a statement's failure comes back as
// "<statement name>: <cause>" with the cause kept in the chain. The program and the caller's
// context are not changed; the result holds no reference to `data`.
[[nodiscard]] common::Result<Result> ExecuteWithContext(const ir::Program& program, const market::MarketData& data,
                                                        int64_t maxPeriod, const ExecutionContext& execution);

class CallMemo;

// Scope: what every expression of one run is evaluated against.
struct Scope {
  const Environment& Env;
  int64_t Length = 0;  // bars of the run
  int64_t MaxPeriod = 0;
  std::span<const int64_t> Times;
  const ExecutionContext& Execution;  // with the clock frozen
  // Constant columns of the run's number literals by bit pattern, filled once and shared; none
  // when absent.
  std::unordered_map<uint64_t, std::shared_ptr<const value::FloatSeries>>* Constants = nullptr;
  // The results of calls the run makes more than once (evaluator.cpp); none when absent.
  CallMemo* Calls = nullptr;
};

// Operand: an evaluated node. It either shares a series of the environment (never copied) or
// owns a column, which goes back to the column pool when the operand dies, so a parent's
// temporaries are recycled as soon as it has used them.
class Operand {
 public:
  static Operand Shared(std::shared_ptr<const value::FloatSeries> series);
  static Operand Owned(value::FloatSeries series);

  Operand(Operand&& other) noexcept;
  Operand& operator=(Operand&& other) noexcept;
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;
  ~Operand();

  const value::FloatSeries& operator*() const { return shared_ ? *shared_ : owned_; }
  const value::FloatSeries* operator->() const { return &**this; }
  // Column: the owned column, for writing a node's result in place (Owned operands only).
  value::FloatSeries& Column() { return owned_; }

  // Share hands the series over for storing under a name (no copy of an owned column).
  std::shared_ptr<const value::FloatSeries> Share() &&;
  // Shared: the shared series, or none for an owned column.
  const std::shared_ptr<const value::FloatSeries>& Shared() const { return shared_; }
  // Take gives a series of its own: an owned column moved out, a shared one copied.
  value::FloatSeries Take() &&;

 private:
  Operand() = default;
  std::shared_ptr<const value::FloatSeries> shared_;
  value::FloatSeries owned_;
};

// eval computes one expression over all bars. Errors carry no statement prefix.
[[nodiscard]] common::Result<Operand> eval(const ir::Expr* expr, const Scope& scope);

// evalSeries: eval with the value as a series of its own (the drawings keep such copies).
[[nodiscard]] common::Result<value::FloatSeries> evalSeries(const ir::Expr* expr, const Scope& scope);

// variableEnvironment: the built-in variables that `program` may read over `data`, ZSTJJ only
// `withZstjj`. The market names borrow `data`'s columns. Errors come back unchanged.
[[nodiscard]] common::Result<Environment> variableEnvironment(const ir::Program& program,
                                                              const market::MarketData& data,
                                                              const ExecutionContext& execution, bool withZstjj);

// outputPlot: the plot of an output statement's value, with the options of its modifiers.
plot::Plot outputPlot(const ir::Instruction& instruction, const value::FloatSeries& value,
                      std::span<const int64_t> times, std::string_view defaultPane);

// usesExecutionFields, usesPeriodFields, usesCapabilityFields: a "tdx" program names a member
// of the set (in an expression or a modifier argument).
bool usesExecutionFields(const ir::Program& program);
bool usesPeriodFields(const ir::Program& program);
bool usesCapabilityFields(const ir::Program& program);

}  // namespace runtime
