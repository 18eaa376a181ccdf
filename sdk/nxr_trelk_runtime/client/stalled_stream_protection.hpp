#pragma once
// Stalled-stream protection: turns a call's stalled-stream settings into the minimum-throughput
// guards, afresh for every attempt. Before an attempt is sent the request body is wrapped in the
// upload recorder (the check itself runs beside the connector call, in
// MaybeUploadThroughputCheckFuture); before the response is read its body is wrapped in the
// download guard. The interceptor has no state of its own.

#include <expected>
#include <utility>

#include "base/error.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/stalled_stream_protection.hpp"

namespace nxr_trelk_runtime::client::stalled_stream_protection {

inline constexpr std::string_view log_target = "nxr_trelk_runtime::client::stalled_stream_protection";

using nxr_trelk_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig;

class StalledStreamProtectionInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  using HookResult = nxr_trelk_runtime_api::client::interceptors::HookResult;
  using ConfigBag = nxr_trelk_types::config_bag::ConfigBag;
  using RuntimeComponents = nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;

  void fmt_debug(base::DebugFormatter& f) const override { f.write("StalledStreamProtectionInterceptor"); }
  std::string_view name() const override { return "StalledStreamProtectionInterceptor"; }

  HookResult modify_before_transmit(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const RuntimeComponents& components, ConfigBag& bag) const override;
  HookResult modify_before_deserialization(
      nxr_trelk_runtime_api::client::interceptors::BeforeDeserializationInterceptorContextMut context,
      const RuntimeComponents& components, ConfigBag& bag) const override;
};

// The sleep implementation and the time source of the components (the sleep is asked first).
std::expected<std::pair<nxr_trelk_async::rt::sleep::SharedAsyncSleep, nxr_trelk_async::time::SharedTimeSource>,
              base::BoxError>
get_runtime_component_deps(const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components);

}  // namespace nxr_trelk_runtime::client::stalled_stream_protection
