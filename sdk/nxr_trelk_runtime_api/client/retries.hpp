#pragma once
// The retry strategy interface and the attempt counter the orchestrator keeps in the bag.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "base/error.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime_api::client::interceptors::context {
class InterceptorContext;
}
namespace nxr_trelk_runtime_api::client::runtime_components {
class RuntimeComponents;
}

namespace nxr_trelk_runtime_api::client::retries {

using interceptors::context::InterceptorContext;
using nxr_trelk_types::config_bag::ConfigBag;
using runtime_components::RuntimeComponents;

// Whether, and when, to make an attempt.
class ShouldAttempt {
 public:
  enum class Kind { Yes, No, AfterDelay };
  static ShouldAttempt yes() { return ShouldAttempt(Kind::Yes, {}); }
  static ShouldAttempt no() { return ShouldAttempt(Kind::No, {}); }
  static ShouldAttempt after_delay(std::chrono::nanoseconds delay) { return ShouldAttempt(Kind::AfterDelay, delay); }

  Kind kind() const { return kind_; }
  // The delay of AfterDelay (zero otherwise).
  std::chrono::nanoseconds delay() const { return delay_; }
  bool operator==(const ShouldAttempt&) const = default;

  // Yes / No / AfterDelay(1.5s)
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  ShouldAttempt(Kind kind, std::chrono::nanoseconds delay) : kind_(kind), delay_(delay) {}
  Kind kind_;
  std::chrono::nanoseconds delay_;
};

class RetryStrategy {
 public:
  virtual ~RetryStrategy() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  // Asked once, before the first attempt.
  virtual std::expected<ShouldAttempt, ::base::BoxError> should_attempt_initial_request(const RuntimeComponents& components,
                                                                                        const ConfigBag& bag) const = 0;
  // Asked after every attempt, with the attempt's outcome in the context.
  virtual std::expected<ShouldAttempt, ::base::BoxError> should_attempt_retry(const InterceptorContext& context,
                                                                              const RuntimeComponents& components,
                                                                              const ConfigBag& bag) const = 0;
};

class SharedRetryStrategy : public shared::SharedHandle<RetryStrategy> {
 public:
  using SharedHandle::SharedHandle;

  std::expected<ShouldAttempt, ::base::BoxError> should_attempt_initial_request(const RuntimeComponents& components,
                                                                                const ConfigBag& bag) const {
    return inner_->should_attempt_initial_request(components, bag);
  }
  std::expected<ShouldAttempt, ::base::BoxError> should_attempt_retry(const InterceptorContext& context,
                                                                      const RuntimeComponents& components,
                                                                      const ConfigBag& bag) const {
    return inner_->should_attempt_retry(context, components, bag);
  }
};

// The number of the current attempt, from 1, put into the bag before each attempt.
class RequestAttempts {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<RequestAttempts>;
  explicit RequestAttempts(std::uint32_t attempts) : attempts_(attempts) {}
  std::uint32_t attempts() const { return attempts_; }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("RequestAttempts").field("attempts", attempts_).finish();
  }

 private:
  std::uint32_t attempts_;
};

}  // namespace nxr_trelk_runtime_api::client::retries
