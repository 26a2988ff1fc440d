// The built-in catalog: one entry per built-in function with everything the compiler and the
// evaluators need of it, and one object per dialect. The compiler resolves a call to its entry
// once and keeps the entry in the program; the evaluators reach the kernel through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "formula/functions/signature/signature.h"

namespace catalog {

// Form: how the evaluator runs a call of the entry.
enum class Form : uint8_t {
  Series,           // arguments evaluated first, then the whole-series kernel
  Conditional,      // IFC: only the branch that the condition picks is evaluated
  TestSkip,         // TESTSKIP: may stop the run
  DataString,       // the board and index routines that read text arguments
  MarketStatistic,  // BETA and IVOLAT
  // The drawings: a statement of its own each; inside an expression it is not a function.
  DrawStickLine,  // STICKLINE
  DrawIcon,       // DRAWICON
  DrawText,       // DRAWTEXT
  Refused,          // known to a catalog, computed by nothing
};

// IsDrawing: a form whose calls are drawing statements.
constexpr bool IsDrawing(Form form) {
  return form == Form::DrawStickLine || form == Form::DrawIcon || form == Form::DrawText;
}

// CountCheck: how the run time checks a call's argument count.
enum class CountCheck : uint8_t {
  Own,        // "<called name> expects N arguments"
  Main,       // the same text under the name of the entry it stands for
  Unchecked,  // the kernel reads what it needs
  FirstOnly,  // the first argument is read and any further ones ignored; none is a count error
};

// Relation: a compile-time rule between constant arguments of one built-in.
enum class Relation : uint8_t { None, WeightWithinPeriod, RankWithinWindow, FromNotBeforeTo };

// Bound: one argument that the run time reads as a constant integer, with the limits of the
// "tdx" signature: at least Minimum (or anything <= 0 when NonPositiveMeansAll), at most
// Maximum, or the run's period limit when CappedByPeriod.
struct Bound {
  size_t Index = 0;  // from 0
  int64_t Minimum = 0;
  int64_t Maximum = 0;
  bool CappedByPeriod = false;
  bool NonPositiveMeansAll = false;
  bool Labelled = false;  // a failure reads "<called name> period: <failure>"

  int64_t Upper(int64_t maxPeriod) const { return CappedByPeriod ? maxPeriod : Maximum; }
};

inline constexpr size_t kMaxBound = 3;

struct Entry {
  std::string_view Name;
  size_t Position = 0;  // in the catalog's order, which is also the kernel table's
  catalog::Form Form = catalog::Form::Refused;
  CountCheck Count = CountCheck::Own;
  int64_t Arity = 0;              // what the run time checks, the same in every dialect
  std::string_view CountName;     // the name the count text prints
  const Entry* Main = nullptr;    // the entry an alias stands for; the entry itself otherwise
  std::optional<signature::Signature> Tdx;
  std::optional<signature::Signature> Ths;
  std::array<Bound, kMaxBound> Bounds{};
  size_t BoundCount = 0;
  catalog::Relation Relation = catalog::Relation::None;

  std::span<const Bound> BoundArguments() const { return {Bounds.data(), BoundCount}; }
};

// Entries: every built-in, in the catalog's order.
std::span<const Entry> Entries();

// Find gives the entry of an exact upper-case name, whatever the dialect, or nullptr.
const Entry* Find(std::string_view name);

// MarketNames: the market fields that every dialect supplies.
std::span<const std::string_view> MarketNames();

// The further built-in variables of "tdx", by the part of the run that supplies them.
inline constexpr std::array<std::string_view, 6> kCalendarVariables = {"DATE",       "YEAR",    "MONTH",
                                                                       "WEEKOFYEAR", "WEEKDAY", "DAY"};
inline constexpr std::array<std::string_view, 4> kBarPositionVariables = {"BARSTATUS", "CURRBARSCOUNT",
                                                                          "TOTALBARSCOUNT", "ISLASTBAR"};
inline constexpr std::array<std::string_view, 5> kPeriodVariables = {"PERIOD", "TIME", "TIME2", "HOUR", "MINUTE"};
inline constexpr std::array<std::string_view, 5> kExecutionVariables = {"FROMOPEN", "TOTALFZNUM", "MACHINEDATE",
                                                                        "MACHINETIME", "MACHINEWEEK"};
// The execution variables that need the trading sessions.
inline constexpr std::array<std::string_view, 2> kTradingSessionVariables = {"FROMOPEN", "TOTALFZNUM"};
inline constexpr std::array<std::string_view, 6> kCapabilityVariables = {"ADVANCE",  "DECLINE", "ISJYDATE",
                                                                         "VOLINSTK", "QHJSJ",   "HKSHORTVOL"};
// Market aliases and the remaining variables made from the bars and the clock.
inline constexpr std::array<std::string_view, 2> kMarketExtraVariables = {"AMO", "DRAWNULL"};
inline constexpr std::string_view kDaysToTodayVariable = "DAYSTOTODAY";
inline constexpr std::string_view kZstjjVariable = "ZSTJJ";

// DialectKind: the dialects there are.
enum class DialectKind : uint8_t { Tdx, Ths };

// NameRule: a name a dialect knows but refuses, with the diagnostic it gives.
struct NameRule {
  std::string_view Name;
  std::string_view Code;
  std::string_view Message;
};

// Dialect: one formula language: its catalog, its variables and its own refusals.
class Dialect {
 public:
  DialectKind Kind;
  std::string_view Name;
  // Market fields, then (tdx) calendar and further built-in variables: what the compiler
  // accepts as a name.
  std::vector<std::string_view> Variables;
  // Names a parameter may not take.
  std::vector<std::string_view> ReservedParameters;
  // Refusals of names and of calls, before the call's own checks; the refusal of a call after
  // them.
  std::vector<NameRule> NameRules;
  std::vector<NameRule> CallRules;
  std::vector<NameRule> CallRulesAfterChecks;
  // The run builds the calendar, bar-position, execution, period and capability variables.
  bool ExtendedVariables = false;

  // SignatureOf gives what this dialect accepts of `entry`, nullptr when it has no such function.
  const signature::Signature* SignatureOf(const Entry& entry) const {
    const auto& sig = Kind == DialectKind::Tdx ? entry.Tdx : entry.Ths;
    return sig ? &*sig : nullptr;
  }
  // Lookup gives the entry of a name this dialect has, or nullptr.
  const Entry* Lookup(std::string_view name) const {
    const Entry* entry = Find(name);
    return entry != nullptr && SignatureOf(*entry) != nullptr ? entry : nullptr;
  }
  // Signatures: this dialect's entries by name, in byte order of names.
  const signature::Catalog& Signatures() const;

  static const NameRule* FindRule(std::span<const NameRule> rules, std::string_view name);
};

const Dialect& Tdx();
const Dialect& Ths();

// DialectOf gives the dialect named exactly `name`, or nullptr.
const Dialect* DialectOf(std::string_view name);

}  // namespace catalog
