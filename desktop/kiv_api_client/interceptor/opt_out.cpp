#include "kiv_api_client/interceptor/opt_out.hpp"

#include "kiv_settings/settings.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"

namespace kiv_api_client::interceptor::opt_out {

bool opted_out() {
  auto value = kiv_settings::settings::get_value(SHARE_CONTENT_SETTING);
  if (!value) return true;  // unreadable settings: fail closed
  if (!*value) return false;
  auto sharing = kiv_settings::settings::as_bool(**value);
  return sharing ? !*sharing : false;
}

void OptOutInterceptor::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("OptOutInterceptor").field("override_value", override_value_).field("_inner", ::base::DebugRaw{"()"}).finish();
}

nxr_trelk_runtime_api::client::interceptors::HookResult OptOutInterceptor::modify_before_signing(
    nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&, nxr_trelk_types::config_bag::ConfigBag&) const {
  const bool out = override_value_ ? *override_value_ : opted_out();
  auto set = context.request_mut().headers_mut().insert(OPT_OUT_HEADER, std::string_view(out ? "true" : "false"));
  if (!set) return std::unexpected(::base::BoxError(std::move(set.error())));
  return {};
}

}  // namespace kiv_api_client::interceptor::opt_out
