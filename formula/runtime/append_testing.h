// The bar-by-bar differential harness: bars pushed one at a time must give, after every push,
// exactly the bits that the whole-series evaluator gives on the newest bar of the same prefix.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "formula/compiler/compiler/compiler.h"
#include "formula/compiler/shared/parser.h"
#include "formula/runtime/append.h"
#include "formula/runtime/evaluator.h"
#include "model/market/market.h"

namespace runtime::testing {

// CompileChecked parses and compiles `source` under `maxPeriod`; nullopt with the first
// diagnostic's message in `why` when that fails.
inline std::optional<ir::Program> CompileChecked(std::string_view dialect, std::string_view source,
                                                 int64_t maxPeriod, std::string* why = nullptr) {
  shared::ParseResult parsed = shared::Parse(source, dialect);
  if (!parsed.Diagnostics.empty()) {
    if (why != nullptr) *why = parsed.Diagnostics.front().Message;
    return std::nullopt;
  }
  compiler::CompileResult compiled =
      compiler::Compile(parsed.Program, {}, compiler::Limits{512, 10000, 128, maxPeriod});
  if (!compiled.Diagnostics.empty()) {
    if (why != nullptr) *why = compiled.Diagnostics.front().Message;
    return std::nullopt;
  }
  return std::move(compiled.Program);
}

// Rewire: argument `Arg` (from 0) of the call that statement `Statement` consists of becomes the
// variable `Name`. The compiler takes some periods and coefficients only as constants; a rewired
// program reaches the evaluators with those given bar by bar.
struct Rewire {
  std::string_view Statement;
  size_t Arg = 0;
  std::string_view Name;
};

inline void RewireArgument(ir::Program& program, const Rewire& r) {
  for (ir::Instruction& instruction : program.Instructions) {
    if (instruction.Name != r.Statement) continue;
    // The node lives in the program's own store, so it may be changed here.
    auto& call = const_cast<ir::Expr&>(*instruction.Expr);
    ASSERT_EQ(call.Kind, ir::ExprKind::Call) << r.Statement;
    ASSERT_LT(r.Arg, call.Args.size()) << r.Statement;
    ir::Expr& name = program.NewExpr(ir::ExprKind::Name, call.Start, call.End);
    name.Name = program.Intern(r.Name);
    std::vector<const ir::Expr*> args(call.Args.begin(), call.Args.end());
    args[r.Arg] = &name;
    program.SetArgs(call, args);
    return;
  }
  FAIL() << "no statement " << r.Statement;
}

// RandomBars: `count` daily bars. Closes come from a few quarter steps around 10 so that
// windows hold ties and 10 exactly; volumes are small integers, so formulas such as
// C/(V%2=0) make absent bars and (C-10)*(V%3-1) makes both zeros.
inline market::MarketData RandomBars(uint64_t seed, size_t count) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> step(-8, 8);
  std::uniform_int_distribution<int> spread(0, 3);
  std::uniform_int_distribution<int> volume(1, 60);
  std::vector<market::Bar> bars;
  double open = 10;
  for (size_t i = 0; i < count; ++i) {
    const double close = 10 + step(rng) * 0.25;
    const double high = std::max(open, close) + spread(rng) * 0.125;
    const double low = std::min(open, close) - spread(rng) * 0.125;
    const double vol = volume(rng);
    bars.push_back(market::Bar{1700000000 + static_cast<int64_t>(i) * 86400, open, high, low, close, vol,
                               vol * close});
    open = close;
  }
  return market::FromBars(bars);
}

// Slice: bars [from, to) of `data`.
inline market::MarketData Slice(const market::MarketData& data, size_t from, size_t to) {
  auto part = [&](const value::FloatSeries& s) {
    value::FloatSeries out;
    out.Values.assign(s.Values.begin() + static_cast<ptrdiff_t>(from), s.Values.begin() + static_cast<ptrdiff_t>(to));
    out.Valid.assign(s.Valid.begin() + static_cast<ptrdiff_t>(from), s.Valid.begin() + static_cast<ptrdiff_t>(to));
    return out;
  };
  market::MarketData out;
  out.Time.assign(data.Time.begin() + static_cast<ptrdiff_t>(from), data.Time.begin() + static_cast<ptrdiff_t>(to));
  out.Open = part(data.Open);
  out.High = part(data.High);
  out.Low = part(data.Low);
  out.Close = part(data.Close);
  out.Volume = part(data.Volume);
  out.Amount = part(data.Amount);
  return out;
}

