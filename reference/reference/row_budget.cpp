/*
 * Defines ErrOverBudget and the counting step behind every RowBudget method. The count grows by n
 * before the check, so a refused call leaves it raised.
 */
#include "reference/reference/row_budget.h"

#include "common/format.h"

namespace reference {

const common::Error ErrOverBudget = common::Error("over the budget of one reference read");

common::Result<void> RowBudget::take(int64_t& used, int64_t limit, int64_t n, std::string_view where,
                                  std::string_view what) {
  used += n;
  if (used <= limit) return {};
  if (where.empty()) return common::Fail(common::Errorf("%w: more than %d %s", ErrOverBudget, limit, what));
  return common::Fail(common::Errorf("%s: %w: more than %d %s", where, ErrOverBudget, limit, what));
}

}  // namespace reference
