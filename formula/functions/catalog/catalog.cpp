/*
 * Builds, once and on first use, the table of built-in functions from the BUILTIN lines of
 * builtins.inc, along with the two dialects. Each row becomes an Entry carrying its tdx and ths
 * signatures, the argument bounds read from the tdx integer rules, and a relation chosen by name;
 * the same signatures go into a per-dialect signature catalog. A second pass indexes entries by
 * name and a third resolves aliases, so an alias may name any entry. A fault in the table, such as
 * a duplicate name, prints to stderr and aborts. Find, Entries and Dialect::Signatures all read
 * this one shared table.
 */
#include "formula/functions/catalog/catalog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <unordered_map>

#include "formula/functions/signature/catalog_builder.h"
#include "model/financial/financial.h"

namespace catalog {
namespace {

using signature::Int;
using signature::Real;

// The FINANCE argument accepts exactly the registry's selectors, ascending.
std::vector<int64_t> financeSelectorValues() {
  const auto registry = financial::FinanceSelectorRegistry();
  std::vector<int64_t> out;
  out.reserve(registry.size());
  // Only the keys are kept; the registry rows are not read here.
  for (const auto& [selector, row] : registry) out.push_back(selector);
  return out;  // the map iterates in ascending key order
}

// DRAWICON's icon numbers, 1 to 51.
std::vector<int64_t> iconTypes() {
  std::vector<int64_t> out;
  for (int64_t i = 1; i <= 51; ++i) out.push_back(i);
  return out;
}

// BoundSpec: one argument of a row's bound column.
struct BoundSpec {
  // Implicit, so a bare number in BOUND(...) becomes an unlabelled spec; only LABELLED(n) sets the
  // flag.
  BoundSpec(int64_t number, bool labelled = false) : Number(number), Labelled(labelled) {}  // rows write bare numbers
  int64_t Number;
  bool Labelled;
};

// Row: one line of builtins.inc as written.
struct Row {
  std::string_view Name;
  catalog::Form Form;
  CountCheck Count;
  std::vector<BoundSpec> Bound;
  std::optional<signature::Row> Tdx;
  std::optional<signature::Row> Ths;
};

std::vector<Row> rows() {
  using enum catalog::Form;
  using enum CountCheck;
// Each BUILTIN line expands to one Row initializer and a comma; #NAME makes the name a string
// literal, and the kernel and any further columns are dropped, since this table needs only name,
// form, count, bounds and the two signatures.
#define SIG(...) std::optional<signature::Row>(signature::Row{__VA_ARGS__})
#define NONE std::nullopt
#define BOUND(...) std::vector<BoundSpec>{__VA_ARGS__}
#define LABELLED(n) BoundSpec(n, true)
#define BUILTIN(NAME, FORM, KERNEL, COUNT, BOUNDS, TDX, THS, ...) Row{#NAME, FORM, COUNT, BOUNDS, TDX, THS},
  return {
#include "formula/functions/catalog/builtins.inc"
  };
#undef BUILTIN
#undef LABELLED
#undef BOUND
#undef NONE
#undef SIG
}

// relationOf: the built-ins whose constant arguments are checked against each other.
catalog::Relation relationOf(std::string_view name) {
  // Names not listed here get Relation::None.
  if (name == "SMA") return Relation::WeightWithinPeriod;
  if (name == "FINDHIGH" || name == "FINDHIGHBARS" || name == "FINDLOW" || name == "FINDLOWBARS") {
    return Relation::RankWithinWindow;
  }
  if (name == "HHVLLV") return Relation::FromNotBeforeTo;
  return Relation::None;
}

// Prints with %.*s and explicit sizes because a string_view need not end in a null.
[[noreturn]] void tableFault(std::string_view what, std::string_view name) {
  // The table is fixed at build time; a fault in it is a programming error, not an input fault.
  std::fprintf(stderr, "built-in catalog: %.*s %.*s\n", static_cast<int>(name.size()), name.data(),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

// boundOf: the run-time limits of argument `number`, as the "tdx" signature constrains it. A
// rule with a list of allowed values is bounded by the largest, unless the period limit is
// lifted altogether.
Bound boundOf(const Entry& entry, BoundSpec spec) {
  // spec.Number counts from 1 and rule indices from 0: BOUND(2) looks for the rule with Index 1
  // and yields Index 1.
  const int64_t number = spec.Number;
  // Only the tdx signature is consulted; an entry without one aborts below.
  const signature::Signature* sig = entry.Tdx ? &*entry.Tdx : nullptr;
  const signature::IntegerArgument* rule = nullptr;
  if (sig != nullptr) {
    for (const auto& r : sig->IntegerArgs) {
      // There is no break, so if two rules name the same index, the last one wins.
      if (r.Index == number - 1) rule = &r;
    }
  }
  if (rule == nullptr) tableFault("binds an argument without an integer rule", entry.Name);
  Bound out;
  out.Index = static_cast<size_t>(number - 1);
  out.Minimum = rule->Minimum;
  out.NonPositiveMeansAll = rule->NonPositiveMeansAll;
  out.Labelled = spec.Labelled;
  // The maximum is an explicit rule maximum when the period limit is lifted (int64 max if none).
  // Otherwise it is the largest allowed value, so allowed {5, 10, 20} gives 20. Otherwise it is
  // the run's period limit, through Bound::Upper.
  if (rule->IgnoreMaxPeriod) {
    out.Maximum = rule->Maximum.value_or(std::numeric_limits<int64_t>::max());
  } else if (!rule->Allowed.empty()) {
    out.Maximum = *std::ranges::max_element(rule->Allowed);
  } else {
    out.CappedByPeriod = true;
  }
  return out;
}

struct Built {
  std::vector<Entry> entries;
  std::unordered_map<std::string_view, const Entry*> byName;
  signature::Catalog tdx;
  signature::Catalog ths;
};

const Built& built() {
  static const Built table = [] {
    Built out;
    const std::vector<Row> source = rows();
    // The pointers stored in byName and in each Main are taken only after this loop, once entries
    // no longer grows.
    out.entries.reserve(source.size());
    for (const Row& row : source) {
      Entry& e = out.entries.emplace_back();
      e.Name = row.Name;
      // Position is the entry's index, which the header ties to the kernel table's order.
      e.Position = out.entries.size() - 1;
      e.Form = row.Form;
      e.Count = row.Count;
      if (row.Tdx) {
        // Signature rows are written without a name; the row's name is copied in before the
        // signature is built and inserted.
        signature::Row named = *row.Tdx;
        named.Name = row.Name;
        e.Tdx = signature::FromRow(named);
        signature::Insert(out.tdx, named);
      }
      if (row.Ths) {
        signature::Row named = *row.Ths;
        named.Name = row.Name;
        e.Ths = signature::FromRow(named);
        signature::Insert(out.ths, named);
      }
      // Both dialects must agree on the arity the run time checks; a function in neither gets 0.
      if (e.Tdx && e.Ths && e.Tdx->Arity != e.Ths->Arity) tableFault("has two arities", e.Name);
      e.Arity = e.Tdx ? e.Tdx->Arity : e.Ths ? e.Ths->Arity : 0;
      // Bounds has kMaxBound (3) fixed slots, so a fourth bound aborts here.
      if (row.Bound.size() > kMaxBound) tableFault("binds too many arguments", e.Name);
      // Runs after e.Tdx is set, since boundOf reads it.
      for (const BoundSpec& spec : row.Bound) e.Bounds[e.BoundCount++] = boundOf(e, spec);
      e.Relation = relationOf(e.Name);
    }
    for (Entry& e : out.entries) {
      // Each name may appear once; emplace returns false on a duplicate.
      if (!out.byName.emplace(e.Name, &e).second) tableFault("is listed twice", e.Name);
    }
    // Aliases are resolved only after byName is complete, so an alias may name an entry listed
    // after it.
    for (Entry& e : out.entries) {
      e.Main = &e;
      // Only the tdx signature declares aliases; ths-only entries are their own Main.
      const std::string& alias = e.Tdx ? e.Tdx->AliasOf : std::string();
      if (!alias.empty()) {
        const auto found = out.byName.find(alias);
        if (found == out.byName.end()) tableFault("stands for an unknown name", e.Name);
        e.Main = found->second;
      }
      // With CountCheck::Main, the count text uses the target's name, so a call through an alias
      // reads as a call of its main entry.
      e.CountName = e.Count == CountCheck::Main ? e.Main->Name : e.Name;
    }
    return out;
  }();
  return table;
}

// Shared by both dialects as variables and reserved parameters, and returned by MarketNames().
const std::vector<std::string_view> kMarketNames = {
    "OPEN", "O", "HIGH", "H", "LOW", "L", "CLOSE", "C", "VOL", "VOLUME", "V", "AMOUNT", "TR",
};

std::vector<std::string_view> joined(std::initializer_list<std::vector<std::string_view>> parts) {
  std::vector<std::string_view> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Dialect makeTdx() {
  Dialect d{.Kind = DialectKind::Tdx, .Name = "tdx"};
  const auto list = [](const auto& names) { return std::vector<std::string_view>(names.begin(), names.end()); };
  // HQCRBK and LFS are known so that they get their own refusal rather than an unknown-variable
  // one.
  d.Variables = joined({kMarketNames, list(kCalendarVariables), {kDaysToTodayVariable}, list(kPeriodVariables),
                        list(kBarPositionVariables), list(kMarketExtraVariables), list(kExecutionVariables),
                        {"HQCRBK"}, list(kCapabilityVariables), {kZstjjVariable, "LFS"}});
  // A parameter may not hide a market field, a calendar field other than WEEKOFYEAR, a period,
  // bar-position or execution field, or HQCRBK.
  d.ReservedParameters = joined({kMarketNames,
                                 {"DAY", "DATE", "YEAR", "MONTH", "WEEKDAY"},
                                 list(kPeriodVariables),
                                 list(kBarPositionVariables),
                                 {"HQCRBK"},
                                 list(kExecutionVariables)});
  d.NameRules = {
      {"HQCRBK", "TDX_CLIENT_RENDER_ONLY",
       "HQCRBK is limited to the native TDX quote-area background and is unavailable in the HTTP formula engine"},
      {"LFS", "TDX_SEMANTIC_CONFLICT",
       "LFS is named as a locking factor but the official text supplies no formula or input contract"},
  };
  // NameRule keeps string_views, so the composed messages live in function statics that outlast
  // the dialect; a local string would leave the views dangling.
  constexpr std::string_view kUndecided = " contract is not decisive in the available official text";
  static const std::string horcalc = std::string("HORCALC") + std::string(kUndecided);
  static const std::string insort = std::string("INSORT") + std::string(kUndecided);
  static const std::string refv = std::string("REFV") + std::string(kUndecided);
  static const std::string stddev = std::string("STDDEV") + std::string(kUndecided);
  // These refusals apply before a call's own checks; CallRulesAfterChecks apply after them.
  d.CallRules = {
      {"HORCALC", "TDX_SEMANTIC_CONFLICT", horcalc},
      {"INSORT", "TDX_SEMANTIC_CONFLICT", insort},
      {"REFV", "TDX_SEMANTIC_CONFLICT", refv},
      {"STDDEV", "TDX_SEMANTIC_CONFLICT", stddev},
  };
  d.CallRulesAfterChecks = {
      {"BETAEX", "TDX_SEMANTIC_CONFLICT",
       "official documentation names BETAEX as correlation amplification but does not define denominator, "
       "direction, or zero-variance behavior"},
  };
  d.ExtendedVariables = true;
  return d;
}

Dialect makeThs() {
  Dialect d{.Kind = DialectKind::Ths, .Name = "ths"};
  // ths knows only the market fields, has no refusal rules and leaves ExtendedVariables false.
  d.Variables = kMarketNames;
  d.ReservedParameters = kMarketNames;
  return d;
}

}  // namespace

std::span<const Entry> Entries() { return built().entries; }

std::span<const std::string_view> MarketNames() { return kMarketNames; }

// An exact, case-sensitive lookup in the shared map; it finds an entry of either dialect.
const Entry* Find(std::string_view name) {
  const auto& byName = built().byName;
  const auto found = byName.find(name);
  return found == byName.end() ? nullptr : found->second;
}

const signature::Catalog& Dialect::Signatures() const {
  // Every kind other than Tdx gets the ths catalog.
  return Kind == DialectKind::Tdx ? built().tdx : built().ths;
}

const NameRule* Dialect::FindRule(std::span<const NameRule> rules, std::string_view name) {
  // A linear scan in which the first rule with the exact name wins.
  for (const NameRule& rule : rules) {
    if (rule.Name == name) return &rule;
  }
  return nullptr;
}

const Dialect& Tdx() {
  // Built once on first call; DialectOf hands out pointers to these statics.
  static const Dialect d = makeTdx();
  return d;
}

const Dialect& Ths() {
  static const Dialect d = makeThs();
  return d;
}

const Dialect* DialectOf(std::string_view name) {
  // Only the exact names "tdx" and "ths" match; anything else, including another case, yields
  // nullptr.
  if (name == Tdx().Name) return &Tdx();
  if (name == Ths().Name) return &Ths();
  return nullptr;
}

}  // namespace catalog
