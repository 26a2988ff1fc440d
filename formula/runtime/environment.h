// Built-in variable environments: the market names, calendar and bar-position names, ZSTJJ,
// DAYSTOTODAY, the execution clock fields and the period fields.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/error.h"
#include "formula/functions/catalog/catalog.h"
#include "formula/runtime/context.h"
#include "model/market/market.h"
#include "model/value/series.h"

namespace runtime {

// Environment: a run's variables by name. The market names borrow the market data's own
// columns (which must outlive the environment); everything else is owned by its entry.
using Environment = std::unordered_map<std::string, std::shared_ptr<const value::FloatSeries>>;
// Fields: a table of further variables that a routine builds for the driver to add.
using Fields = std::map<std::string, value::FloatSeries>;

// addFields moves every entry of `fields` into `env`.
void addFields(Environment& env, Fields fields);

// Name sets by which the drivers decide which optional environments a program needs.
using NameSet = std::set<std::string, std::less<>>;
inline const NameSet periodFieldNames(catalog::kPeriodVariables.begin(), catalog::kPeriodVariables.end());
inline const NameSet executionFieldNames(catalog::kExecutionVariables.begin(), catalog::kExecutionVariables.end());
inline const NameSet tradingSessionFieldNames(catalog::kTradingSessionVariables.begin(),
                                              catalog::kTradingSessionVariables.end());
inline const NameSet capabilityFieldNames(catalog::kCapabilityVariables.begin(), catalog::kCapabilityVariables.end());

// The drivers' refusal when FROMOPEN or TOTALFZNUM is named and the context has no sessions.
inline const common::Error ErrTradingSessionsRequired{
    "FROMOPEN and TOTALFZNUM require trading sessions in execution options"};

// marketEnvironment: OPEN/O, HIGH/H, LOW/L, CLOSE/C, VOL/VOLUME/V, AMOUNT and TR for every
// dialect; for a dialect with extended variables ("tdx", named exactly) also AMO, DRAWNULL, the
// calendar and the bar-position names.
Environment marketEnvironment(const market::MarketData& data, std::string_view dialectName);
// The entries borrow the columns, so a temporary would leave them dangling.
Environment marketEnvironment(const market::MarketData&& data, std::string_view dialectName) = delete;

// trueRange: high - low, widened by the previous bar's close when it is present; absent where
// high or low is absent.
value::FloatSeries trueRange(const market::MarketData& data);

// calendarEnvironment: DATE, YEAR, MONTH, WEEKOFYEAR (ISO), WEEKDAY (0 Sunday) and DAY of each
// bar's UTC+8 date, present on every bar.
Fields calendarEnvironment(std::span<const int64_t> timestamps);

// barPositionEnvironment: BARSTATUS, CURRBARSCOUNT, TOTALBARSCOUNT and ISLASTBAR.
Fields barPositionEnvironment(int64_t length);

// zstjj: the day's running average traded price, amount / (volume * volumeUnit), restarted on
// each UTC+8 day. Needs an intraday period and a positive finite volume unit.
[[nodiscard]] common::Result<value::FloatSeries> zstjj(const market::MarketData& data, std::string_view rawPeriod,
                                                      double volumeUnit);

// daysToToday: calendar days (UTC+8) from each bar's date to the date of `now`.
value::FloatSeries daysToToday(std::span<const int64_t> timestamps, const Instant& now);

// TradingMinutes: minutes of all sessions of a day, and those elapsed at a minute of it.
struct TradingMinutes {
  int64_t Total = 0;
  int64_t Elapsed = 0;
};

// tradingMinutes checks each session in order (interval first, then order) and sums them.
[[nodiscard]] common::Result<TradingMinutes> tradingMinutes(std::span<const TradingSession> sessions,
                                                            int64_t currentMinute);

// executionEnvironment: MACHINEDATE, MACHINETIME and MACHINEWEEK from one reading of the
// context's clock in UTC+8, and with trading sessions FROMOPEN and TOTALFZNUM.
[[nodiscard]] common::Result<Fields> executionEnvironment(int64_t length, const ExecutionContext& execution);

// periodEnvironment: PERIOD, and HOUR, MINUTE, TIME and TIME2 of each bar in UTC+8 for an
// intraday period (HOUR and MINUTE 0, TIME and TIME2 absent otherwise).
[[nodiscard]] common::Result<Fields> periodEnvironment(std::span<const int64_t> timestamps,
                                                       std::string_view rawPeriod);

}  // namespace runtime
