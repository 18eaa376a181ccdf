/*
 * Checks how DateTime is written and read in its text formats and how it converts to and from
 * numbers and the system clock. The tables pair each input with its exact result, and reads go
 * through expect_read, which compares either the value or the full error text. The last test takes
 * its expected calendar text from the `date` program and then reads each written text back.
 */
#include "nxr_trelk_types/date_time.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_trelk_types::date_time {
namespace {

using F = TimestampFormat;

// The nanoseconds count forward from the second, also before the epoch, so half a second before it
// is dt(-1, 500'000'000).
DateTime dt(std::int64_t s, std::uint32_t n) { return DateTime::from_secs_and_nanos(s, n); }

// A read gave `value`, or failed with `error`.
void expect_read(const std::expected<DateTime, DateTimeParseError>& r, const std::optional<DateTime>& value,
                 std::string_view error, std::string_view text) {
  // A failed ASSERT returns from this helper only, so the caller's loop still runs its remaining
  // cases. It also keeps the next line from dereferencing a result of the wrong kind.
  if (value) {
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_EQ(*r, *value) << text;
  } else {
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), error) << text;
  }
}

TEST(DateTime, WritingTable) {
  struct Case {
    DateTime value;
    std::string_view date_time, epoch;
  };
  // Date-time text keeps at most six fraction digits, cut rather than rounded and without trailing
  // zeros: 123'456'789 ns gives .123456, and 999 ns gives no fraction. Epoch-seconds text keeps
  // all nine digits. For dt(-2, 750'000'000) the exact value is -2 + 0.75, hence "-1.25".
  const Case cases[] = {
      {dt(0, 0), "1970-01-01T00:00:00Z", "0"},
      {dt(0, 500'000'000), "1970-01-01T00:00:00.5Z", "0.5"},
      {dt(0, 123'456'789), "1970-01-01T00:00:00.123456Z", "0.123456789"},
      {dt(0, 999), "1970-01-01T00:00:00Z", "0.000000999"},
      {dt(86400, 0), "1970-01-02T00:00:00Z", "86400"},
      {dt(1, 1), "1970-01-01T00:00:01Z", "1.000000001"},
      {dt(482196050, 520'000'000), "1985-04-12T23:20:50.52Z", "482196050.52"},
      {dt(-62135596800, 0), "0001-01-01T00:00:00Z", "-62135596800"},
      {dt(253402300799, 999'999'999), "9999-12-31T23:59:59.999999Z", "253402300799.999999999"},
      // Before the epoch, epoch-seconds are the exact decimal value (seconds are the floor).
      {dt(-5, 0), "1969-12-31T23:59:55Z", "-5"},
      {dt(-1, 500'000'000), "1969-12-31T23:59:59.5Z", "-0.5"},
      {dt(-2, 750'000'000), "1969-12-31T23:59:58.75Z", "-1.25"},
      {dt(-1, 1), "1969-12-31T23:59:59Z", "-0.999999999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.fmt(F::DateTime), c.date_time) << c.epoch;
    // Writing with the offset format gives the same UTC text ending in Z; the two formats differ
    // only when reading.
    EXPECT_EQ(c.value.fmt(F::DateTimeWithOffset), c.date_time) << c.epoch;
    EXPECT_EQ(c.value.fmt(F::EpochSeconds), c.epoch);
    EXPECT_EQ(c.value.to_string(), c.date_time);
    EXPECT_EQ(base::debug_string(c.value), c.date_time);
    // The epoch-seconds text reads back as the same second (where a double holds it exactly).
    if (c.value.secs() > -100'000 && c.value.secs() < 100'000) {
      // Only the seconds are compared, since a double may miss the last nanosecond digits. "-1.25"
      // must floor to -2, not truncate to -1.
      EXPECT_EQ(DateTime::from_secs_f64(std::stod(std::string(c.epoch))).secs(), c.value.secs()) << c.epoch;
    }
  }
}

TEST(DateTime, WritingOutsideYearsOneToNineThousand) {
  // Year 0 can be read but not written as a date-time, which makes it a handy value for the lower
  // bound.
  auto year0 = DateTime::from_str("0000-06-01T00:00:00Z", F::DateTime);
  ASSERT_TRUE(year0);
  auto text = year0->fmt(F::DateTime);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "date-time cannot be formatted since it is out of range: RFC-3339 timestamps support dates between "
            "0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ");
  EXPECT_EQ(year0->fmt(F::EpochSeconds), fmt::format("{}", year0->secs()));
  // With no date-time text to give, to_string falls back to the epoch seconds instead of failing.
  EXPECT_EQ(year0->to_string(), fmt::format("{}", year0->secs()));

  // One second after 9999-12-31T23:59:59 falls in year 10000. Here the error carries an extra
  // detail after the general sentence, while for year 0 that place stays blank.
  auto far = DateTime::from_secs(253402300800).fmt(F::DateTime);
  ASSERT_FALSE(far);
  EXPECT_EQ(base::debug_string(far.error()),
            "DateTimeFormatError { kind: OutOfRange(\"RFC-3339 timestamps support dates between "
            "0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. year must be in the range -9999..=9999\") }");
  // Two formats work in one direction only: HTTP dates are not written, and epoch seconds are not
  // read from text.
  EXPECT_FALSE(DateTime::from_secs(1).fmt(F::HttpDate));
  EXPECT_FALSE(DateTime::from_str("1", F::EpochSeconds));
}

