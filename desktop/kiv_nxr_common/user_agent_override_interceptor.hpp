#pragma once
// Replaces the short standard "user-agent" of a completion-service request with the long value
// of the call's user-agent record (the one "x-orv-user-agent" carries, without its per-attempt
// business metrics), before each attempt is signed.

#include <string_view>

#include "base/debug.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"

namespace kiv_nxr_common::user_agent_override_interceptor {

class UserAgentOverrideInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  // Over the process environment.
  UserAgentOverrideInterceptor() : env_(nxr_runtime::user_agent::Env::real()) {}

  // UserAgentOverrideInterceptor { env: Env(Real) }
  void fmt_debug(::base::DebugFormatter& f) const override;
  std::string_view name() const override { return "UserAgentOverrideInterceptor"; }
  // Sets "user-agent" to the stored record's long value, replacing every value it had. The record
  // is stored by the standard user-agent interceptor, which every client of the completion
  // service runs first; without one, or with a value that cannot be sent, the hook fails.
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_signing(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
      nxr_trelk_types::config_bag::ConfigBag& bag) const override;

 private:
  nxr_runtime::user_agent::Env env_;
};

}  // namespace kiv_nxr_common::user_agent_override_interceptor
