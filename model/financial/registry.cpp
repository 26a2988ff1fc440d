/*
 * Holds the FINANCE selector registry as a constexpr table of string views, checked at compile
 * time to be strictly ascending by selector. The table is turned once into a vector of
 * SelectorSpec that owns its strings. Selectors builds that vector on the first call and returns
 * the same object afterwards. FindSelector binary-searches the vector and FinanceSelectorRegistry
 * copies it into a map, so the table's order is what makes the search correct.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "model/financial/financial.h"

namespace financial {
namespace {

// Row mirrors SelectorSpec with string_view fields so the table can be constexpr. An empty
// eventType means the selector reads a field rather than counting from an event.
struct Row {
  int64_t selector;
  std::string_view field, unit, status, eventType;
};

// Each row uses these two shared texts, so every status is spelled the same way.
constexpr std::string_view kReal = "real-data-verified";
constexpr std::string_view kMock = "mock-verified";

// Ascending by selector (checked below), so lookups can search it.
constexpr std::array kRows = {
    Row{1, "total-shares", "shares", kReal, ""},
    Row{5, "b-share-count", "shares", kReal, ""},
    Row{6, "h-share-count", "shares", kReal, ""},
    Row{7, "free-float-shares", "shares", kReal, ""},
    Row{8, "shareholder-count", "person", kReal, ""},
    Row{9, "debt-asset-ratio", "percent", kReal, ""},
    Row{10, "total-assets", "currency", kReal, ""},
    Row{11, "current-assets", "currency", kReal, ""},
    Row{12, "fixed-assets", "currency", kReal, ""},
    Row{13, "intangible-assets", "currency", kReal, ""},
    Row{15, "current-liabilities", "currency", kReal, ""},
    Row{16, "non-controlling-interests", "currency", kReal, ""},
    Row{17, "capital-reserve", "currency", kReal, ""},
    Row{18, "capital-reserve-per-share", "currency/share", kMock, ""},
    Row{19, "shareholders-equity-net-assets", "currency", kReal, ""},
    Row{20, "operating-revenue", "currency", kReal, ""},
    Row{21, "operating-cost", "currency", kReal, ""},
    Row{22, "accounts-receivable", "currency", kReal, ""},
    Row{23, "operating-profit", "currency", kReal, ""},
    Row{24, "investment-income", "currency", kReal, ""},
    Row{25, "operating-cash-flow", "currency", kReal, ""},
    Row{27, "inventories", "currency", kReal, ""},
    Row{28, "total-profit", "currency", kReal, ""},
    Row{30, "net-profit", "currency", kReal, ""},
    Row{31, "undistributed-profit", "currency", kReal, ""},
    Row{32, "undistributed-profit-per-share", "currency/share", kMock, ""},
    Row{34, "net-assets-per-share", "currency/share", kMock, ""},
    Row{37, "report-quarter", "quarter", kReal, ""},
    Row{39, "total-market-capitalization", "currency", kMock, ""},
    Row{40, "float-market-capitalization", "currency", kMock, ""},
    Row{46, "free-float-share-count", "shares", kReal, ""},
    Row{48, "stock-connect-eligible", "boolean", kMock, ""},
    Row{49, "corporate-action-today", "boolean", kReal, ""},
    Row{50, "csi-300-member", "boolean", kMock, ""},
    Row{51, "has-convertible-bond", "boolean", kMock, ""},
    Row{52, "margin-trading-eligible", "boolean", kMock, ""},
    Row{53, "dividend-per-unit", "currency/share", kMock, ""},
    Row{54, "net-profit-excluding-non-recurring-items", "currency", kReal, ""},
    Row{55, "research-and-development-expense", "currency", kReal, ""},
    Row{56, "employee-count", "person", kReal, ""},
    Row{57, "cash-and-bank-balances", "currency", kReal, ""},
    Row{58, "contract-liabilities", "currency", kReal, ""},
    Row{59, "other-equity-instruments", "currency", kReal, ""},
    Row{60, "exercise-ratio", "underlying-unit/derivative-unit", kMock, ""},
    Row{61, "exercise-price", "currency/unit", kMock, ""},
    Row{62, "leverage-ratio", "ratio", kMock, ""},
    Row{64, "premium-ratio", "percent", kMock, ""},
    Row{66, "remaining-days", "day", kMock, ""},
    Row{67, "contract-multiplier", "underlying-unit/contract", kMock, ""},
    Row{80, "financial-report-announcement-days", "day", kMock, "financial-report-announcement"},
    Row{85, "earnings-forecast-announcement-days", "day", kMock, "earnings-forecast-announcement"},
    Row{90, "share-repurchase-plan-days", "day", kMock, "share-repurchase-plan"},
    Row{91, "equity-incentive-plan-days", "day", kMock, "equity-incentive-plan"},
    Row{99, "registration-based-ipo", "boolean", kMock, ""},
    Row{102, "ipo-issue-price", "currency/share", kMock, ""},
};

// Pins the row count: adding or removing a row fails to compile until this number changes, and the
// registry tests also expect 55.
static_assert(kRows.size() == 55);
// is_sorted alone allows equal neighbours, and adjacent_find with equal_to rules them out.
// Together they require strictly increasing selectors, which lower_bound in FindSelector and the
// unique map keys rely on.
static_assert(std::ranges::is_sorted(kRows, std::ranges::less{}, &Row::selector) &&
                  std::ranges::adjacent_find(kRows, std::ranges::equal_to{}, &Row::selector) == kRows.end(),
              "registry rows must be strictly ascending by selector");

// Copies each row's views into owned std::string in table order, so the vector keeps the ascending
// order.
std::vector<SelectorSpec> build() {
  std::vector<SelectorSpec> out;
  out.reserve(kRows.size());
  for (const Row& r : kRows) {
    out.push_back(SelectorSpec{r.selector, std::string(r.field), std::string(r.unit), std::string(r.status),
                               std::string(r.eventType)});
  }
  return out;
}

}  // namespace

const std::vector<SelectorSpec>& Selectors() {
  // Function-local static: the language makes its one-time initialisation thread-safe, and it
  // lives until process exit. That lifetime is why callers may keep the returned reference and any
  // pointer into it.
  static const std::vector<SelectorSpec> table = build();
  return table;
}

const SelectorSpec* FindSelector(int64_t selector) {
  const auto& table = Selectors();
  // lower_bound gives the first row whose selector is not less than the key. For 14 it lands on
  // 15, which fails the equality test and yields nullptr. For any key above 102 it returns end.
  auto it = std::ranges::lower_bound(table, selector, std::ranges::less{}, &SelectorSpec::Selector);
  if (it == table.end() || it->Selector != selector) return nullptr;
  // The pointer refers into the static table, so it stays valid for the life of the process.
  return &*it;
}

std::map<int64_t, SelectorSpec> FinanceSelectorRegistry() {
  std::map<int64_t, SelectorSpec> out;
  // Selectors are unique, so emplace never drops a row and the map holds all 55.
  for (const SelectorSpec& s : Selectors()) out.emplace(s.Selector, s);
  return out;
}

}  // namespace financial
