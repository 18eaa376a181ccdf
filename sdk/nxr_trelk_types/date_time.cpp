/*
 * Builds instants from seconds, milliseconds, nanoseconds, floating-point numbers and the system
 * clock, turns them back into clock time, and routes text reading and writing to the format
 * namespaces. An instant is a second rounded down plus a nanosecond part from 0 to 999,999,999,
 * and the factories here keep that form by flooring or by checking the part. Text that cannot be
 * read and instants that do not fit a target come back as error values, whereas a nanosecond part
 * of a full second or more ends in a panic.
 */
#include "nxr_trelk_types/date_time.hpp"

#include <cmath>
#include <limits>

#include "base/panic.hpp"

namespace nxr_trelk_types::date_time {

namespace {

constexpr std::int64_t kNanosPerSec = 1'000'000'000;

// Floor division and the matching non-negative remainder.
template <class I>
std::pair<I, I> floor_div(I n, I d) {
  // Integer division truncates toward zero, so a negative remainder means the quotient is one too
  // high: -1500 by 1000 gives -1 and -500, corrected to -2 and 500. The divisor must be positive.
  I q = n / d;
  I r = n % d;
  if (r < 0) {
    q -= 1;
    r += d;
  }
  return {q, r};
}

void check_nanos(std::uint32_t nanos) {
  if (nanos >= kNanosPerSec) base::panic(fmt::format("{} is > 1_000_000_000", nanos));
}

}  // namespace

std::string DateTimeParseError::message() const {
  if (kind_ == Kind::IntParseError) return "failed to parse int";
  return "invalid date-time: " + text_;
}

void DateTimeParseError::fmt_debug(base::DebugFormatter& f) const {
  std::string kind;
  base::DebugFormatter kf(kind, f.alternate());
  if (kind_ == Kind::IntParseError) {
    kf.write("IntParseError");
  } else {
    kf.debug_tuple("Invalid").field(text_).finish();
  }
  f.debug_struct("DateTimeParseError").field_raw("kind", kind).finish();
}

std::string DateTimeFormatError::message() const {
  if (kind_ == Kind::Unsupported) return "date-time cannot be formatted: " + text_;
  return "date-time cannot be formatted since it is out of range: " + text_;
}

void DateTimeFormatError::fmt_debug(base::DebugFormatter& f) const {
  std::string kind;
  base::DebugFormatter kf(kind, f.alternate());
  kf.debug_tuple(kind_ == Kind::Unsupported ? "Unsupported" : "OutOfRange").field(text_).finish();
  f.debug_struct("DateTimeFormatError").field_raw("kind", kind).finish();
}

DateTime DateTime::from_millis(std::int64_t millis) {
  // The remainder is 0 to 999, so its product with 1,000,000 stays below a full second; -1 becomes
  // second -1 with 999,000,000 nanoseconds.
  auto [secs, rem] = floor_div<std::int64_t>(millis, 1000);
  return DateTime(secs, static_cast<std::uint32_t>(rem * 1'000'000));
}

std::expected<DateTime, ConversionError> DateTime::from_nanos(__int128 nanos) {
  auto [secs, rem] = floor_div<__int128>(nanos, kNanosPerSec);
  // Compared while still 128 bits wide, because the narrowing cast below would silently drop the
  // high bits.
  if (secs > std::numeric_limits<std::int64_t>::max() || secs < std::numeric_limits<std::int64_t>::min()) {
    return std::unexpected(ConversionError("given epoch nanos are too large to fit into a DateTime"));
  }
  return DateTime(static_cast<std::int64_t>(secs), static_cast<std::uint32_t>(rem));
}

DateTime DateTime::from_secs_and_nanos(std::int64_t secs, std::uint32_t nanos) {
  check_nanos(nanos);
  return DateTime(secs, nanos);
}

DateTime DateTime::from_fractional_secs(std::int64_t secs, double fraction) {
  double scaled = fraction * 1e9;
  std::uint32_t nanos = 0;
  if (scaled >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    nanos = std::numeric_limits<std::uint32_t>::max();
  } else if (scaled > 0) {  // NaN and negative products give 0
    nanos = static_cast<std::uint32_t>(scaled);
  }
  // A fraction of exactly 1.0 arrives here as 1,000,000,000 and moves into the seconds. The test
  // against the largest second keeps the increment from overflowing.
  if (nanos == kNanosPerSec && secs < std::numeric_limits<std::int64_t>::max()) {
    secs += 1;
    nanos = 0;
  }
  return from_secs_and_nanos(secs, nanos);
}

DateTime DateTime::from_secs_f64(double secs) {
  // Flooring keeps the fraction non-negative: -1.25 splits into -2 and 0.75. A tiny negative such
  // as -1e-20 floors to -1 and leaves a difference that rounds to 1.0, which from_fractional_secs
  // carries back to second 0.
  double whole = std::floor(secs);
  std::int64_t s = 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  if (whole >= 9223372036854775808.0) {
    s = std::numeric_limits<std::int64_t>::max();
  } else if (whole < -9223372036854775808.0) {
    s = std::numeric_limits<std::int64_t>::min();
  } else if (!std::isnan(whole)) {
    s = static_cast<std::int64_t>(whole);
  }
  // For an infinity the difference is NaN, which becomes 0 nanoseconds beside the saturated
  // second.
  return from_fractional_secs(s, secs - whole);
}

DateTime DateTime::from_system_time(SystemTime time) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // The clock's range (64-bit nanoseconds) always fits.
  return *from_nanos(nanos);
}

