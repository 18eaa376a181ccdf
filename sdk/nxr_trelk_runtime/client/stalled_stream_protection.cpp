/*
 * Wraps request and response bodies so that their throughput can be watched. Each hook first reads
 * the config from the bag and does nothing if it is absent or its direction is disabled, then
 * fetches the sleep and time source, and last replaces the body with a wrapper around the
 * original. An upload also leaves its throughput record in the bag.
 */
#include "nxr_trelk_runtime/client/stalled_stream_protection.hpp"

#include "base/log.hpp"
#include "nxr_trelk_runtime/client/http/body/minimum_throughput.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"

namespace nxr_trelk_runtime::client::stalled_stream_protection {

namespace mt = http::body::minimum_throughput;
using nxr_trelk_async::rt::sleep::SharedAsyncSleep;
using nxr_trelk_async::time::SharedTimeSource;
using nxr_trelk_types::body::SdkBody;

// The sleep is checked first, so if both are missing the error names the sleep.
std::expected<std::pair<SharedAsyncSleep, SharedTimeSource>, base::BoxError> get_runtime_component_deps(
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components) {
  auto sleep_impl = components.sleep_impl();
  if (!sleep_impl) {
    return std::unexpected(
        base::BoxError::msg("An async sleep implementation is required when stalled stream protection is enabled"));
  }
  auto time_source = components.time_source();
  if (!time_source) {
    return std::unexpected(base::BoxError::msg("A time source is required when stalled stream protection is enabled"));
  }
  return std::pair(std::move(*sleep_impl), std::move(*time_source));
}

StalledStreamProtectionInterceptor::HookResult StalledStreamProtectionInterceptor::modify_before_transmit(
    nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
    const RuntimeComponents& components, ConfigBag& bag) const {
  const auto* config = bag.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->upload_enabled()) return {};
  // Tested before the dependencies are fetched, so a request with an empty body does not fail for
  // want of a sleep or a time source.
  if (context.request().body().content_length() == 0) {
    KIV_TRACE("skipping stalled stream protection for zero length request body");
    return {};
  }
  auto deps = get_runtime_component_deps(components);
  if (!deps) return std::unexpected(std::move(deps.error()));
  SharedTimeSource time_source = std::move(deps->second);
  mt::UploadThroughput record(std::chrono::seconds(1), time_source.now());
  // The bag and the body wrapper are given the same record, so code that runs later in the call
  // can load it from the bag.
  bag.interceptor_state().store_put(record);
  KIV_TRACE("adding stalled stream protection to request body");
  auto& request = context.request_mut();
  // The closure captures by value because it may outlive this hook's locals. Each run copies what
  // it captured, so wrapping one body does not use up the values for another.
  request.body_mut() = request.take_body().map_preserve_contents([time_source, record](SdkBody body) {
    return SdkBody::from_body(std::make_unique<mt::ThroughputReadingBody>(time_source, record, std::move(body)));
  });
  return {};
}

StalledStreamProtectionInterceptor::HookResult StalledStreamProtectionInterceptor::modify_before_deserialization(
    nxr_trelk_runtime_api::client::interceptors::BeforeDeserializationInterceptorContextMut context,
    const RuntimeComponents& components, ConfigBag& bag) const {
  const auto* config = bag.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->download_enabled()) return {};
  auto deps = get_runtime_component_deps(components);
  if (!deps) return std::unexpected(std::move(deps.error()));
  KIV_TRACE("adding stalled stream protection to response body");
  // Built as a value from the config, so the wrapper holds no pointer into the bag.
  auto options = mt::MinimumThroughputBodyOptions::from(*config);
  auto& response = context.response_mut();
  response.body_mut() = response.take_body().map_preserve_contents(
      [sleep_impl = std::move(deps->first), time_source = std::move(deps->second), options](SdkBody body) {
        return SdkBody::from_body(
            std::make_unique<mt::MinimumThroughputDownloadBody>(time_source, sleep_impl, std::move(body), options));
      });
  return {};
}

}  // namespace nxr_trelk_runtime::client::stalled_stream_protection