TEST(DateTime, ReadingDateTime) {
  struct Case {
    std::string_view text;
    bool offsets;
    std::optional<DateTime> value;
    std::string_view error = "";
  };
  // Without offsets, text that does not end in a capital Z gets this error, even when it is empty
  // or no date at all.
  const std::string_view kOffsets = "invalid date-time: Trelk does not support timezone offsets in RFC-3339 date times";
  const std::string_view kSeparator = "invalid date-time: RFC-3339 only allows `T` as a separator for date-time values";
  // Digits after the ninth of a fraction are cut. Second 60 is taken at the end of 31 December and
  // becomes 59.999999999, whatever its own fraction, but is refused on 30 December. The day is
  // judged in UTC: 00:59:60+01:00 on 1 January is 23:59:60Z the day before, so it passes. An
  // offset is subtracted, so 16:39:57-08:00 becomes 00:39:57 on the next day. A two-digit year
  // moves the T from its place and ends in the separator error.
  const Case cases[] = {
      {"1985-04-12T23:20:50.52Z", false, dt(482196050, 520'000'000)},
      {"1985-04-12T23:20:50.123456789123Z", false, dt(482196050, 123'456'789)},
      {"1985-04-12t23:20:50Z", false, dt(482196050, 0)},
      {"1985-04-12 23:20:50Z", false, std::nullopt, kSeparator},
      {"1985-04-12 23:20:50Z", true, std::nullopt, kSeparator},
      {"1996-12-19T16:39:57-08:00", false, std::nullopt, kOffsets},
      {"1996-12-19T16:39:57-08:00", true, *DateTime::from_str("1996-12-20T00:39:57Z", F::DateTime)},
      {"1985-04-12T23:20:50z", false, std::nullopt, kOffsets},
      {"1985-04-12T23:20:50z", true, dt(482196050, 0)},
      {"", false, std::nullopt, kOffsets},
      {"1990-12-31T23:59:60Z", false, *DateTime::from_str("1990-12-31T23:59:59.999999999Z", F::DateTime)},
      {"1990-12-31T23:59:60.5Z", false, *DateTime::from_str("1990-12-31T23:59:59.999999999Z", F::DateTime)},
      {"1990-12-30T23:59:60Z", false, std::nullopt,
       "invalid date-time: invalid RFC-3339 date-time: second must be in the range 0..=59"},
      {"1991-01-01T00:59:60+01:00", true, *DateTime::from_str("1990-12-31T23:59:59.999999999Z", F::DateTime)},
      {"1985-13-12T23:20:50Z", false, std::nullopt,
       "invalid date-time: invalid RFC-3339 date-time: month must be in the range 1..=12"},
      {"1985-02-29T23:20:50Z", false, std::nullopt,
       "invalid date-time: invalid RFC-3339 date-time: day must be in the range 1..=28 for the given month and year"},
      {"1985-04-12T24:00:00Z", false, std::nullopt,
       "invalid date-time: invalid RFC-3339 date-time: hour must be in the range 0..=23"},
      {"1985-04-12T23:20:50.Z", false, std::nullopt,
       "invalid date-time: invalid RFC-3339 date-time: the 'subsecond' component could not be parsed"},
      {"85-04-12T23:20:50Z", false, std::nullopt, kSeparator},
      {"1985-04-12T23:20:50ZZ", false, std::nullopt,
       "invalid date-time: invalid RFC-3339 date-time: unexpected trailing characters; the end of input was expected"},
      {"0001-01-01T00:00:00Z", false, dt(-62135596800, 0)},
  };
  for (const auto& c : cases) {
    expect_read(DateTime::from_str(c.text, c.offsets ? F::DateTimeWithOffset : F::DateTime), c.value, c.error, c.text);
  }
  // The debug form shows the bare reason, without the "invalid date-time: " that message() puts in
  // front.
  EXPECT_EQ(base::debug_string(DateTime::from_str("x", F::DateTime).error()),
            "DateTimeParseError { kind: Invalid(\"Trelk does not support timezone offsets in RFC-3339 date times\") }");
}

