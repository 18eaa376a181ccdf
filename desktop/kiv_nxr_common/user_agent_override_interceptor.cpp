#include "kiv_nxr_common/user_agent_override_interceptor.hpp"

#include "nxr_runtime/user_agent/interceptor.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context/wrappers.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"

namespace kiv_nxr_common::user_agent_override_interceptor {

void UserAgentOverrideInterceptor::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("UserAgentOverrideInterceptor").field("env", env_).finish();
}

nxr_trelk_runtime_api::client::interceptors::HookResult UserAgentOverrideInterceptor::modify_before_signing(
    nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&, nxr_trelk_types::config_bag::ConfigBag& bag) const {
  const auto* ua = bag.load<nxr_runtime::user_agent::NxrUserAgent>();
  if (ua == nullptr) {
    return std::unexpected(::base::BoxError::msg(
        "the user agent record should have been stored by the UserAgentInterceptor. This is a bug."));
  }
  // A control character can only come from the execution environment's text.
  auto set = context.request_mut().headers_mut().insert("user-agent", ua->nxr_ua_header());
  if (!set) {
    return std::unexpected(::base::BoxError(
        nxr_runtime::user_agent::interceptor::UserAgentInterceptorError::invalid_header_value(std::move(set.error()))));
  }
  return {};
}

}  // namespace kiv_nxr_common::user_agent_override_interceptor
