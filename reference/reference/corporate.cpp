// Corporate actions and share changes of one security, read from the generation's xrxd.db3.
#include "common/format.h"
#include "common/text.h"
#include "reference/reference/calendar.h"
#include "reference/reference/reference.h"

namespace reference {
namespace {

constexpr std::string_view kActionsFile = "xrxd.db3";
constexpr std::string_view kActionsTable = "xrxd";
constexpr std::string_view kShareTable = "share_change";
// This is the largest YYYYMMDD value, so when To is unset the BETWEEN admits every stored date.
constexpr int64_t kNoUpperBound = 99991231;

// CompactDate gives YYYYMMDD of the instant's calendar date in its own zone.
int64_t CompactDate(const Instant& t) {
  const common::Civil c = t.Wall();
  // For example, a wall date of 2024-03-05 gives 2024*10000 + 3*100 + 5 = 20240305, which compares
  // in date order with the stored exec_date integers.
  return c.Year * 10000 + c.Month * 100 + c.Day;
}

std::string DashedLocalDate(const Instant& t) { return FormatDashedDate(t.Wall().Days); }

// ParseStoredDate turns a stored YYYYMMDD integer into midnight UTC of that date.
common::Result<Instant> ParseStoredDate(int64_t value) {
  // Non-positive values are refused before conversion, so no sign reaches the parser.
  // ParseCompactText then needs exactly eight digits naming a real date, so 2024013 fails. The
  // result is the day number times 86400 seconds.
  if (value <= 0) return common::Fail("date must be positive");
  const std::string digits = std::to_string(value);
  auto day = ParseCompactText(digits);
  if (!day) return common::Fail(common::Sprintf("%q is not a YYYYMMDD date", digits));
  return Instant::Unix(*day * 86400);
}

}  // namespace

// The security and the range are validated before the database is opened, so a bad query never
// touches the file.
common::Result<reference::CorporateActions> FileStore::CorporateActions(const common::Context& ctx,
                                                                        const CorporateActionQuery& query) const {
  const std::string security(common::TrimSpace(query.Security));
  if (security.empty()) return common::Fail(common::Errorf("%w: security is required", ErrBadQuery));
  // The order of the two ends is checked only when both are set; an unset end leaves that side of
  // the range open.
  if (!query.From.IsZero() && !query.To.IsZero() && query.From.After(query.To)) {
    return common::Fail(common::Errorf("%w: from must not be after to", ErrBadQuery));
  }
  // Both bounds are inclusive YYYYMMDD integers, each taken from its instant's own wall date; an
  // unset From becomes 0.
  const int64_t lower = query.From.IsZero() ? 0 : CompactDate(query.From);
  const int64_t upper = query.To.IsZero() ? kNoUpperBound : CompactDate(query.To);

  auto opened = TR_TRY(Open(kActionsFile));
  if (auto table = opened.DB.RequireTable(ctx, kActionsTable); !table) {
    return common::Fail(common::Errorf("read %s: %w", kActionsFile, table.error()));
  }
  auto stmt = opened.DB.Prepare(ctx,
                                "SELECT exec_date, type, stock_div_ratio, cash_div_ratio, allot_ratio, allot_px, \"desc\" "
                                "FROM xrxd WHERE symbol = ? AND exec_date BETWEEN ? AND ? ORDER BY exec_date");
  if (!stmt) return common::Fail(common::Errorf("read %s: %w", kActionsFile, stmt.error()));
  stmt->Bind(1, security);
  stmt->Bind(2, lower);
  stmt->Bind(3, upper);

  reference::CorporateActions out;
  // The budget is created per call and checked for every row, by row count and by text bytes,
  // against the store's limits; exceeding it fails the whole call rather than cutting the list
  // short.
  RowBudget budget(limits_);
  for (bool first = true;; first = false) {
    auto more = stmt->Step();
    if (!more) {
      return common::Fail(common::Errorf(first ? "read %s: %w" : "iterate %s: %w", kActionsFile, more.error()));
    }
    if (!*more) break;
    TR_TRY(budget.Rows(kActionsFile));
    TR_TRY(budget.Bytes(kActionsFile, static_cast<int64_t>(stmt->TextBytes())));
    int64_t date = 0;
    // The lambda lets TR_TRY return any column error from the lambda, so every such error gets the
    // single "read xrxd.db3 row" prefix. date is captured by reference so it can be parsed after
    // the lambda returns.
    auto row = [&]() -> common::Result<CorporateAction> {
      CorporateAction a;
      date = TR_TRY(stmt->RequiredInt(0));
      a.SourceType = TR_TRY(stmt->RequiredInt(1));
      a.StockDividendRatio = TR_TRY(stmt->NullableReal(2));
      a.CashDividendRatio = TR_TRY(stmt->NullableReal(3));
      a.AllotmentRatio = TR_TRY(stmt->NullableReal(4));
      a.AllotmentPriceRaw = TR_TRY(stmt->NullableInt(5));
      a.Description = std::string(common::TrimSpace(stmt->Text(6)));
      // Only source type 1 gets a ratio basis; other types leave RatioBasis at its default.
      if (a.SourceType == 1) a.RatioBasis = "per_10_shares";
      return a;
    }();
    if (!row) return common::Fail(common::Errorf("read %s row: %w", kActionsFile, row.error()));
    auto effective = ParseStoredDate(date);
    if (!effective) {
      return common::Fail(common::Errorf("%s has an invalid exec_date %d: %w", kActionsFile, date, effective.error()));
    }
    row->EffectiveDate = *effective;
    out.Actions.push_back(std::move(*row));
  }
  // No matching rows is still a success, with an empty Actions list.
  out.Security = security;
  out.Generation = std::move(opened.Generation);
  out.SourceFile = kActionsFile;
  return out;
}

common::Result<reference::ShareChange> FileStore::ShareChange(const common::Context& ctx,
                                                              const ShareChangeQuery& query) const {
  const std::string security(common::TrimSpace(query.Security));
  if (security.empty()) return common::Fail(common::Errorf("%w: security is required", ErrBadQuery));
  if (query.AsOf.IsZero()) {
    return common::Fail(common::Errorf(
        "%w: asOf is required; the share structure changes over time and cannot be answered without a date",
        ErrBadQuery));
  }
  auto opened = TR_TRY(Open(kActionsFile));
  auto fail = [](const common::Error& err) { return common::Fail(common::Errorf("read %s: %w", kShareTable, err)); };
  if (auto table = opened.DB.RequireTable(ctx, kShareTable); !table) return fail(table.error());
  // The newest row on or before the date is the share structure in force then: descending
  // exec_date with LIMIT 1 means a single Step is enough.
  auto stmt = opened.DB.Prepare(ctx,
                                "SELECT exec_date, type, float_shares, total_shares FROM share_change "
                                "WHERE symbol = ? AND exec_date <= ? ORDER BY exec_date DESC LIMIT 1");
  if (!stmt) return fail(stmt.error());
  stmt->Bind(1, security);
  // The asOf instant is compared by its own wall date, so a row dated that same day counts.
  stmt->Bind(2, CompactDate(query.AsOf));
  auto found = stmt->Step();
  if (!found) return fail(found.error());
  if (!*found) {
    return common::Fail(common::Errorf("%w: no share structure for %s as of %s", ErrNotFound, security,
                                       DashedLocalDate(query.AsOf)));
  }
  reference::ShareChange out;
  auto date = stmt->RequiredInt(0);
  if (!date) return fail(date.error());
  auto type = stmt->RequiredInt(1);
  if (!type) return fail(type.error());
  auto floatShares = stmt->NullableInt(2);
  if (!floatShares) return fail(floatShares.error());
  auto totalShares = stmt->NullableInt(3);
  if (!totalShares) return fail(totalShares.error());
  auto effective = ParseStoredDate(*date);
  if (!effective) {
    return common::Fail(common::Errorf("%s has an invalid exec_date %d: %w", kShareTable, *date, effective.error()));
  }
  out.Security = security;
  out.Generation = std::move(opened.Generation);
  // The source file is the database file, while errors from this query name the share_change
  // table.
  out.SourceFile = kActionsFile;
  out.AsOf = query.AsOf;
  out.EffectiveDate = *effective;
  out.SourceType = *type;
  out.FloatShares = *floatShares;
  out.TotalShares = *totalShares;
  return out;
}

}  // namespace reference
