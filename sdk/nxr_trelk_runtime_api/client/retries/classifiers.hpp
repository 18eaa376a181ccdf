#pragma once
// The verdict of a retry classifier on one attempt.

#include <chrono>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_runtime_api::client::interceptors::context {
class InterceptorContext;
}

namespace nxr_trelk_runtime_api::client::retries::classifiers {

using nxr_trelk_types::retry::ErrorKind;

// Why a retry is worth making: a retryable error of a kind, with the delay the server asked for.
class RetryReason {
 public:
  static RetryReason retryable_error(ErrorKind kind, std::optional<std::chrono::nanoseconds> retry_after = std::nullopt) {
    return RetryReason(kind, retry_after);
  }
  ErrorKind kind() const { return kind_; }
  const std::optional<std::chrono::nanoseconds>& retry_after() const { return retry_after_; }

  // The kind's text, " error", then " after <duration>" when the server asked for a delay.
  std::string to_string() const;
  // RetryableError { kind: .., retry_after: .. }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("RetryableError").field("kind", kind_).field("retry_after", retry_after_).finish();
  }
  bool operator==(const RetryReason&) const = default;

 private:
  RetryReason(ErrorKind kind, std::optional<std::chrono::nanoseconds> after) : kind_(kind), retry_after_(after) {}
  ErrorKind kind_;
  std::optional<std::chrono::nanoseconds> retry_after_;
};

class RetryAction {
 public:
  enum class Kind { NoActionIndicated, RetryIndicated, RetryForbidden };

  // NoActionIndicated.
  RetryAction() = default;
  static RetryAction no_action_indicated() { return RetryAction(); }
  static RetryAction retry_forbidden() { return RetryAction(Kind::RetryForbidden, std::nullopt); }
  static RetryAction retry_indicated(RetryReason reason) { return RetryAction(Kind::RetryIndicated, reason); }
  static RetryAction retryable_error(ErrorKind kind) { return retry_indicated(RetryReason::retryable_error(kind)); }
  static RetryAction retryable_error_with_explicit_delay(ErrorKind kind, std::chrono::nanoseconds retry_after) {
    return retry_indicated(RetryReason::retryable_error(kind, retry_after));
  }
  static RetryAction transient_error() { return retryable_error(ErrorKind::TransientError); }
  static RetryAction throttling_error() { return retryable_error(ErrorKind::ThrottlingError); }
  static RetryAction server_error() { return retryable_error(ErrorKind::ServerError); }
  static RetryAction client_error() { return retryable_error(ErrorKind::ClientError); }

  Kind kind() const { return kind_; }
  bool should_retry() const { return kind_ == Kind::RetryIndicated; }
  const RetryReason* retry_reason() const { return reason_ ? &*reason_ : nullptr; }

  // "no action indicated", "retry <reason>", "retry forbidden"
  std::string to_string() const;
  // NoActionIndicated / RetryIndicated(RetryableError { .. }) / RetryForbidden
  void fmt_debug(::base::DebugFormatter& f) const;
  bool operator==(const RetryAction&) const = default;

 private:
  RetryAction(Kind kind, std::optional<RetryReason> reason) : kind_(kind), reason_(reason) {}
  Kind kind_ = Kind::NoActionIndicated;
  std::optional<RetryReason> reason_;
};

// The order in which the built components run their classifiers: ascending by value, a later
// classifier's opinion replacing an earlier one's.
class RetryClassifierPriority {
 public:
  // Custom 0.
  constexpr RetryClassifierPriority() = default;
  static constexpr RetryClassifierPriority http_status_code_classifier() { return RetryClassifierPriority(Tier::HttpStatusCode, 0); }
  static constexpr RetryClassifierPriority modeled_as_retryable_classifier() {
    return RetryClassifierPriority(Tier::ModeledAsRetryable, 10);
  }
  static constexpr RetryClassifierPriority transient_error_classifier() {
    return RetryClassifierPriority(Tier::TransientError, 20);
  }
  static constexpr RetryClassifierPriority custom(std::int8_t value) { return RetryClassifierPriority(Tier::Custom, value); }

  constexpr std::int8_t as_i8() const { return value_; }
  friend constexpr auto operator<=>(RetryClassifierPriority a, RetryClassifierPriority b) { return a.value_ <=> b.value_; }
  friend constexpr bool operator==(RetryClassifierPriority a, RetryClassifierPriority b) { return a.value_ == b.value_; }

  // HttpStatusCodeClassifier / ModeledAsRetryableClassifier / TransientErrorClassifier / Custom(n)
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  enum class Tier { HttpStatusCode, ModeledAsRetryable, TransientError, Custom };
  constexpr RetryClassifierPriority(Tier tier, std::int8_t value) : tier_(tier), value_(value) {}
  Tier tier_ = Tier::Custom;
  std::int8_t value_ = 0;
};

// A retry classifier: judges an attempt's outcome.
class ClassifyRetry {
 public:
  virtual ~ClassifyRetry() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual RetryAction classify_retry(const interceptors::context::InterceptorContext& context) const = 0;
  virtual std::string_view name() const = 0;
  virtual RetryClassifierPriority priority() const { return RetryClassifierPriority(); }
};

class SharedRetryClassifier : public shared::SharedHandle<ClassifyRetry> {
 public:
  using SharedHandle::SharedHandle;

  RetryAction classify_retry(const interceptors::context::InterceptorContext& context) const {
    return inner_->classify_retry(context);
  }
  std::string_view name() const { return inner_->name(); }
  RetryClassifierPriority priority() const { return inner_->priority(); }
};

}  // namespace nxr_trelk_runtime_api::client::retries::classifiers

BASE_FMT_DISPLAY(nxr_trelk_runtime_api::client::retries::classifiers::RetryReason);
BASE_FMT_DISPLAY(nxr_trelk_runtime_api::client::retries::classifiers::RetryAction);
