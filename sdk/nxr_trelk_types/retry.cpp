/*
 * Turns the retry enumerations into text and reads a retry mode back from a setting. Parsing trims
 * the text, compares it without regard to ASCII case, and on failure hands the trimmed text to the
 * error, which builds its message only when asked.
 */
#include "nxr_trelk_types/retry.hpp"

#include <vector>

namespace nxr_trelk_types::retry {

std::string_view error_kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::TransientError: return "transient error";
    case ErrorKind::ThrottlingError: return "throttling error";
    case ErrorKind::ServerError: return "server error";
    case ErrorKind::ClientError: return "client error";
  }
  // Reached only by a value outside the enumerators, for instance one made by a cast.
  return "";
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::TransientError: return "TransientError";
    case ErrorKind::ThrottlingError: return "ThrottlingError";
    case ErrorKind::ServerError: return "ServerError";
    case ErrorKind::ClientError: return "ClientError";
  }
  return "";
}

std::string_view retry_mode_name(RetryMode mode) { return mode == RetryMode::Standard ? "Standard" : "Adaptive"; }

std::string_view reconnect_mode_name(ReconnectMode mode) {
  return mode == ReconnectMode::ReconnectOnTransientError ? "ReconnectOnTransientError" : "ReuseAllConnections";
}

std::string RetryModeParseError::message() const {
  // Only Standard is listed, though "adaptive" is accepted too.
  std::vector<::base::DebugRaw> options{::base::DebugRaw{"Standard"}};
  // The pretty form spreads the list over several lines, so the message itself contains line
  // breaks.
  return "error parsing string '" + message_ + "' as RetryMode, valid options are: " + ::base::debug_string_pretty(options);
}

namespace {
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths are also what keeps b[i] in range in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, independent of the locale; other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

std::expected<RetryMode, RetryModeParseError> parse_retry_mode(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto first = text.find_first_not_of(kSpace);
  // For empty or all-blank text first is npos, and substr(npos) would throw, hence the separate
  // empty case.
  std::string_view trimmed = first == std::string_view::npos ? std::string_view() : text.substr(first);
  // With " Adaptive " the view is now "Adaptive ", the last non-blank is at 7, and 8 characters
  // are kept. For an empty view npos + 1 wraps to 0, which leaves it empty.
  trimmed = trimmed.substr(0, trimmed.find_last_not_of(kSpace) + 1);
  if (equals_ignore_ascii_case(trimmed, "standard")) return RetryMode::Standard;
  if (equals_ignore_ascii_case(trimmed, "adaptive")) return RetryMode::Adaptive;
  // The error owns a copy, so it may outlive the caller's text.
  return std::unexpected(RetryModeParseError(std::string(trimmed)));
}

void RetryConfig::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("RetryConfig")
      .field("mode", mode_)
      .field("max_attempts", max_attempts_)
      .field("initial_backoff", initial_backoff_)
      .field("max_backoff", max_backoff_)
      .field("reconnect_mode", reconnect_mode_)
      .field("use_static_exponential_base", use_static_exponential_base_)
      .finish();
}

}  // namespace nxr_trelk_types::retry