void DateTime::set_subsec_nanos(std::uint32_t nanos) {
  check_nanos(nanos);
  subsecond_nanos_ = nanos;
}

std::expected<DateTime::SystemTime, ConversionError> DateTime::to_system_time() const {
  using Rep = SystemTime::duration::rep;
  constexpr auto per_sec = static_cast<__int128>(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(1)).count());
  // The nanoseconds are multiplied before the division, which would otherwise yield 0. With
  // 1,000,000 ticks per second, 1,999 nanoseconds become 1 tick and the rest is cut off.
  __int128 ticks = static_cast<__int128>(seconds_) * per_sec +
                   static_cast<__int128>(subsecond_nanos_) * per_sec / kNanosPerSec;
  if (ticks > std::numeric_limits<Rep>::max() || ticks < std::numeric_limits<Rep>::min()) {
    return std::unexpected(ConversionError(seconds_ >= 0 ? "overflow occurred when adding duration to UNIX_EPOCH"
                                                         : "overflow occurred when subtracting duration from UNIX_EPOCH"));
  }
  return SystemTime(SystemTime::duration(static_cast<Rep>(ticks)));
}

std::expected<DateTime, DateTimeParseError> DateTime::from_str(std::string_view text, TimestampFormat format) {
  switch (format) {
    case TimestampFormat::DateTime: return format::rfc3339::parse(text, false);
    case TimestampFormat::DateTimeWithOffset: return format::rfc3339::parse(text, true);
    case TimestampFormat::HttpDate: return format::http_date::parse(text);
    case TimestampFormat::EpochSeconds: break;
  }
  return std::unexpected(DateTimeParseError::invalid("epoch-seconds text is not read as a date-time"));
}

std::expected<std::string, DateTimeFormatError> DateTime::fmt(TimestampFormat format) const {
  switch (format) {
    case TimestampFormat::DateTime:
    case TimestampFormat::DateTimeWithOffset: return format::rfc3339::format(*this);
    case TimestampFormat::EpochSeconds: return format::epoch_seconds::format(*this);
    case TimestampFormat::HttpDate: break;
  }
  return std::unexpected(DateTimeFormatError::unsupported("http-date is only read, never written"));
}

std::string DateTime::to_string() const {
  auto text = format::rfc3339::format(*this);
  // Epoch-seconds has no range limit and returns a plain string, so this fallback cannot fail.
  return text ? std::move(*text) : format::epoch_seconds::format(*this);
}

}  // namespace nxr_trelk_types::date_time
