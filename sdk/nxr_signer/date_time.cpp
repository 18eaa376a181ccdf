#include "nxr_signer/date_time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace nxr_signer::date_time {

namespace {

// The UTC calendar fields of the whole second at or before `time` (never local time).
std::tm utc_fields(SystemTime time) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm out{};
  if (gmtime_r(&t, &out) == nullptr) out = std::tm{};
  return out;
}

}  // namespace

std::string format_date(SystemTime time) {
  const std::tm tm = utc_fields(time);
  return fmt::format("{:04}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string format_date_time(SystemTime time) {
  const std::tm tm = utc_fields(time);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace nxr_signer::date_time
