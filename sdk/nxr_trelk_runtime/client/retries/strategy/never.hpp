/*
 * Answers both questions of the retry interface with constants, reading neither the context, the
 * components nor the config bag.
 */
#pragma once
// A retry strategy that lets the first attempt go and never retries.

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/client/retries.hpp"

namespace nxr_trelk_runtime::client::retries::strategy::never {

class NeverRetryStrategy final : public nxr_trelk_runtime_api::client::retries::RetryStrategy {
 public:
  using ShouldAttempt = nxr_trelk_runtime_api::client::retries::ShouldAttempt;
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("NeverRetryStrategy"); }
  std::expected<ShouldAttempt, ::base::BoxError> should_attempt_initial_request(
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&,
      const nxr_trelk_types::config_bag::ConfigBag&) const override {
    return ShouldAttempt::yes();
  }
  // The answer is the same after a success and after a failure. Classifiers are not run and no
  // token is taken, so this strategy works without the retry config and token bucket that the
  // standard strategy panics without.
  std::expected<ShouldAttempt, ::base::BoxError> should_attempt_retry(
      const nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext&,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&,
      const nxr_trelk_types::config_bag::ConfigBag&) const override {
    return ShouldAttempt::no();
  }
};

}  // namespace nxr_trelk_runtime::client::retries::strategy::never