// Append adds the bars of `tail` after those of `head`.
inline void Append(market::MarketData& head, const market::MarketData& tail) {
  auto join = [](value::FloatSeries& a, const value::FloatSeries& b) {
    a.Values.insert(a.Values.end(), b.Values.begin(), b.Values.end());
    a.Valid.insert(a.Valid.end(), b.Valid.begin(), b.Valid.end());
  };
  head.Time.insert(head.Time.end(), tail.Time.begin(), tail.Time.end());
  join(head.Open, tail.Open);
  join(head.High, tail.High);
  join(head.Low, tail.Low);
  join(head.Close, tail.Close);
  join(head.Volume, tail.Volume);
  join(head.Amount, tail.Amount);
}

// Without: `data` less bar `skip`.
inline market::MarketData Without(const market::MarketData& data, size_t skip) {
  market::MarketData out = Slice(data, 0, skip);
  Append(out, Slice(data, skip + 1, data.Time.size()));
  return out;
}

inline std::string Bits(const value::FloatSeries& s, size_t i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %.17g (0x%016llx)", s.Valid[i] != 0 ? "valid" : "absent", s.Values[i],
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(s.Values[i])));
  return buf;
}

// SameBar: the append result's values equal, bit for bit with their flags, the batch values
// on bar `at`.
inline ::testing::AssertionResult SameBar(const Result& append, const Result& batch, size_t at) {
  if (append.Values.size() != batch.Values.size()) {
    return ::testing::AssertionFailure() << "statement count " << append.Values.size() << " vs " << batch.Values.size();
  }
  for (const auto& [name, whole] : batch.Values) {
    const auto found = append.Values.find(name);
    if (found == append.Values.end()) return ::testing::AssertionFailure() << "no value for " << name;
    const value::FloatSeries& one = *found->second;
    if (one.Values.size() != 1) return ::testing::AssertionFailure() << name << " has " << one.Values.size() << " bars";
    const bool same = one.Valid[0] == whole->Valid[at] &&
                      std::bit_cast<uint64_t>(one.Values[0]) == std::bit_cast<uint64_t>(whole->Values[at]);
    if (!same) {
      return ::testing::AssertionFailure() << name << ": append " << Bits(one, 0) << ", batch " << Bits(*whole, at);
    }
  }
  if (append.Plots.size() != batch.Plots.size()) return ::testing::AssertionFailure() << "plot count differs";
  return ::testing::AssertionSuccess();
}

// Replay pushes bars [from, data.size()) of `data` into `state` and compares every bar with the
// batch run over bars [0, bar]. The first bar that fails in batch must fail in append too; the
// replay stops there. Gives the bars pushed, or the first difference.
struct Replay {
  ::testing::AssertionResult Outcome = ::testing::AssertionSuccess();
  AppendState State;
  size_t Pushed = 0;
  std::optional<std::string> AppendError;  // the failure that stopped the replay
  std::optional<std::string> BatchError;
};

inline Replay ReplayBars(const ir::Program& program, const market::MarketData& data, int64_t maxPeriod,
                         AppendState state, size_t from = 0) {
  Replay out{::testing::AssertionSuccess(), std::move(state)};
  for (size_t bar = from; bar < data.Time.size(); ++bar) {
    auto pushed = ExecuteAppendPoint(&program, Slice(data, bar, bar + 1), maxPeriod, {}, &out.State);
    auto batch = ExecuteWithContext(program, Slice(data, 0, bar + 1), maxPeriod, {});
    if (!batch || !pushed) {
      if (!pushed) out.AppendError = pushed.error().Message();
      if (!batch) out.BatchError = batch.error().Message();
      if (pushed.has_value() != batch.has_value()) {
        out.Outcome = ::testing::AssertionFailure()
                      << "bar " << bar << ": append " << out.AppendError.value_or("succeeded") << ", batch "
                      << out.BatchError.value_or("succeeded");
      }
      return out;
    }
    ::testing::AssertionResult same = SameBar(pushed->Result, *batch, bar);
    if (!same) {
      out.Outcome = ::testing::AssertionFailure() << "bar " << bar << ": " << same.message();
      return out;
    }
    out.State = std::move(pushed->Next);
    out.Pushed = bar + 1 - from;
  }
  return out;
}

}  // namespace runtime::testing
