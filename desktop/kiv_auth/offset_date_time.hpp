#pragma once
// The date-time of the stored log-in records: an instant with nanosecond precision and the UTC
// offset it was written with, over the whole range of four-digit years and beyond (seconds and
// nanoseconds, not a 64-bit nanosecond count), with its RFC 3339 reading and writing.
//
//   auto t = OffsetDateTime::parse_rfc3339("2025-01-31T11:15:02.5+02:00");  // offset kept
//   t->to_rfc3339();                 // "2025-01-31T11:15:02.5+02:00"
//   t->to_utc().to_rfc3339();        // "2025-01-31T09:15:02.5Z"
//
// Reading takes "T" or "t", "Z" or "z" or a numeric offset "+HH:MM"/"-HH:MM", and one or more
// fraction digits (those past the ninth are dropped). Leap seconds (second 60) are refused.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace kiv_auth {

class OffsetDateTime {
 public:
  // The instant `secs` seconds and `nanos` nanoseconds after 1970-01-01T00:00:00Z, shown at the
  // offset `offset_seconds`. Nanoseconds of 1,000,000,000 or more are carried into seconds.
  static OffsetDateTime from_unix(std::int64_t secs, std::uint32_t nanos = 0, std::int32_t offset_seconds = 0);
  static OffsetDateTime from_system_time(std::chrono::system_clock::time_point t);
  // The current wall-clock time (see wall_clock), offset zero.
  static OffsetDateTime now_utc();

  // Parses an RFC 3339 text; the error is the parser's message.
  static std::expected<OffsetDateTime, std::string> parse_rfc3339(std::string_view text);

  std::int64_t unix_seconds() const { return secs_; }
  std::uint32_t nanosecond() const { return nanos_; }
  std::int32_t offset_seconds() const { return offset_; }
  // The same instant at offset zero.
  OffsetDateTime to_utc() const { return from_unix(secs_, nanos_, 0); }
  // The instant moved by `secs` seconds (saturating), same offset.
  OffsetDateTime plus_seconds(std::int64_t secs) const;

  // The RFC 3339 text: "YYYY-MM-DDTHH:MM:SS", the nanoseconds after "." with trailing zeros
  // removed when not zero, then "Z" for offset zero or "+HH:MM"/"-HH:MM". Fails for a year
  // (at the offset) outside 0..9999 or an offset with a seconds part; the error is a message.
  std::expected<std::string, std::string> to_rfc3339() const;

  // Compared as instants: the same moment under two offsets is equal.
  bool operator==(const OffsetDateTime& o) const { return secs_ == o.secs_ && nanos_ == o.nanos_; }
  std::strong_ordering operator<=>(const OffsetDateTime& o) const {
    if (auto c = secs_ <=> o.secs_; c != 0) return c;
    return nanos_ <=> o.nanos_;
  }
  // Same instant and same offset.
  bool identical(const OffsetDateTime& o) const { return *this == o && offset_ == o.offset_; }

  // 2025-01-31 9:15:02.123456789 +00:00:00
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  OffsetDateTime(std::int64_t secs, std::uint32_t nanos, std::int32_t offset)
      : secs_(secs), nanos_(nanos), offset_(offset) {}
  std::int64_t secs_ = 0;
  std::uint32_t nanos_ = 0;
  std::int32_t offset_ = 0;
};

// The wall clock the log-in reads (token expiry, new tokens): the system clock unless a
// ScopedWallClock is in force.
namespace wall_clock {
std::chrono::system_clock::time_point now();

// Installs a fixed or moving time source for tests, process-wide, until destroyed.
class ScopedWallClock {
 public:
  using Source = std::function<std::chrono::system_clock::time_point()>;
  explicit ScopedWallClock(Source source);
  ~ScopedWallClock();
  ScopedWallClock(const ScopedWallClock&) = delete;
  ScopedWallClock& operator=(const ScopedWallClock&) = delete;

 private:
  Source previous_;
};
}  // namespace wall_clock

}  // namespace kiv_auth
