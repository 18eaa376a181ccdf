#include "kiv_auth/offset_date_time.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>

#include "base/civil_date.hpp"

namespace kiv_auth {

namespace {

using namespace std::chrono;

constexpr std::int64_t kNanosPerSec = 1'000'000'000;

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

Civil civil_from_secs(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  auto date = base::civil_date::civil_from_days(days);
  return Civil{date.year, date.month, date.day, static_cast<unsigned>(rem / 3600),
               static_cast<unsigned>(rem % 3600 / 60), static_cast<unsigned>(rem % 60)};
}

using base::civil_date::days_from_civil;
using base::civil_date::days_in_month;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}
wall_clock::ScopedWallClock::Source& clock_source() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& source = *new wall_clock::ScopedWallClock::Source();
  return source;
}

}  // namespace

OffsetDateTime OffsetDateTime::from_unix(std::int64_t secs, std::uint32_t nanos, std::int32_t offset_seconds) {
  secs = saturating_add(secs, nanos / kNanosPerSec);
  return OffsetDateTime(secs, static_cast<std::uint32_t>(nanos % kNanosPerSec), offset_seconds);
}

OffsetDateTime OffsetDateTime::from_system_time(system_clock::time_point t) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / kNanosPerSec;
  std::int64_t rem = ns % kNanosPerSec;
  if (rem < 0) {
    rem += kNanosPerSec;
    --secs;
  }
  return OffsetDateTime(secs, static_cast<std::uint32_t>(rem), 0);
}

OffsetDateTime OffsetDateTime::now_utc() { return from_system_time(wall_clock::now()); }

OffsetDateTime OffsetDateTime::plus_seconds(std::int64_t secs) const {
  return OffsetDateTime(saturating_add(secs_, secs), nanos_, offset_);
}

std::expected<OffsetDateTime, std::string> OffsetDateTime::parse_rfc3339(std::string_view text) {
  auto fail = [&](std::string_view why) -> std::unexpected<std::string> {
    return std::unexpected(fmt::format("invalid date-time {}: {}", base::debug_string(std::string(text)), why));
  };
  std::size_t i = 0;
  auto digits = [&](std::size_t n, unsigned& out) -> bool {
    if (i + n > text.size()) return false;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = text[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    i += n;
    out = v;
    return true;
  };
  auto expect = [&](char a, char b = 0) -> bool {
    if (i < text.size() && (text[i] == a || (b != 0 && text[i] == b))) {
      ++i;
      return true;
    }
    return false;
  };
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day)) {
    return fail("expected a date YYYY-MM-DD");
  }
  if (!expect('T', 't')) return fail("expected \"T\" between date and time");
  if (!digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') || !digits(2, second)) {
    return fail("expected a time HH:MM:SS");
  }
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > days_in_month(year, month)) return fail("day out of range");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");
  std::uint32_t nanos = 0;
  if (expect('.')) {
    std::size_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) return fail("expected fraction digits after \".\"");
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (expect('Z', 'z')) {
    offset = 0;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    bool negative = text[i] == '-';
    ++i;
    unsigned oh = 0, om = 0;
    if (!digits(2, oh) || !expect(':') || !digits(2, om)) return fail("expected an offset +HH:MM");
    if (oh > 23 || om > 59) return fail("offset out of range");
    offset = static_cast<std::int32_t>(oh * 3600 + om * 60);
    if (negative) offset = -offset;
  } else {
    return fail("expected \"Z\" or an offset");
  }
  if (i != text.size()) return fail("unexpected characters after the date-time");
  std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return OffsetDateTime(local - offset, nanos, offset);
}

std::expected<std::string, std::string> OffsetDateTime::to_rfc3339() const {
  if (offset_ % 60 != 0) return std::unexpected(std::string("the offset has a seconds part"));
  Civil c = civil_from_secs(saturating_add(secs_, offset_));
  if (c.year < 0 || c.year > 9999) {
    return std::unexpected(fmt::format("the year {} is outside 0 to 9999", c.year));
  }
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (nanos_ != 0) {
    std::string frac = fmt::format("{:09}", nanos_);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    std::int32_t off = offset_ < 0 ? -offset_ : offset_;
    out += fmt::format("{}{:02}:{:02}", offset_ < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
  }
  return out;
}

void OffsetDateTime::fmt_debug(base::DebugFormatter& f) const {
  Civil c = civil_from_secs(saturating_add(secs_, offset_));
  std::int64_t off = offset_ < 0 ? -std::int64_t(offset_) : offset_;
  f.write(fmt::format("{}-{:02}-{:02} {}:{:02}:{:02}.{:09} {}{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                      c.minute, c.second, nanos_, offset_ < 0 ? '-' : '+', off / 3600, off % 3600 / 60, off % 60));
}

namespace wall_clock {

system_clock::time_point now() {
  {
    std::lock_guard lock(clock_mutex());
    if (clock_source()) return clock_source()();
  }
  return system_clock::now();
}

ScopedWallClock::ScopedWallClock(Source source) {
  std::lock_guard lock(clock_mutex());
  previous_ = std::exchange(clock_source(), std::move(source));
}

ScopedWallClock::~ScopedWallClock() {
  std::lock_guard lock(clock_mutex());
  clock_source() = std::move(previous_);
}

}  // namespace wall_clock

}  // namespace kiv_auth
