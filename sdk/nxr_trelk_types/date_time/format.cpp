// The wire formats of DateTime: RFC 3339 date-time, IMF-fixdate http-date, epoch-seconds.

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/civil_date.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace nxr_trelk_types::date_time::format {

namespace {

constexpr std::int64_t kSecsPerDay = 86'400;

using base::civil_date::Civil;
using base::civil_date::civil_from_days;
using base::civil_date::days_from_civil;
using base::civil_date::days_in_month;

// The calendar's range: years -9999 to 9999.
constexpr std::int64_t kMinSecs = days_from_civil(-9999, 1, 1) * kSecsPerDay;
// Inclusive bound: 23:59:59 on the last day.
constexpr std::int64_t kMaxSecs = days_from_civil(9999, 12, 31) * kSecsPerDay + kSecsPerDay - 1;

// Builds the shared wording of the range errors; range("day", 1, 29, true) gives "day must be in
// the range 1..=29 for the given month and year".
std::string range(std::string_view name, std::int64_t min, std::int64_t max, bool conditional = false) {
  return fmt::format("{} must be in the range {}..={}{}", name, min, max,
                     conditional ? " for the given month and year" : "");
}

// Needs v below 100: the tens are written as one character, so 100 would put ':' in front.
void push2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// A cursor over the RFC 3339 grammar.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view s) : s_(s) {}

  // Reads exactly n digits, with no sign or space allowed. The position moves only on success, and
  // the callers ask for at most four digits, so the unsigned value cannot overflow.
  std::optional<unsigned> digits(std::size_t n) {
    if (pos_ + n > s_.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += n;
    return v;
  }
  bool literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  std::optional<char> any() {
    if (pos_ >= s_.size()) return std::nullopt;
    return s_[pos_++];
  }
  std::optional<char> peek() const { return pos_ < s_.size() ? std::optional<char>(s_[pos_]) : std::nullopt; }
  bool at_end() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

std::unexpected<DateTimeParseError> rfc3339_error(std::string_view what) {
  return std::unexpected(DateTimeParseError::invalid("invalid RFC-3339 date-time: " + std::string(what)));
}

std::string component(std::string_view name) { return fmt::format("the '{}' component could not be parsed", name); }

constexpr std::string_view kBadLiteral = "a character literal was not valid";

}  // namespace

namespace rfc3339 {

std::expected<DateTime, DateTimeParseError> parse(std::string_view text, bool allow_offsets) {
  // Only a capital 'Z' passes in this mode. A text such as "...+01:00Z" gets through this test
  // too, but is refused further down because the 'Z' is left over after the offset.
  if (!allow_offsets && (text.empty() || text.back() != 'Z')) {
    return std::unexpected(DateTimeParseError::invalid("Trelk does not support timezone offsets in RFC-3339 date times"));
  }
  // Checked ahead of the fields so that a wrong separator gets its own message. Shorter texts skip
  // the test and fail in the reader instead.
  if (text.size() > 10 && text[10] != 'T' && text[10] != 't') {
    return std::unexpected(DateTimeParseError::invalid("RFC-3339 only allows `T` as a separator for date-time values"));
  }
  Rfc3339Reader r(text);
  auto year = r.digits(4);
  if (!year) return rfc3339_error(component("year"));
  if (!r.literal('-')) return rfc3339_error(kBadLiteral);
  auto month = r.digits(2);
  if (!month) return rfc3339_error(component("month"));
  if (*month < 1 || *month > 12) return rfc3339_error(range("month", 1, 12));
  if (!r.literal('-')) return rfc3339_error(kBadLiteral);
  auto day = r.digits(2);
  if (!day) return rfc3339_error(component("day"));
  // Looked up only after the month is known to be 1 to 12; the year decides the length of
  // February.
  unsigned max_day = days_in_month(*year, *month);
  if (*day < 1 || *day > max_day) return rfc3339_error(range("day", 1, max_day, true));
  // The reader stands at index 10, whose character was already checked above, so this fails only
  // when the text ends after the day.
  if (!r.any()) return rfc3339_error(kBadLiteral);
  auto hour = r.digits(2);
  if (!hour) return rfc3339_error(component("hour"));
  if (*hour > 23) return rfc3339_error(range("hour", 0, 23));
  if (!r.literal(':')) return rfc3339_error(kBadLiteral);
  auto minute = r.digits(2);
  if (!minute) return rfc3339_error(component("minute"));
  if (*minute > 59) return rfc3339_error(range("minute", 0, 59));
  if (!r.literal(':')) return rfc3339_error(kBadLiteral);
  auto second = r.digits(2);
  if (!second) return rfc3339_error(component("second"));
  // 60 is let through for the leap second branch below, which needs the offset before it can
  // decide.
  if (*second > 60) return rfc3339_error(range("second", 0, 59));
  std::uint32_t nanos = 0;
  if (r.literal('.')) {
    std::size_t count = 0;
    while (auto c = r.peek()) {
      if (*c < '0' || *c > '9') break;
      r.any();
      // Nine digits fit in 32 bits; further digits are consumed but dropped, so the value is
      // truncated and not rounded.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(*c - '0');
      ++count;
    }
    if (count == 0) return rfc3339_error(component("subsecond"));
    // Scales a short fraction up to nanoseconds: ".52" is read as 52 with a count of 2, and seven
    // more factors of ten make 520,000,000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offset = 0;
  auto sign = r.any();
  if (!sign) return rfc3339_error(component("offset hour"));
  if (*sign == '+' || *sign == '-') {
    auto oh = r.digits(2);
    if (!oh) return rfc3339_error(component("offset hour"));
    if (*oh > 23) return rfc3339_error(range("offset hour", 0, 23));
    if (!r.literal(':')) return rfc3339_error(kBadLiteral);
    auto om = r.digits(2);
    if (!om) return rfc3339_error(component("offset minute"));
    if (*om > 59) return rfc3339_error(range("offset minute", 0, 59));
    // Seconds by which local time is ahead of UTC, so it is subtracted later: 00:30 at +01:00 is
    // 23:30 UTC on the day before.
    offset = (*sign == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
  } else if (*sign != 'Z' && *sign != 'z') {
    return rfc3339_error(component("offset hour"));
  }
  if (!r.at_end()) return rfc3339_error("unexpected trailing characters; the end of input was expected");

  std::int64_t local = days_from_civil(*year, *month, *day) * kSecsPerDay + *hour * 3600 + *minute * 60;
  if (*second == 60) {
    // A leap second: read as 23:59:59.999999999 UTC on the last day of a month, or refused.
    std::int64_t utc = local + 59 - offset;
    // Floor division by hand, needed before 1970: 1969-12-31T23:59:60Z gives utc -1, hence day -1
    // and second 86,399 of that day.
    auto [days, secs_of_day] = std::pair(utc / kSecsPerDay - (utc % kSecsPerDay < 0 ? 1 : 0),
                                         ((utc % kSecsPerDay) + kSecsPerDay) % kSecsPerDay);
    Civil c = civil_from_days(days);
    // The test is made in UTC, not local time, so 1990-12-31T15:59:60-08:00 is accepted as the end
    // of December. Any fraction that was read is replaced by the fixed nanosecond part.
    if (secs_of_day != kSecsPerDay - 1 || c.day != days_in_month(c.year, c.month)) {
      return rfc3339_error(range("second", 0, 59));
    }
    return DateTime::from_secs_and_nanos(utc, 999'999'999);
  }
  // The fraction counts forward even before the epoch: 1969-12-31T23:59:59.5Z is -1,000,000,000 +
  // 500,000,000 = -500,000,000, which from_nanos floors to second -1 with 500,000,000 nanoseconds.
  __int128 instant = static_cast<__int128>(local + *second - offset) * 1'000'000'000 + nanos;
  auto value = DateTime::from_nanos(instant);
  if (!value) return rfc3339_error(value.error().message());
  return *value;
}

void format_subsecond_fraction(std::string& out, std::uint32_t nanos) {
  // Digits below a microsecond are cut off, so 999 nanoseconds write nothing at all, not even the
  // point.
  std::uint32_t micros = nanos / 1000;
  if (micros == 0) return;
  char digits[6];
  // Filled from the right so that leading zeros survive: 50,000,000 nanoseconds are 50,000
  // microseconds, giving "050000" and, once trimmed, ".05".
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + micros % 10);
    micros /= 10;
  }
  int len = 6;
  while (len > 1 && digits[len - 1] == '0') --len;
  out += '.';
  out.append(digits, static_cast<std::size_t>(len));
}

std::expected<std::string, DateTimeFormatError> format(const DateTime& value) {
  static constexpr std::string_view kRange =
      "RFC-3339 timestamps support dates between 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ";
  std::int64_t secs = value.secs();
  // Tested first so that the calendar conversion below only sees days within its range of years.
  if (secs < kMinSecs || secs > kMaxSecs) {
    return std::unexpected(DateTimeFormatError::out_of_range(std::string(kRange) + range("year", -9999, 9999)));
  }
  // Rounds the day down so that the second of the day is never negative: second -1 gives day -1
  // and 86,399, written as 1969-12-31T23:59:59Z.
  std::int64_t days = secs / kSecsPerDay - (secs % kSecsPerDay < 0 ? 1 : 0);
  std::int64_t sod = secs - days * kSecsPerDay;
  Civil c = civil_from_days(days);
  // Years -9999 to 0 pass the first test but are refused here, which also keeps the unsigned cast
  // and the two push2 calls for the year within range.
  if (c.year < 1) return std::unexpected(DateTimeFormatError::out_of_range(std::string(kRange)));
  std::string out;
  // The longest result is 27 characters: 19 for date and time, 7 for the fraction and 1 for the
  // 'Z'.
  out.reserve(30);
  auto y = static_cast<unsigned>(c.year);
  push2(out, y / 100);
  push2(out, y % 100);
  out += '-';
  push2(out, c.month);
  out += '-';
  push2(out, c.day);
  out += 'T';
  push2(out, static_cast<unsigned>(sod / 3600));
  out += ':';
  push2(out, static_cast<unsigned>(sod / 60 % 60));
  out += ':';
  push2(out, static_cast<unsigned>(sod % 60));
  format_subsecond_fraction(out, value.subsec_nanos());
  out += 'Z';
  return out;
}

}  // namespace rfc3339

namespace http_date {

std::expected<DateTime, DateTimeParseError> parse(std::string_view text) {
  auto invalid = [](std::string t) { return std::unexpected(DateTimeParseError::invalid(std::move(t))); };
  auto int_error = [] { return std::unexpected(DateTimeParseError::int_parse_error()); };
  // The fields below are cut out at fixed byte positions, so every byte has to be one character.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return invalid("date-time must be ASCII");
  }
  auto is_space = [](char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);

  const std::string_view shape = "incorrectly shaped string";
  // "Sun, 06 Nov 1994 08:49:37 GMT" is 29 characters long, and a point with three digits makes 33.
  // These length limits also make the fixed indexes below valid.
  if (text.size() < 29 || text.size() > 33 || !text.ends_with(" GMT") || text[16] != ' ' || text[19] != ':' ||
      text[22] != ':') {
    return invalid(std::string(shape));
  }
  std::uint32_t nanos = 0;
  if (text[25] == '.') {
    // Whatever lies between the point and " GMT". A point at index 25 implies a length of at least
    // 30, so the subtraction cannot wrap, and the upper limit of 33 leaves at most three
    // characters.
    std::string_view fraction = text.substr(26, text.size() - 4 - 26);
    auto v = nxr_trelk_types::primitive::parse_decimal_integer<std::uint32_t>(fraction);
    if (!v) return int_error();
    static constexpr std::uint32_t kScale[] = {0, 100'000'000, 10'000'000, 1'000'000};
    // The scale depends on the number of characters: ".5" gives 5 * 100,000,000 and ".005" gives 5
    // * 1,000,000.
    nanos = *v * kScale[fraction.size()];
  } else if (text[25] != ' ') {
    return invalid(std::string(shape));
  }
  auto hours = nxr_trelk_types::primitive::parse_decimal_integer<std::uint8_t>(text.substr(17, 2));
  if (!hours) return int_error();
  auto minutes = nxr_trelk_types::primitive::parse_decimal_integer<std::uint8_t>(text.substr(20, 2));
  if (!minutes) return int_error();
  auto seconds = nxr_trelk_types::primitive::parse_decimal_integer<std::uint8_t>(text.substr(23, 2));
  if (!seconds) return int_error();
  const std::string time_range = "time components are out of range: ";
  if (*hours > 23) return invalid(time_range + range("hour", 0, 23));
  if (*minutes > 59) return invalid(time_range + range("minute", 0, 59));
  // Unlike the RFC 3339 reader, this one takes no leap second; 60 is an error.
  if (*seconds > 59) return invalid(time_range + range("second", 0, 59));
  if (nanos >= 1'000'000'000) return invalid(time_range + range("nanosecond", 0, 999'999'999));

  // The spaces belong to the names, so one comparison checks the month and the separators on both
  // sides of it. Case matters.
  static constexpr std::array<std::string_view, 12> kMonths{" Jan ", " Feb ", " Mar ", " Apr ", " May ", " Jun ",
                                                            " Jul ", " Aug ", " Sep ", " Oct ", " Nov ", " Dec "};
  std::string_view month_text = text.substr(7, 5);
  // 0 stands for no match, which is why the index is stored plus one.
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == month_text) month = i + 1;
  }
  if (month == 0) return invalid("invalid month: " + std::string(month_text));
  auto year = nxr_trelk_types::primitive::parse_decimal_integer<std::int32_t>(text.substr(12, 4));
  if (!year) return int_error();
  auto day = nxr_trelk_types::primitive::parse_decimal_integer<std::uint8_t>(text.substr(5, 2));
  if (!day) return int_error();
  const std::string date_range = "date components are out of range: ";
  if (*year < -9999 || *year > 9999) return invalid(date_range + range("year", -9999, 9999));
  // Month and year must be settled first, since the longest allowed day depends on both.
  unsigned max_day = days_in_month(*year, month);
  if (*day < 1 || *day > max_day) return invalid(date_range + range("day", 1, max_day, true));

  std::int64_t secs = days_from_civil(*year, month, *day) * kSecsPerDay + *hours * 3600 + *minutes * 60 + *seconds;
  // The range check above keeps nanos below a full second, so this call does not panic on input
  // text.
  return DateTime::from_secs_and_nanos(secs, nanos);
}

}  // namespace http_date

