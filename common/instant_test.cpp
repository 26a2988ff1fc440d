/*
 * Checks Instant against what its header promises: text round trips at the ends of the years 1 to
 * 9999 and of a 64-bit nanosecond count, refusal to write instants outside those years or at
 * offsets of a day or more, zones whose offsets have seconds, named range errors, RFC 3339
 * parsing, zone-blind ordering, arithmetic at the ends of int64, and the civil-date helpers. Tests
 * that read the machine's zone set TZ through scopedZone, which puts the previous value back when
 * it goes out of scope. Those tests depend on the C library reading TZ after tzset, and one of
 * them skips when the system zone files are absent.
 */
#include "common/instant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace common {
namespace {

// The ends of the signed 64-bit count, used as seconds, milliseconds and nanoseconds alike to
// reach the points where a conversion or a sum could overflow.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// scopedZone sets the process's TZ for one test and puts the one before back.
class scopedZone {
 public:
  // TZ is read before it is changed, so the destructor can restore it. When TZ was unset, saved_
  // stays empty and the destructor unsets TZ again rather than setting an empty value.
  explicit scopedZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    set(zone);
  }
  ~scopedZone() { set(saved_ ? saved_->c_str() : nullptr); }
  void set(const char* zone) {
    // tzset makes the C library pick up the new TZ. Without it, Local and LocalInstant could still
    // read the previous zone.
    zone ? ::setenv("TZ", zone, 1) : ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when the process had no TZ before the test.
  std::optional<std::string> saved_;
};

// The extreme instants every place is tried with: the ends of the years 1 to 9999 and the
// ends of the years a 64-bit count of nanoseconds holds (1677-09-21 to 2262-04-11).
TEST(Instant, ExtremesRoundTripThroughText) {
  struct Row {
    int64_t seconds;
    int32_t nanos;
    int32_t offset;
    std::string text;
  };
  // Each row is formatted and then parsed back. The parse must also give the row's offset, since
  // == compares OffsetSeconds as well as the point.
  const Row rows[] = {
      {kFirstInstantSecond, 0, 0, "0001-01-01T00:00:00Z"},
      {kFirstInstantSecond, 0, 3600, "0001-01-01T01:00:00+01:00"},
      {-9223372037, 145224191, 0, "1677-09-21T00:12:43.145224191Z"},  // a nanosecond before the count's first
      {-9214560000, 0, 0, "1678-01-01T00:00:00Z"},
      {9223372036, 854775808, 0, "2262-04-11T23:47:16.854775808Z"},  // a nanosecond past the count's last
      {9246182400, 0, -(5 * 3600 + 30 * 60), "2262-12-31T18:30:00-05:30"},
      {9246182400, 0, 8 * 3600, "2263-01-01T08:00:00+08:00"},
      {100000000000, 0, 0, "5138-11-16T09:46:40Z"},
      {kLastInstantSecond, 999999999, 0, "9999-12-31T23:59:59.999999999Z"},
      {kLastInstantSecond, 0, -3600, "9999-12-31T22:59:59-01:00"},
  };
  for (const Row& r : rows) {
    // Every row must first pass InRange, so these are instants the text forms are meant to carry,
    // not ones refused later.
    const Instant t = Instant::Unix(r.seconds, r.nanos).In(r.offset);
    EXPECT_TRUE(t.InRange()) << r.text;
    auto text = FormatRFC3339(t);
    ASSERT_TRUE(text) << r.text << ": " << text.error().Message();
    EXPECT_EQ(*text, r.text);
    auto back = ParseRFC3339(r.text);
    ASSERT_TRUE(back) << r.text << ": " << back.error().Message();
    EXPECT_EQ(*back, t) << r.text;
  }
}

TEST(Instant, OutsideTheYearsIsHeldButNotWritten) {
  // Held exactly (the wall-clock reading too, without overflow), refused when written.
  const Instant cases[] = {
      Instant::Unix(kLastInstantSecond + 1),  // 10000-01-01T00:00:00Z
      Instant::Unix(kLastInstantSecond).In(3600),
      Instant::Unix(kLastInstantSecond + 1).In(-3600),  // shown in 9999, but past it
      Instant::Unix(kFirstInstantSecond - 366 * 86400 - 1),  // the year -1
      Instant::Unix(kMax, 999999999),
      Instant::Unix(kMin),
      Instant::UnixMilli(kMax),
      Instant::UnixMilli(kMin),
  };
  // Each case must fail the same way through both FormatRFC3339 and the JSON encoder, with the
  // same ErrInstantUnwritable message whatever the cause.
  for (const Instant& t : cases) {
    auto text = FormatRFC3339(t);
    ASSERT_FALSE(text) << *text;
    EXPECT_TRUE(Is(text.error(), ErrInstantUnwritable));
    EXPECT_EQ(text.error().Message(), "Time.MarshalJSON: year outside of range [0,9999]");
    auto json = json::Encode(t);
    ASSERT_FALSE(json);
    EXPECT_TRUE(Is(json.error(), ErrInstantUnwritable));
  }
  // UnixMilli(kMax) is kept exactly: 9223372036854775807 ms is 9223372036854775 s plus 807 ms, or
  // 807000000 ns.
  EXPECT_EQ(Instant::UnixMilli(kMax).Seconds, 9223372036854775);
  EXPECT_EQ(Instant::UnixMilli(kMax).Nanos, 807000000);
  // A negative millisecond count is split toward the past: -1 ms becomes -1 s plus 999000000 ns,
  // which keeps Nanos within 0 to 999999999.
  EXPECT_EQ(Instant::UnixMilli(-1).Seconds, -1);
  EXPECT_EQ(Instant::UnixMilli(-1).Nanos, 999000000);
  // The year 0 shown west of UTC still has its four digits.
  EXPECT_EQ(*FormatRFC3339(Instant::Unix(kFirstInstantSecond).In(-3600)), "0000-12-31T23:00:00-01:00");
}

// Zones whose offsets had seconds (local mean time): what the text of a local time names is that
// time, with the offset cut to whole minutes and the wall clock read at it; the ends of the
// years 1 to 9999 too, where a zone shows them in 0 or 10000.
TEST(Instant, LocalTimesInZonesWithSecondsReadBack) {
  // Offset is what Local must find in the zone. The text is what FormatRFC3339 must write, with
  // its offset cut to whole minutes.
  struct Row {
    const char* zone;
    int64_t seconds;
    int32_t nanos;
    int32_t offset;    // the zone's, as the C library gives it
    const char* text;  // nullptr: unwritable
  };
  const Row rows[] = {
      {"Africa/Monrovia", 86400, 0, -2670, "1970-01-01T23:16:00-00:44"},
      {"Africa/Monrovia", -1262304000, 500000000, -2670, "1929-12-31T23:16:00.5-00:44"},
      {"Africa/Monrovia", kFirstInstantSecond, 0, -2588, "0000-12-31T23:17:00-00:43"},
      {"Africa/Monrovia", kLastInstantSecond, 0, 0, "9999-12-31T23:59:59Z"},
      {"Asia/Shanghai", -2208988800, 0, 29143, "1900-01-01T08:05:00+08:05"},
      {"Asia/Shanghai", kFirstInstantSecond, 0, 29143, "0001-01-01T08:05:00+08:05"},
      {"Asia/Shanghai", kLastInstantSecond, 0, 28800, nullptr},
      {"Europe/Amsterdam", -1262304001, 0, 1172, "1930-01-01T00:18:59+00:19"},
      {"Europe/Amsterdam", kFirstInstantSecond, 999999999, 1172, "0001-01-01T00:19:00.999999999+00:19"},
      {"Europe/Amsterdam", kLastInstantSecond, 0, 3600, nullptr},
  };
  // All zone files are checked before any TZ change, so a missing file skips the whole test
  // instead of failing one row.
  for (const Row& r : rows) {
    const std::string file = std::string("/usr/share/zoneinfo/") + r.zone;
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no zone file " << file << " (install tzdata)";
  }
  for (const Row& r : rows) {
    scopedZone zone(r.zone);
    // Local takes the offset the C library gives for that second, which can include seconds.
    const Instant t = Instant::Unix(r.seconds, r.nanos).Local();
    ASSERT_EQ(t.OffsetSeconds, r.offset) << r.zone << " " << r.seconds;
    auto text = FormatRFC3339(t);
    if (r.text == nullptr) {
      ASSERT_FALSE(text) << *text;
      EXPECT_TRUE(Is(text.error(), ErrInstantUnwritable));
      continue;
    }
    ASSERT_TRUE(text) << r.text << ": " << text.error().Message();
    EXPECT_EQ(*text, r.text);
    auto back = ParseRFC3339(*text);
    ASSERT_TRUE(back) << r.text << ": " << back.error().Message();
    // Parsing gives the offset in whole minutes, so the expected instant uses the cut offset.
    // Integer division truncates toward zero: -2670 / 60 * 60 is -2640 (-00:44), and 29143 / 60 *
    // 60 is 29100 (+08:05).
    EXPECT_EQ(*back, t.In(r.offset / 60 * 60)) << r.text;
  }
}

// Offsets of a day or more: refused where an instant is given one, and never negated.
TEST(Instant, OffsetsBeyondADayAreRefused) {
  // The int32 ends are included because negating kI32Min overflows. Neither the writer nor
  // CivilInstant may take the absolute value of the offset.
  constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
  constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
  // Each offset lies beyond ±kMaxOffsetSeconds. The writer refuses it as unwritable, and
  // CivilInstant refuses it as a malformed field.
  for (int32_t offset : {kMaxOffsetSeconds + 1, -kMaxOffsetSeconds - 1, 86400, -86400, 90000, kI32Min, kI32Max}) {
    auto text = FormatRFC3339(Instant::Unix(0).In(offset));
    ASSERT_FALSE(text) << offset << ": " << *text;
    EXPECT_TRUE(Is(text.error(), ErrInstantUnwritable)) << offset;
    auto placed = CivilInstant(2024, 3, 1, 9, 30, 0, offset);
    ASSERT_FALSE(placed) << offset;
    EXPECT_TRUE(Is(placed.error(), ErrInstantSyntax)) << offset << ": " << placed.error().Message();
  }
  // 90000 s is 25 hours, so the message names the offset's hour.
  EXPECT_EQ(FormatRFC3339(Instant::Unix(0).In(90000)).error().Message(),
            "Time.MarshalJSON: timezone hour outside of range [0,23]");
  // The widest allowed offsets still write. The epoch plus 86340 s reads 23:59 on 1970-01-01, and
  // the epoch minus 86340 s reads 00:01 on 1969-12-31.
  EXPECT_EQ(*FormatRFC3339(Instant::Unix(0).In(kMaxOffsetSeconds)), "1970-01-01T23:59:00+23:59");
  EXPECT_EQ(*FormatRFC3339(Instant::Unix(0).In(-kMaxOffsetSeconds)), "1969-12-31T00:01:00-23:59");
  // CivilInstant is the inverse of those readings, including the offset it keeps.
  EXPECT_EQ(*CivilInstant(1970, 1, 1, 23, 59, 0, kMaxOffsetSeconds), Instant::Unix(0).In(kMaxOffsetSeconds));
  EXPECT_EQ(*CivilInstant(1969, 12, 31, 0, 1, 0, -kMaxOffsetSeconds), Instant::Unix(0).In(-kMaxOffsetSeconds));

  // A machine zone a day or more from UTC: its times are shown in UTC, and none is placed in it.
  scopedZone zone("XXX-24:59:59");
  // Instant::Unix(86400) has offset 0, so this equality checks that Local fell back to UTC.
  EXPECT_EQ(Instant::Unix(86400).Local(), Instant::Unix(86400));
  // Placing a reading in that zone fails with ErrInstantRange, not with a syntax error.
  auto local = LocalInstant(2024, 3, 1, 9, 30, 0);
  ASSERT_FALSE(local);
  EXPECT_TRUE(Is(local.error(), ErrInstantRange)) << local.error().Message();
}

TEST(Instant, RangeChecksName) {
  // got is computed when the row is built. An empty seconds means the call must fail with exactly
  // message.
  struct Row {
    Result<Instant> got;
    std::optional<int64_t> seconds;  // nullopt: refused with `message`
    std::string message;
  };
  // The uint64 overloads must report values above the int64 maximum in full. For example, 1 << 63
  // is printed as 9223372036854775808, not as a negative number. For milliseconds, 253402300799999
  // is kLastInstantSecond plus 999 ms and is accepted, while one more millisecond is refused.
  const Row rows[] = {
      {UnixInRange("t", kFirstInstantSecond), kFirstInstantSecond, ""},
      {UnixInRange("t", kFirstInstantSecond - 1), std::nullopt, "t -62135596801 lies before the year 1"},
      {UnixInRange("t", kLastInstantSecond), kLastInstantSecond, ""},
      {UnixInRange("t", kLastInstantSecond + 1), std::nullopt, "t 253402300800 lies past the year 9999"},
      {UnixInRange("t", kMax), std::nullopt, "t 9223372036854775807 lies past the year 9999"},
      {UnixInRange("t", uint64_t{1} << 63), std::nullopt, "t 9223372036854775808 lies past the year 9999"},
      {UnixInRange("t", ~uint64_t{0}), std::nullopt, "t 18446744073709551615 lies past the year 9999"},
      {UnixInRange("t", uint64_t{100000000000}), 100000000000, ""},
      {UnixMilliInRange("t", int64_t{253402300799999}), kLastInstantSecond, ""},
      {UnixMilliInRange("t", int64_t{253402300800000}), std::nullopt, "t 253402300800000 lies past the year 9999"},
      {UnixMilliInRange("t", kMax), std::nullopt, "t 9223372036854775807 lies past the year 9999"},
      {UnixMilliInRange("t", int64_t{-62135596800001}), std::nullopt, "t -62135596800001 lies before the year 1"},
      {UnixMilliInRange("t", kMin), std::nullopt, "t -9223372036854775808 lies before the year 1"},
      {UnixMilliInRange("t", uint64_t{253402300799999}), kLastInstantSecond, ""},
      {UnixMilliInRange("t", ~uint64_t{0}), std::nullopt, "t 18446744073709551615 lies past the year 9999"},
  };
  for (const Row& r : rows) {
    // Only Seconds is compared, since every entry named here gives its result in UTC.
    if (r.seconds) {
      ASSERT_TRUE(r.got) << r.got.error().Message();
      EXPECT_EQ(r.got->Seconds, *r.seconds);
    } else {
      ASSERT_FALSE(r.got) << r.message;
      EXPECT_EQ(r.got.error().Message(), r.message);
      EXPECT_TRUE(Is(r.got.error(), ErrInstantRange));
    }
  }
}

TEST(Instant, ParseRFC3339Forms) {
  // A fixed UTC base, so each parsed row can be written as base shown at some offset.
  const Instant base = Instant::Unix(1893553445);  // 2030-01-02T03:04:05Z
  struct Row {
    const char* text;
    std::optional<Instant> want;  // nullopt: refused with `kind`
    // Compared with Is, so a wrapped error of that kind also matches.
    const Error* kind;
  };
  // "10000-..." is a syntax error because the year has five digits. "0000-06-01" has four digits
  // but lies in year 0, so it is a range error. The fraction "1234567891" keeps its first nine
  // digits: 123456789 ns.
  const Row rows[] = {
      {"2030-01-02T03:04:05Z", base, nullptr},
      {"2030-01-02T03:04:05.25Z", Instant::Unix(1893553445, 250000000), nullptr},
      {"2030-01-02T03:04:05.1234567891Z", Instant::Unix(1893553445, 123456789), nullptr},
      {"2030-01-02T11:04:05+08:00", base.In(8 * 3600), nullptr},
      {"2030-01-01T22:04:05-05:00", base.In(-5 * 3600), nullptr},
      {"2030-01-02 03:04:05Z", std::nullopt, &ErrInstantSyntax},
      {"2030-01-02T03:04:05", std::nullopt, &ErrInstantSyntax},
      {"2030-01-02T03:04:05.Z", std::nullopt, &ErrInstantSyntax},
      {"2030-02-30T03:04:05Z", std::nullopt, &ErrInstantSyntax},
      {"2030-01-02T24:00:00Z", std::nullopt, &ErrInstantSyntax},
      {"2030-01-02T03:04:05+0800", std::nullopt, &ErrInstantSyntax},
      {"2030-01-02T03:04:05+24:00", std::nullopt, &ErrInstantSyntax},
      {"10000-01-01T00:00:00Z", std::nullopt, &ErrInstantSyntax},
      {"", std::nullopt, &ErrInstantSyntax},
      // Four year digits, but a point outside the years 1 to 9999.
      {"9999-12-31T23:59:59-00:01", std::nullopt, &ErrInstantRange},
      {"0001-01-01T00:00:00+00:01", std::nullopt, &ErrInstantRange},
      {"0000-06-01T00:00:00Z", std::nullopt, &ErrInstantRange},
  };
  for (const Row& r : rows) {
    auto got = ParseRFC3339(r.text);
    if (r.want) {
      ASSERT_TRUE(got) << r.text << ": " << got.error().Message();
      EXPECT_EQ(*got, *r.want) << r.text;
    } else {
      ASSERT_FALSE(got) << r.text;
      EXPECT_TRUE(Is(got.error(), *r.kind)) << r.text << ": " << got.error().Message();
    }
  }
}

TEST(Instant, OrderIgnoresTheZone) {
  const Instant a = Instant::Unix(100, 5);
  // b is one nanosecond after a and shown an hour east. Before and After look only at the point in
  // time.
  const Instant b = Instant::Unix(100, 6).In(3600);
  EXPECT_TRUE(a.Before(b));
  EXPECT_TRUE(b.After(a));
  EXPECT_TRUE(a.Equal(a.In(-7200)));
  // Equal ignores the zone, but == also compares OffsetSeconds.
  EXPECT_FALSE(a == a.In(-7200));
  EXPECT_TRUE(Instant{}.IsZero());
  // Zero needs the offset to be 0 too, so the epoch shown at +00:00:01 is a set value.
  EXPECT_FALSE(Instant{}.In(1).IsZero());
  // Ordering compares the fields directly without subtracting, so the ends of the count compare
  // without overflow.
  EXPECT_TRUE(Instant::Unix(kMin).Before(Instant::Unix(kMax)));
}

TEST(Instant, Arithmetic) {
  using std::chrono::nanoseconds;
  // A carry out of Nanos moves into Seconds, and a borrow takes from it.
  EXPECT_EQ(*Instant::Unix(10, 999999999).Add(nanoseconds(1)), Instant::Unix(11, 0));
  EXPECT_EQ(*Instant::Unix(10, 0).Add(nanoseconds(-1)), Instant::Unix(9, 999999999));
  // Adding kMin ns, -9223372036.854775808 s, to the epoch gives -9223372037 s plus 145224192 ns (1
  // - 0.854775808). The offset of 60 is kept.
  EXPECT_EQ(*Instant::Unix(0).In(60).Add(nanoseconds(kMin)), Instant::Unix(-9223372037, 145224192).In(60));
  // Past 2262 with a duration of some 292 years, exactly.
  EXPECT_EQ(*Instant::Unix(9223372036).Add(nanoseconds(kMax)), Instant::Unix(18446744072, 854775807));
  // kMax s plus 1 s overflows Seconds. kMin s minus 1 ns must borrow a second below kMin. Both
  // fail with ErrInstantRange.
  for (const auto& [from, by] : {std::pair{kMax, int64_t{1'000'000'000}}, std::pair{kMin, int64_t{-1}}}) {
    auto sum = Instant::Unix(from).Add(nanoseconds(by));
    ASSERT_FALSE(sum);
    EXPECT_TRUE(Is(sum.error(), ErrInstantRange));
  }
  // -1 s plus 0.5 s is -0.5 s, exactly -500 ms, so no rounding toward the past applies.
  EXPECT_EQ(Instant::Unix(-1, 500000000).UnixMilli(), -500);
  EXPECT_EQ(Instant::Unix(kLastInstantSecond, 999999999).UnixMilli(), 253402300799999);
  // Instants beyond what a 64-bit millisecond count holds give the nearest end instead of
  // wrapping.
  EXPECT_EQ(Instant::Unix(kMax).UnixMilli(), kMax);
  EXPECT_EQ(Instant::Unix(kMin).UnixMilli(), kMin);
}

TEST(Instant, CivilReadingsAndDates) {
  // Wall at the last second of the years 1 to 9999, read in UTC.
  const Civil last = Instant::Unix(kLastInstantSecond).Wall();
  EXPECT_EQ(last.Year, 9999);
  EXPECT_EQ(last.Weekday, 5);  // a Friday
  // At the int64 ends, adding a 14-hour offset must not overflow. Only the field ranges are
  // checked, not a date.
  for (int64_t s : {kMax, kMin}) {
    const Civil c = CivilAt(s, 14 * 3600);  // no overflow at the ends of the count
    EXPECT_GE(c.Month, 1);
    EXPECT_LE(c.Second, 59);
  }
  // The date is past the last day a nanosecond count reaches, so the helpers do not stop there.
  EXPECT_EQ(CivilDay(DaysFromCivil(2262, 4, 12)).Day, 12);

  // The helpers' ends, and counts beyond them taken as the nearer end.
  for (int64_t year : {-kCivilYearLimit, kCivilYearLimit}) {
    // The first and last days of the limit years must survive DaysFromCivil and CivilDay
    // unchanged.
    for (const auto& [month, day] : {std::pair{1, 1}, std::pair{12, 31}}) {
      const Civil c = CivilDay(DaysFromCivil(year, month, day));
      EXPECT_EQ(c.Year, year);
      EXPECT_EQ(c.Month, month);
      EXPECT_EQ(c.Day, day);
    }
  }
  // Years beyond ±kCivilYearLimit are taken as the nearer limit year.
  EXPECT_EQ(DaysFromCivil(kMax, 12, 31), DaysFromCivil(kCivilYearLimit, 12, 31));
  EXPECT_EQ(DaysFromCivil(kMin, 1, 1), DaysFromCivil(-kCivilYearLimit, 1, 1));
  // Day counts beyond the helpers' range are taken as the first or last day of the limit years.
  const Civil top = CivilDay(kMax), bottom = CivilDay(kMin);
  EXPECT_EQ(std::tuple(top.Year, top.Month, top.Day), std::tuple(kCivilYearLimit, 12, 31));
  EXPECT_EQ(std::tuple(bottom.Year, bottom.Month, bottom.Day), std::tuple(-kCivilYearLimit, 1, 1));
  // Days holds the clamped count, not the kMax that was passed in.
  EXPECT_EQ(top.Days, DaysFromCivil(kCivilYearLimit, 12, 31));

  // Minute and second are always 0 in these rows. An empty seconds means a failure of the given
  // kind.
  struct Row {
    int64_t year;
    int month, day, hour;
    int32_t offset;
    std::optional<int64_t> seconds;
    const Error* kind;
  };
  // 01:00 at +01:00 is 00:00Z, the first second. 22:00 at -01:00 on 9999-12-31 is 23:00Z, which is
  // kLastInstantSecond - 3599. Shifting the offset by an hour the other way lands in year 0 or
  // 10000, a range error even though the year field is valid.
  const Row rows[] = {
      {1, 1, 1, 0, 0, kFirstInstantSecond, nullptr},
      {1, 1, 1, 1, 3600, kFirstInstantSecond, nullptr},
      {9999, 12, 31, 0, 0, kLastInstantSecond - 86399, nullptr},
      {9999, 12, 31, 22, -3600, kLastInstantSecond - 3599, nullptr},
      {2263, 1, 1, 0, 0, 9246182400, nullptr},
      {0, 12, 31, 0, 0, std::nullopt, &ErrInstantRange},
      {10000, 1, 1, 0, 0, std::nullopt, &ErrInstantRange},
      // A year within 1 to 9999, but an instant outside them.
      {1, 1, 1, 0, 3600, std::nullopt, &ErrInstantRange},
      {9999, 12, 31, 23, -3600, std::nullopt, &ErrInstantRange},
      {2023, 2, 29, 0, 0, std::nullopt, &ErrInstantSyntax},
      {2024, 1, 1, 24, 0, std::nullopt, &ErrInstantSyntax},
  };
  for (const Row& r : rows) {
    auto got = CivilInstant(r.year, r.month, r.day, r.hour, 0, 0, r.offset);
    if (r.seconds) {
      ASSERT_TRUE(got) << r.year << ": " << got.error().Message();
      EXPECT_EQ(got->Seconds, *r.seconds);
    } else {
      ASSERT_FALSE(got) << r.year;
      EXPECT_TRUE(Is(got.error(), *r.kind)) << got.error().Message();
    }
  }
  // The same reading as the Shanghai LocalInstant in the MachineZone test, so the fixed-offset and
  // machine-zone paths agree.
  EXPECT_EQ(*CivilInstant(2024, 3, 1, 9, 30, 0, 8 * 3600), Instant::Unix(1709256600).In(8 * 3600));
  EXPECT_EQ(CivilInstant(1, 1, 1, 0, 0, 0, 3600).error().Message(), "0001-01-01 00:00:00+01:00 lies before the year 1");
}

TEST(Instant, MachineZone) {
  scopedZone zone("Asia/Shanghai");
  // The zone is +08:00 in 2024, so this matches the CivilInstant result.
  EXPECT_EQ(*LocalInstant(2024, 3, 1, 9, 30, 0), Instant::Unix(1709256600).In(8 * 3600));
  // Fields past their ranges carry over.
  EXPECT_EQ(*LocalInstant(2023, 1, 32, 0, 0, 0), *LocalInstant(2023, 2, 1, 0, 0, 0));
  // The second before 1970 in UTC is no failure.
  EXPECT_EQ(LocalInstant(1970, 1, 1, 7, 59, 59)->Seconds, -1);
  // Years at the ends of the years 1 to 9999, and just outside the nanosecond count's years.
  // mktime must place each of these, and the reading must come back at the same year and hour.
  for (int64_t year : {int64_t{1}, int64_t{1677}, int64_t{2263}, int64_t{9999}}) {
    auto midnight = LocalInstant(year, 12, 31, 0, 0, 0);
    ASSERT_TRUE(midnight) << year;
    const Civil back = midnight->Wall();
    EXPECT_EQ(back.Year, year);
    EXPECT_EQ(back.Hour, 0);
    // Local must find the same offset that LocalInstant stored.
    EXPECT_EQ(midnight->Local(), *midnight);
  }
  EXPECT_EQ(Instant::Unix(1709256600).Local().OffsetSeconds, 8 * 3600);
  // Beyond what the C library names, an instant is shown in UTC.
  EXPECT_EQ(Instant::Unix(kMax).Local().OffsetSeconds, 0);
}

}  // namespace
}  // namespace common
