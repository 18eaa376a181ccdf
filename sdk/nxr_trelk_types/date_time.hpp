#pragma once
// DateTime: the instant type of the SDK, whole seconds since the Unix epoch (the floor for
// instants before it) plus nanoseconds counted forward from that second, and its three wire
// formats: date-time (RFC 3339, written in UTC with "Z"), http-date (IMF-fixdate, read only)
// and epoch-seconds (decimal seconds, written only).
//
//   auto t = DateTime::from_str("1985-04-12T23:20:50.52Z", TimestampFormat::DateTime);
//   t->fmt(TimestampFormat::EpochSeconds);   // "482196050.52"

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_trelk_types::date_time {

enum class TimestampFormat {
  // RFC 3339, offsets refused on input.
  DateTime,
  // RFC 3339, numeric offsets accepted on input.
  DateTimeWithOffset,
  HttpDate,
  EpochSeconds,
};
using Format = TimestampFormat;

class DateTimeParseError {
 public:
  enum class Kind { Invalid, IntParseError };

  static DateTimeParseError invalid(std::string text) { return DateTimeParseError(Kind::Invalid, std::move(text)); }
  static DateTimeParseError int_parse_error() { return DateTimeParseError(Kind::IntParseError, {}); }

  Kind kind() const { return kind_; }
  // "invalid date-time: <text>" or "failed to parse int".
  std::string message() const;
  std::string to_string() const { return message(); }
  // DateTimeParseError { kind: Invalid("...") } / DateTimeParseError { kind: IntParseError }
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const DateTimeParseError&) const = default;

 private:
  DateTimeParseError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

class DateTimeFormatError {
 public:
  // Unsupported: a format that is only ever read (http-date).
  enum class Kind { OutOfRange, Unsupported };

  static DateTimeFormatError out_of_range(std::string text) { return DateTimeFormatError(Kind::OutOfRange, std::move(text)); }
  static DateTimeFormatError unsupported(std::string text) { return DateTimeFormatError(Kind::Unsupported, std::move(text)); }

  Kind kind() const { return kind_; }
  // "date-time cannot be formatted since it is out of range: <text>" /
  // "date-time cannot be formatted: <text>"
  std::string message() const;
  std::string to_string() const { return message(); }
  // DateTimeFormatError { kind: OutOfRange("...") }
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const DateTimeFormatError&) const = default;

 private:
  DateTimeFormatError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

class ConversionError {
 public:
  explicit ConversionError(std::string_view message) : message_(message) {}
  std::string message() const { return std::string(message_); }
  std::string to_string() const { return message(); }
  // ConversionError("...")
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("ConversionError").field(message_).finish(); }
  bool operator==(const ConversionError&) const = default;

 private:
  std::string_view message_;  // always a literal
};

class DateTime {
 public:
  using SystemTime = std::chrono::system_clock::time_point;

  static DateTime from_secs(std::int64_t secs) { return DateTime(secs, 0); }
  static DateTime from_millis(std::int64_t millis);
  static std::expected<DateTime, ConversionError> from_nanos(__int128 nanos);
  // Nanoseconds of 1,000,000,000 or more stop the program.
  static DateTime from_secs_and_nanos(std::int64_t secs, std::uint32_t nanos);
  // `fraction` in [0, 1): truncated to nanoseconds, clamped, a full second carried over.
  static DateTime from_fractional_secs(std::int64_t secs, double fraction);
  // Seconds saturate at the 64-bit limits; NaN gives the epoch.
  static DateTime from_secs_f64(double secs);
  static DateTime from_system_time(SystemTime time);
  static std::expected<DateTime, DateTimeParseError> from_str(std::string_view text, TimestampFormat format);

  std::int64_t secs() const { return seconds_; }
  std::uint32_t subsec_nanos() const { return subsecond_nanos_; }
  bool has_subsec_nanos() const { return subsecond_nanos_ != 0; }
  __int128 as_nanos() const { return static_cast<__int128>(seconds_) * 1'000'000'000 + subsecond_nanos_; }
  double as_secs_f64() const { return static_cast<double>(seconds_) + subsecond_nanos_ / 1'000'000'000.0; }
  // Nanoseconds of 1,000,000,000 or more stop the program.
  void set_subsec_nanos(std::uint32_t nanos);

  std::expected<SystemTime, ConversionError> to_system_time() const;
  // date-time or epoch-seconds; http-date is read only and refused here.
  std::expected<std::string, DateTimeFormatError> fmt(TimestampFormat format) const;

  // The date-time text, or the epoch-seconds text when the year is out of range.
  std::string to_string() const;
  void fmt_debug(base::DebugFormatter& f) const { f.write(to_string()); }

  auto operator<=>(const DateTime&) const = default;
  bool operator==(const DateTime&) const = default;

 private:
  DateTime(std::int64_t secs, std::uint32_t nanos) : seconds_(secs), subsecond_nanos_(nanos) {}
  std::int64_t seconds_;
  std::uint32_t subsecond_nanos_;
};

namespace format {
namespace rfc3339 {
std::expected<DateTime, DateTimeParseError> parse(std::string_view text, bool allow_offsets);
std::expected<std::string, DateTimeFormatError> format(const DateTime& value);
// "", or "." and the microseconds without trailing zeros.
void format_subsecond_fraction(std::string& out, std::uint32_t nanos);
}  // namespace rfc3339
namespace http_date {
std::expected<DateTime, DateTimeParseError> parse(std::string_view text);
}  // namespace http_date
namespace epoch_seconds {
std::string format(const DateTime& value);
}  // namespace epoch_seconds
}  // namespace format

}  // namespace nxr_trelk_types::date_time

BASE_FMT_DISPLAY(nxr_trelk_types::date_time::DateTime);
BASE_FMT_DISPLAY(nxr_trelk_types::date_time::DateTimeParseError);
BASE_FMT_DISPLAY(nxr_trelk_types::date_time::DateTimeFormatError);
BASE_FMT_DISPLAY(nxr_trelk_types::date_time::ConversionError);