TEST(DateTime, ReadingHttpDate) {
  struct Case {
    std::string_view text;
    std::optional<DateTime> value;
    std::string_view error = "";
  };
  // Whitespace around the text is dropped, including vertical tab and form feed. The weekday is
  // not compared with the date, so "Xyz" passes, but the month's case matters. A fraction has one
  // to three digits, scaled by its length: .12 is 120'000'000 ns. Second 60 is refused here, and
  // so are the older dashed and asctime layouts.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", dt(784111777, 0)},
      {"  Sun, 06 Nov 1994 08:49:37 GMT\r\n", dt(784111777, 0)},
      {"\vSun, 06 Nov 1994 08:49:37 GMT\f", dt(784111777, 0)},
      {"Sun, 06 Nov 1994 08:49:37.5 GMT", dt(784111777, 500'000'000)},
      {"Sun, 06 Nov 1994 08:49:37.12 GMT", dt(784111777, 120'000'000)},
      {"Sun, 06 Nov 1994 08:49:37.123 GMT", dt(784111777, 123'000'000)},
      {"Sun, 06 Nov 1994 08:49:37.1234 GMT", std::nullopt, "invalid date-time: incorrectly shaped string"},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", dt(784111777, 0)},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt, "invalid date-time: invalid month:  nov "},
      {"Sun, 31 Apr 1994 08:49:37 GMT", std::nullopt,
       "invalid date-time: date components are out of range: day must be in the range 1..=30 for the given month and "
       "year"},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt,
       "invalid date-time: time components are out of range: hour must be in the range 0..=23"},
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt,
       "invalid date-time: time components are out of range: second must be in the range 0..=59"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt, "invalid date-time: incorrectly shaped string"},
      {"Sun Nov  6 08:49:37 1994", std::nullopt, "invalid date-time: incorrectly shaped string"},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt, "invalid date-time: incorrectly shaped string"},
      {"Sun, 06 Nov 1994 08:49:37x GMT", std::nullopt, "invalid date-time: incorrectly shaped string"},
      {"Sun, 06 Nov 1994 08:4x:37 GMT", std::nullopt, "failed to parse int"},
      {"Sun, 0x Nov 1994 08:49:37 GMT", std::nullopt, "failed to parse int"},
      {"Sun, +6 Nov 1994 08:49:37 GMT", dt(784111777, 0)},
      {"Sun, 06 Nov 1994 08:49:37. GMT", std::nullopt, "failed to parse int"},
      {"Sun, 06 Nov 1994 08:49:37 \xc3\xa9GMT", std::nullopt, "invalid date-time: date-time must be ASCII"},
  };
  for (const auto& c : cases) expect_read(DateTime::from_str(c.text, F::HttpDate), c.value, c.error, c.text);
}

