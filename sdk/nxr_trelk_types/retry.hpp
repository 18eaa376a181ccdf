#pragma once
// Retry vocabulary shared by the whole SDK: the kinds of retryable failures and the retry
// settings.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_types::retry {

// The kind of a retryable failure; it prices a retry and tells the rate limiter whether the
// attempt was throttled.
enum class ErrorKind { TransientError, ThrottlingError, ServerError, ClientError };

// "transient error", "throttling error", "server error", "client error".
std::string_view error_kind_text(ErrorKind kind);
// "TransientError", ...
std::string_view error_kind_name(ErrorKind kind);
inline std::string to_string(ErrorKind kind) { return std::string(error_kind_text(kind)); }
inline void fmt_debug(::base::DebugFormatter& f, ErrorKind kind) { f.write(error_kind_name(kind)); }

// Standard, or Adaptive (adds the client rate limiter).
enum class RetryMode { Standard, Adaptive };
std::string_view retry_mode_name(RetryMode mode);
inline void fmt_debug(::base::DebugFormatter& f, RetryMode mode) { f.write(retry_mode_name(mode)); }

// The text of a retry-mode setting that is neither "standard" nor "adaptive".
class RetryModeParseError {
 public:
  explicit RetryModeParseError(std::string message) : message_(std::move(message)) {}
  // "error parsing string '<text>' as RetryMode, valid options are: [\n    Standard,\n]"
  std::string message() const;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("RetryModeParseError").field("message", message_).finish(); }
  std::string to_string() const { return message(); }

 private:
  std::string message_;
};

// "standard" or "adaptive", any ASCII case, with white space around.
std::expected<RetryMode, RetryModeParseError> parse_retry_mode(std::string_view text);

// Whether a connection that produced a transient error is closed.
enum class ReconnectMode { ReconnectOnTransientError, ReuseAllConnections };
std::string_view reconnect_mode_name(ReconnectMode mode);
inline void fmt_debug(::base::DebugFormatter& f, ReconnectMode mode) { f.write(reconnect_mode_name(mode)); }

class RetryConfig {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<RetryConfig>;

  // Standard mode, 3 attempts (the first included), 1 s initial and 20 s maximum backoff,
  // reconnecting on transient errors, with jitter.
  static RetryConfig standard() { return RetryConfig(RetryMode::Standard); }
  // The same in adaptive mode.
  static RetryConfig adaptive() { return RetryConfig(RetryMode::Adaptive); }
  // One attempt only.
  static RetryConfig disabled() { return standard().with_max_attempts(1); }

  RetryMode mode() const { return mode_; }
  std::uint32_t max_attempts() const { return max_attempts_; }
  std::chrono::nanoseconds initial_backoff() const { return initial_backoff_; }
  std::chrono::nanoseconds max_backoff() const { return max_backoff_; }
  ReconnectMode reconnect_mode() const { return reconnect_mode_; }
  bool use_static_exponential_base() const { return use_static_exponential_base_; }
  // Retries are on when more than one attempt is allowed.
  bool has_retry() const { return max_attempts_ > 1; }

  RetryConfig with_retry_mode(RetryMode mode) const {
    RetryConfig c = *this;
    c.mode_ = mode;
    return c;
  }
  RetryConfig with_max_attempts(std::uint32_t n) const {
    RetryConfig c = *this;
    c.max_attempts_ = n;
    return c;
  }
  RetryConfig with_initial_backoff(std::chrono::nanoseconds d) const {
    RetryConfig c = *this;
    c.initial_backoff_ = d;
    return c;
  }
  RetryConfig with_max_backoff(std::chrono::nanoseconds d) const {
    RetryConfig c = *this;
    c.max_backoff_ = d;
    return c;
  }
  RetryConfig with_reconnect_mode(ReconnectMode mode) const {
    RetryConfig c = *this;
    c.reconnect_mode_ = mode;
    return c;
  }
  RetryConfig with_use_static_exponential_base(bool on) const {
    RetryConfig c = *this;
    c.use_static_exponential_base_ = on;
    return c;
  }

  bool operator==(const RetryConfig&) const = default;
  // RetryConfig { mode: .., max_attempts: .., initial_backoff: .., max_backoff: .., reconnect_mode: ..,
  // use_static_exponential_base: .. }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  explicit RetryConfig(RetryMode mode) : mode_(mode) {}
  RetryMode mode_;
  std::uint32_t max_attempts_ = 3;
  std::chrono::nanoseconds initial_backoff_ = std::chrono::seconds(1);
  std::chrono::nanoseconds max_backoff_ = std::chrono::seconds(20);
  ReconnectMode reconnect_mode_ = ReconnectMode::ReconnectOnTransientError;
  bool use_static_exponential_base_ = false;
};

}  // namespace nxr_trelk_types::retry

BASE_FMT_DISPLAY(nxr_trelk_types::retry::RetryModeParseError);
