#pragma once
// The content-sharing opt-out header of every completion-service request: "x-orvn-sayloom-optout"
// is "true" when the user has turned "sayLoom.shareSayloomContentWithNXR" off, read again before
// each attempt is signed.

#include <optional>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"

namespace kiv_api_client::interceptor::opt_out {

inline constexpr std::string_view OPT_OUT_HEADER = "x-orvn-sayloom-optout";
inline constexpr std::string_view SHARE_CONTENT_SETTING = "sayLoom.shareSayloomContentWithNXR";

// Whether the user opted out: the negation of the setting (default true, so "false" when it is
// absent or not a boolean), and "true" when the settings cannot be read at all.
bool opted_out();

class OptOutInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  // Reads the setting at every attempt.
  OptOutInterceptor() = default;

  // OptOutInterceptor { override_value: None, _inner: () }
  void fmt_debug(::base::DebugFormatter& f) const override;
  std::string_view name() const override { return "OptOutInterceptor"; }
  // Sets the header, replacing any value it had.
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_signing(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
      nxr_trelk_types::config_bag::ConfigBag& bag) const override;

 private:
  std::optional<bool> override_value_;
};

}  // namespace kiv_api_client::interceptor::opt_out