TEST(DateTime, Conversions) {
  EXPECT_EQ(DateTime::from_secs_f64(1.5), dt(1, 500'000'000));
  // -1.5 floors to second -2, and the remaining 0.5 counts forward from there.
  EXPECT_EQ(DateTime::from_secs_f64(-1.5), dt(-2, 500'000'000));
  // NaN becomes the epoch, and values beyond the 64-bit seconds range stop at its nearest limit,
  // so this conversion has no error to return.
  EXPECT_EQ(DateTime::from_secs_f64(std::nan("")), dt(0, 0));
  EXPECT_EQ(DateTime::from_secs_f64(1e300).secs(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(DateTime::from_secs_f64(-1e300).secs(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(DateTime::from_millis(-1), dt(-1, 999'000'000));
  EXPECT_EQ(DateTime::from_millis(1500), dt(1, 500'000'000));
  EXPECT_EQ(DateTime::from_nanos(-1), dt(-1, 999'999'999));
  // Two seconds more than the largest 64-bit second count. The sum is done in 128 bits because it
  // would overflow a 64-bit integer.
  __int128 too_big = static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) * 1'000'000'000 + 2'000'000'000;
  EXPECT_EQ(DateTime::from_nanos(too_big).error().message(), "given epoch nanos are too large to fit into a DateTime");
  // The fraction is cut to whole nanoseconds, so 999'999'999.9 does not round up into the next
  // second.
  EXPECT_EQ(DateTime::from_fractional_secs(5, 0.9999999999), dt(5, 999'999'999));
  EXPECT_EQ(DateTime::from_fractional_secs(5, 1.0), dt(6, 0));  // a full second carries over
  // A negative fraction counts as zero and does not move the time back.
  EXPECT_EQ(DateTime::from_fractional_secs(5, -0.5), dt(5, 0));
  EXPECT_EQ(dt(1, 500'000'000).as_secs_f64(), 1.5);
  // -2 s plus 500'000'000 ns is -1'500'000'000 ns.
  EXPECT_EQ(dt(-2, 500'000'000).as_nanos(), -1'500'000'000);

  // 250 ms before the epoch is second -1 plus 750 ms. The way back must give the same time point.
  auto before = std::chrono::system_clock::time_point(-std::chrono::milliseconds(250));
  DateTime t = DateTime::from_system_time(before);
  EXPECT_EQ(t, dt(-1, 750'000'000));
  EXPECT_EQ(t.to_system_time(), before);
  // The system clock's range is narrower than 64-bit seconds, so this conversion can fail, and the
  // message tells on which side of the epoch.
  EXPECT_EQ(DateTime::from_secs(std::numeric_limits<std::int64_t>::max()).to_system_time().error().message(),
            "overflow occurred when adding duration to UNIX_EPOCH");
  EXPECT_EQ(DateTime::from_secs(std::numeric_limits<std::int64_t>::min()).to_system_time().error().message(),
            "overflow occurred when subtracting duration from UNIX_EPOCH");
  EXPECT_EQ(base::debug_string(DateTime::from_nanos(too_big).error()),
            "ConversionError(\"given epoch nanos are too large to fit into a DateTime\")");
  DateTime cleared = dt(5, 123);
  cleared.set_subsec_nanos(0);
  EXPECT_EQ(cleared, dt(5, 0));
}

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(DateTimeDeathTest, NanosecondsOfAWholeSecondStop) {
  // The largest nanosecond part is 999'999'999. A full second is a caller's error that ends the
  // process, unlike in from_fractional_secs, which carries it over.
  EXPECT_DEATH(DateTime::from_secs_and_nanos(1, 1'000'000'000), "1000000000 is > 1_000_000_000");
}

// Random instants of years 1 to 9999 against GNU date, in one run of it.
TEST(DateTime, RandomInstantsMatchDateAndReadBack) {
  constexpr int kCount = 100'000;
  // The fixed seed repeats the same instants on each run, so a failure can be reproduced.
  std::mt19937_64 rng(50);
  // Both bounds are inclusive: the first second of year 1 and the last of year 9999.
  std::uniform_int_distribution<std::int64_t> secs(-62135596800, 253402300799);
  std::uniform_int_distribution<std::uint32_t> nanos(0, 999'999'999);
  std::vector<DateTime> values;
  std::string input;
  for (int i = 0; i < kCount; ++i) {
    // Every fourth value has no fraction, so text without a decimal point is covered too.
    values.push_back(dt(secs(rng), i % 4 == 0 ? 0 : nanos(rng)));
    // The @ makes `date` take the number as seconds since the epoch. The fraction is left out here
    // and added to the expected text below.
    input += fmt::format("@{}\n", values.back().secs());
  }
  test_support::TempDir dir;
  auto in = dir.write("in", input);
  // With -f one process converts all the lines, -u keeps the local time zone out, and %04Y pads
  // early years, so year 1 prints as 0001.
  const auto date = test_support::run({"date", "-u", "-f", in.string(), "+%04Y-%m-%dT%H:%M:%S"});
  ASSERT_EQ(date.status, 0) << date.err;
  std::istringstream lines(date.out);
  std::string line;
  for (int i = 0; i < kCount; ++i) {
    // Output lines come in input order, so line i belongs to values[i]; too few lines fail here.
    ASSERT_TRUE(std::getline(lines, line));
    const DateTime& v = values[static_cast<std::size_t>(i)];
    std::string expected = line;
    // The fraction comes from the library's own function, so `date` checks only the calendar and
    // clock part.
    format::rfc3339::format_subsecond_fraction(expected, v.subsec_nanos());
    expected += 'Z';
    auto text = v.fmt(F::DateTime);
    // A failed write compares unequal and ends the test, so the dereference below always has text.
    ASSERT_EQ(text, expected) << v.secs() << " " << v.subsec_nanos();
    auto back = DateTime::from_str(*text, F::DateTime);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->secs(), v.secs());
    // The text holds microseconds only, so 123'456'789 ns reads back as 123'456'000.
    ASSERT_EQ(back->subsec_nanos(), v.subsec_nanos() / 1000 * 1000);
  }
}

}  // namespace
}  // namespace nxr_trelk_types::date_time
