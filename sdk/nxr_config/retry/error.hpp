#pragma once
// Why the retry settings of the environment or the profile cannot be used.
//
//   RetryConfigError::max_attempts_must_not_be_zero().message()
//   // "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an
//   //  integer greater than or equal to one."

#include <optional>
#include <string>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace nxr_config::retry::error {

class RetryConfigError {
 public:
  enum class Kind { InvalidRetryMode, MaxAttemptsMustNotBeZero, FailedToParseMaxAttempts };

  // "invalid retry configuration", the retry-mode parse error as its cause.
  template <class E>
  static RetryConfigError invalid_retry_mode(E source) {
    return RetryConfigError(Kind::InvalidRetryMode, base::BoxError(std::move(source)));
  }
  static RetryConfigError max_attempts_must_not_be_zero() { return RetryConfigError(Kind::MaxAttemptsMustNotBeZero, std::nullopt); }
  // "failed to parse max attempts", the integer-parse error as its cause.
  template <class E>
  static RetryConfigError failed_to_parse_max_attempts(E source) {
    return RetryConfigError(Kind::FailedToParseMaxAttempts, base::BoxError(std::move(source)));
  }

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  const base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  // InvalidRetryMode { source: .. }, MaxAttemptsMustNotBeZero, FailedToParseMaxAttempts { source: .. }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  RetryConfigError(Kind kind, std::optional<base::BoxError> source) : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  std::optional<base::BoxError> source_;
};

}  // namespace nxr_config::retry::error

BASE_FMT_DISPLAY(nxr_config::retry::error::RetryConfigError);
