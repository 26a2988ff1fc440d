/*
 * Cuts a formula result back to its first bars, takes its newest bar as a one-bar result, and
 * extends a result by the one-bar result of a new bar. Every whole-result operation walks the same
 * parts in the same order: the named value series first, then each plot's main series, its times
 * and the optional series listed in kOptionalSeries. mapResult builds fresh copies for the prefix
 * and suffix operations. appendPointwiseResult copies the history with ownedResult and then
 * appends in place through appendPointwiseInto, which runs checkAppend in full before it writes
 * anything. Value series are held as shared pointers to const and are written only through
 * mutableSeries, on results built here.
 */
#include "formula/engine/formula/merge.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/format.h"

namespace formula {

namespace {

using value::FloatSeries;

// The optional bar-aligned series of a plot, by the labels that messages name them by.
struct optionalSeries {
  // The word that failure messages put after the plot ID, as in "pointwise plot D width structure
  // changed".
  std::string_view label;
  // A pointer to member, so one loop can read or write any optional series of a plot as p.*member.
  std::optional<FloatSeries> plot::Plot::*member;
};
// Every merge, cut, copy and check loop in this file goes through this table, so an optional
// series of plot::Plot that is not listed here is carried by none of them.
constexpr std::array<optionalSeries, 5> kOptionalSeries = {{{"condition", &plot::Plot::Condition},
                                                           {"baseSeries", &plot::Plot::BaseSeries},
                                                           {"width", &plot::Plot::Width},
                                                           {"empty", &plot::Plot::Empty},
                                                           {"iconType", &plot::Plot::IconType}}};

// These are exactly the fields that mapResult and ownedResult copy unchanged. A tail plot that
// differs in any of them, such as its Text or its Style colour, is refused as a structure change
// and is not merged.
bool sameIdentity(const plot::Plot& a, const plot::Plot& b) {
  return a.ID == b.ID && a.Name == b.Name && a.Kind == b.Kind && a.Pane == b.Pane && a.Text == b.Text &&
         a.Style == b.Style;
}

// The history's flags must line up with its values, and the tail must hold exactly one value and
// one flag. A tail of {1, 2} or {} fails, while an empty history passes.
common::Result<void> checkTail(const FloatSeries& history, const FloatSeries& tail) {
  if (history.Valid.size() != history.Values.size() || tail.Values.size() != 1 || tail.Valid.size() != 1) {
    return common::Fail("expected one tail value");
  }
  return {};
}

// Precondition: checkTail passed, so index 0 exists in both tail vectors. The flag is copied as it
// comes, so an invalid tail point stays invalid.
void appendPoint(FloatSeries& history, const FloatSeries& tail) {
  history.Values.push_back(tail.Values[0]);
  history.Valid.push_back(tail.Valid[0]);
}

// A zero or negative capacity reserves nothing, so callers may pass the default capacity of 0.
void reserve(FloatSeries& s, int64_t capacity) {
  if (capacity <= 0) return;
  s.Values.reserve(static_cast<size_t>(capacity));
  s.Valid.reserve(static_cast<size_t>(capacity));
}

// ownSeries: a series object of the result's own, made without const, so the result's holder may
// grow it in place (see mutableSeries).
std::shared_ptr<const FloatSeries> ownSeries(FloatSeries s) { return std::make_shared<FloatSeries>(std::move(s)); }

// mutableSeries: a value series of an owned result. Such a series was made by ownSeries as a
// non-const object and is shared with nobody, so writing through it is sound.
FloatSeries& mutableSeries(const std::shared_ptr<const FloatSeries>& s) { return const_cast<FloatSeries&>(*s); }

// checkAppend: every test of appendPointwiseResult, in its order, before anything changes.
common::Result<void> checkAppend(const Result& history, const Result& tail) {
  // The tests run cheapest first, and the first failure decides the message, which the tests
  // compare word for word.
  if (history.Dialect != tail.Dialect) return common::Fail("pointwise result dialect mismatch");
  // Equal counts together with the name lookup below require exactly the same value names. A tail
  // with an extra name fails here; a tail whose name was renamed passes here and fails at the
  // lookup.
  if (history.Values.size() != tail.Values.size() || history.Plots.size() != tail.Plots.size()) {
    return common::Fail("pointwise result structure changed");
  }
  for (const auto& [name, series] : history.Values) {
    const auto found = tail.Values.find(name);
    if (found == tail.Values.end()) return common::Fail(common::Errorf("pointwise result lost value %s", name));
    if (auto ok = checkTail(*series, *found->second); !ok) {
      return common::Fail(common::Errorf("pointwise value %s: %w", name, ok.error()));
    }
  }
  // Plots are matched by position, not by ID, so a reordered plot fails the identity check and the
  // message gives the index, e.g. "pointwise plot 1 structure changed".
  for (size_t i = 0; i < history.Plots.size(); ++i) {
    const plot::Plot& h = history.Plots[i];
    const plot::Plot& t = tail.Plots[i];
    if (!sameIdentity(h, t)) return common::Fail(common::Errorf("pointwise plot %d structure changed", i));
    if (auto ok = checkTail(h.Series, t.Series); !ok) {
      return common::Fail(common::Errorf("pointwise plot %s: %w", h.ID, ok.error()));
    }
    for (const optionalSeries& o : kOptionalSeries) {
      const std::optional<FloatSeries>& hs = h.*o.member;
      const std::optional<FloatSeries>& ts = t.*o.member;
      // A series present on one side only is a structure change. For example, a tail whose plot D
      // has no width gives "pointwise plot D width structure changed".
      if (hs.has_value() != ts.has_value()) {
        return common::Fail(common::Errorf("pointwise plot %s %s structure changed", h.ID, o.label));
      }
      if (!hs) continue;
      if (auto ok = checkTail(*hs, *ts); !ok) {
        return common::Fail(common::Errorf("pointwise plot %s %s: %w", h.ID, o.label, ok.error()));
      }
    }
  }
  return {};
}

}  // namespace

// Values and flags must be non-empty and of equal length. Values {1, 2} with flags {1} fail, so
// the last value is never paired with an unrelated flag.
common::Result<FloatSeries> lastSeriesPoint(const FloatSeries& series) {
  if (series.Values.empty() || series.Valid.size() != series.Values.size()) {
    return common::Fail("series has no final point");
  }
  FloatSeries out;
  out.Values.push_back(series.Values.back());
  out.Valid.push_back(series.Valid.back());
  return out;
}

// n may equal the length, which gives a full copy, or be 0, which gives an empty series. Length 2
// with n 3 fails as "series length 2 cannot provide prefix 3".
common::Result<FloatSeries> seriesPrefix(const FloatSeries& series, int64_t n) {
  if (series.Valid.size() != series.Values.size() || n < 0 || series.Len() < n) {
    return common::Fail(common::Errorf("series length %d cannot provide prefix %d", series.Len(), n));
  }
  FloatSeries out;
  out.Values.assign(series.Values.begin(), series.Values.begin() + n);
  out.Valid.assign(series.Valid.begin(), series.Valid.begin() + n);
  return out;
}

// Builds a new series and leaves history unwritten. History {1} with a tail value of 0 and flag 0
// gives values {1, 0} and flags {1, 0}.
common::Result<FloatSeries> appendSingleSeries(const FloatSeries& history, const FloatSeries& tail) {
  TR_TRY(checkTail(history, tail));
  FloatSeries out;
  reserve(out, history.Len() + 1);
  out.Values = history.Values;
  out.Valid = history.Valid;
  appendPoint(out, tail);
  return out;
}

namespace {

// mapResult: `result` with every value and plot series passed through `op` and every plot's
// times through `times`; failures are named "<word> value %s: %w", "<word> plot %s: %w" and
// "<word> plot %s %s: %w". Values go before plots.
template <class SeriesOp, class TimesOp>
common::Result<Result> mapResult(const Result& result, std::string_view word, SeriesOp op, TimesOp times) {
  Result out;
  out.Dialect = result.Dialect;
  for (const auto& [name, series] : result.Values) {
    auto mapped = op(*series);
    if (!mapped) return common::Fail(common::Errorf("%s value %s: %w", word, name, mapped.error()));
    // ownSeries makes each value series a non-const object, so a result from resultPrefix may
    // later be grown in place.
    out.Values.emplace(name, ownSeries(std::move(*mapped)));
  }
  out.Plots.reserve(result.Plots.size());
  for (const plot::Plot& p : result.Plots) {
    // Only the identity fields are copied by name. Time, Series and the optional series are filled
    // from the mapped parts below, and an optional series that is absent stays absent.
    plot::Plot mapped{.ID = p.ID, .Name = p.Name, .Kind = p.Kind, .Pane = p.Pane, .Text = p.Text, .Style = p.Style};
    // The times callback's error is passed on without the word prefix, so each callback writes its
    // full message itself.
    mapped.Time = TR_TRY(times(p));
    auto series = op(p.Series);
    if (!series) return common::Fail(common::Errorf("%s plot %s: %w", word, p.ID, series.error()));
    mapped.Series = std::move(*series);
    for (const optionalSeries& o : kOptionalSeries) {
      if (!(p.*o.member)) continue;
      auto part = op(*(p.*o.member));
      if (!part) return common::Fail(common::Errorf("%s plot %s %s: %w", word, p.ID, o.label, part.error()));
      mapped.*o.member = std::move(*part);
    }
    out.Plots.push_back(std::move(mapped));
  }
  return out;
}

}  // namespace

common::Result<Result> lastResultPoint(const Result* result) {
  if (result == nullptr) return common::Fail("suffix result is nil");
  // Each series keeps only its last point and each plot only its last time. A result of any length
  // thus becomes a one-bar result that appendPointwiseInto accepts as a tail.
  return mapResult(*result, "suffix", lastSeriesPoint, [](const plot::Plot& p) -> common::Result<std::vector<int64_t>> {
    if (p.Time.empty()) return common::Fail(common::Errorf("suffix plot %s has no time", p.ID));
    return std::vector<int64_t>{p.Time.back()};
  });
}

common::Result<Result> resultPrefix(const Result* result, int64_t n, int64_t capacity) {
  // A null result and a negative n share one message, which shows n; a null result with n 0 reads
  // "invalid result prefix length 0".
  if (result == nullptr || n < 0) return common::Fail(common::Errorf("invalid result prefix length %d", n));
  // room is at least n, so the times vector never reserves less than it will hold. n 2 with
  // capacity 0 reserves 2; n 2 with capacity 10 reserves 10.
  const auto room = static_cast<size_t>(std::max(n, capacity));
  const auto prefix = [&](const FloatSeries& s) -> common::Result<FloatSeries> {
    FloatSeries out = TR_TRY(seriesPrefix(s, n));
    reserve(out, capacity);
    return out;
  };
  return mapResult(*result, "result", prefix, [&](const plot::Plot& p) -> common::Result<std::vector<int64_t>> {
    // n is non-negative here, so the int64_t comparison is exact. A plot with fewer times than n
    // fails instead of being copied past its end.
    if (static_cast<int64_t>(p.Time.size()) < n) {
      return common::Fail(common::Errorf("result plot %s has %d times, need %d", p.ID, p.Time.size(), n));
    }
    std::vector<int64_t> times;
    times.reserve(room);
    times.assign(p.Time.begin(), p.Time.begin() + n);
    return times;
  });
}

Result ownedResult(const Result& result, int64_t capacity) {
  Result out;
  out.Dialect = result.Dialect;
  auto copy = [&](const FloatSeries& s) {
    FloatSeries c;
    // The reservation takes the larger of capacity and the current length, so a capacity below the
    // length never shrinks the room. Two bars with capacity 3 reserve 3.
    reserve(c, std::max(capacity, s.Len()));
    c.Values = s.Values;
    c.Valid = s.Valid;
    return c;
  };
  for (const auto& [name, series] : result.Values) out.Values.emplace(name, ownSeries(copy(*series)));
  out.Plots.reserve(result.Plots.size());
  for (const plot::Plot& p : result.Plots) {
    plot::Plot c{.ID = p.ID, .Name = p.Name, .Kind = p.Kind, .Pane = p.Pane, .Text = p.Text, .Style = p.Style};
    // capacity is clamped at 0 before the size_t conversion, so a negative capacity cannot become
    // a huge reservation.
    c.Time.reserve(std::max(static_cast<size_t>(std::max<int64_t>(capacity, 0)), p.Time.size()));
    c.Time = p.Time;
    c.Series = copy(p.Series);
    for (const optionalSeries& o : kOptionalSeries) {
      if (p.*o.member) c.*o.member = copy(*(p.*o.member));
    }
    out.Plots.push_back(std::move(c));
  }
  return out;
}

common::Result<void> appendPointwiseInto(Result& history, const Result& tail) {
  // All checks run before the first write. The loops below rely on them for at(name) finding every
  // value and for index 0 existing in each tail series.
  TR_TRY(checkAppend(history, tail));
  for (auto& [name, series] : history.Values) appendPoint(mutableSeries(series), *tail.Values.at(name));
  for (size_t i = 0; i < history.Plots.size(); ++i) {
    plot::Plot& h = history.Plots[i];
    const plot::Plot& t = tail.Plots[i];
    appendPoint(h.Series, t.Series);
    // The tail's times are appended whole, with no check on their count or order.
    h.Time.insert(h.Time.end(), t.Time.begin(), t.Time.end());
    for (const optionalSeries& o : kOptionalSeries) {
      // checkAppend has made sure the tail holds this series exactly when the history does.
      if (h.*o.member) appendPoint(*(h.*o.member), *(t.*o.member));
    }
  }
  return {};
}

common::Result<Result> appendPointwiseResult(const Result* history, const Result* tail) {
  // A null history or a null tail is reported with the dialect mismatch text.
  if (history == nullptr || tail == nullptr) return common::Fail("pointwise result dialect mismatch");
  TR_TRY(checkAppend(*history, *tail));
  int64_t bars = 0;
  // bars comes from the first value and the first plot only, taking the larger. A two-bar history
  // gives a capacity of 3, which is room for the appended bar.
  if (!history->Values.empty()) bars = history->Values.begin()->second->Len();
  if (!history->Plots.empty()) bars = std::max(bars, history->Plots.front().Series.Len());
  // The inputs are never written. appendPointwiseInto repeats checkAppend on the copy.
  Result out = ownedResult(*history, bars + 1);
  TR_TRY(appendPointwiseInto(out, *tail));
  return out;
}

void truncateResult(Result& history, int64_t n) {
  // Each part is cut to the smaller of n and its own length, so a part already shorter than n is
  // left as it is.
  const auto size = static_cast<size_t>(n);
  auto cut = [size](FloatSeries& s) {
    s.Values.resize(std::min(size, s.Values.size()));
    s.Valid.resize(std::min(size, s.Valid.size()));
  };
  // Value series are written through mutableSeries, so history must be an owned result.
  for (auto& [name, series] : history.Values) cut(mutableSeries(series));
  for (plot::Plot& p : history.Plots) {
    cut(p.Series);
    p.Time.resize(std::min(size, p.Time.size()));
    for (const optionalSeries& o : kOptionalSeries) {
      if (p.*o.member) cut(*(p.*o.member));
    }
  }
}

}  // namespace formula