namespace epoch_seconds {

// Writes the exact decimal value, with no limit on the year. Whole seconds return early, so the
// code after that can rely on a fraction that is not zero.
std::string format(const DateTime& value) {
  std::int64_t secs = value.secs();
  std::uint32_t nanos = value.subsec_nanos();
  if (nanos == 0) return fmt::format("{}", secs);
  std::string out;
  std::uint32_t fraction = nanos;
  if (secs < 0) {
    // The exact decimal value: (-2, 750000000) is -1.25 (not "-2.75", which reads back as
    // another instant).
    out = fmt::format("-{}", -(secs + 1));
    // The sign is written as text because the whole part can be 0: (-1, 500000000) becomes "-0"
    // and then "-0.5". Adding 1 before negating also keeps the smallest 64-bit second from
    // overflowing.
    fraction = 1'000'000'000 - nanos;
  } else {
    out = fmt::format("{}", secs);
  }
  // Padding to nine digits keeps leading zeros, so 50,000,000 ends up as ".05". The trimming stops
  // at a non-zero digit of the fraction and never reaches the point or the whole seconds.
  out += fmt::format(".{:09}", fraction);
  while (out.back() == '0') out.pop_back();
  return out;
}

}  // namespace epoch_seconds

}  // namespace nxr_trelk_types::date_time::format
