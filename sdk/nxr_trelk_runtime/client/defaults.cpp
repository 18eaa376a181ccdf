/*
 * Builds the plugins that give a client a working configuration, and checks the merged result.
 * default_plugins settles on a behavior version, calls the builders and drops empty slots. A
 * builder fills a RuntimeComponentsBuilder and, where there are settings, a config Layer, then
 * hands them to plugin(), which wraps them at order Defaults. The retry, timeout and
 * stalled-stream builders also register a validator; it sees the merged components and bag, so it
 * judges a client's overrides as well as the defaults.
 */
#include "nxr_trelk_runtime/client/defaults.hpp"

#include <chrono>

#include "base/panic.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_http_client/legacy_client.hpp"
#include "nxr_trelk_runtime/client/http.hpp"
#include "nxr_trelk_runtime/client/http/body/content_length_enforcement.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_runtime/client/identity/cache/lazy.hpp"
#include "nxr_trelk_runtime/client/retries.hpp"
#include "nxr_trelk_runtime/client/retries/strategy/standard.hpp"
#include "nxr_trelk_runtime_api/client/stalled_stream_protection.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_trelk_types/timeout.hpp"

namespace nxr_trelk_runtime::client::defaults {

namespace {

using nxr_trelk_runtime_api::client::runtime_components::SharedConfigValidator;
using nxr_trelk_runtime_api::client::runtime_plugin::Order;
using nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
using nxr_trelk_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig;
using nxr_trelk_types::config_bag::Layer;
using nxr_trelk_types::retry::ReconnectMode;
using nxr_trelk_types::retry::RetryConfig;
using nxr_trelk_types::timeout::TimeoutConfig;

// Freezes the layer, if there is one, before attaching it; a caller without settings, such as the
// sleep plugin, passes components alone. Order Defaults is what lets a client's own plugins take
// precedence.
SharedRuntimePlugin plugin(RuntimeComponentsBuilder components, std::optional<Layer> layer = std::nullopt) {
  StaticRuntimePlugin p = StaticRuntimePlugin().with_order(Order::Defaults).with_runtime_components(std::move(components));
  if (layer) p = std::move(p).with_config(std::move(*layer).freeze());
  return SharedRuntimePlugin(std::move(p));
}

SharedRuntimePlugin default_retry_config_plugin(const std::string& partition_name) {
  retries::RetryPartition partition(partition_name);
  RuntimeComponentsBuilder components("default_retry_config_plugin");
  components.set_retry_strategy(std::optional(nxr_trelk_runtime_api::client::retries::SharedRetryStrategy(
      std::make_shared<const retries::strategy::standard::StandardRetryStrategy>())));
  components.push_config_validator(SharedConfigValidator::base_client_config_fn(&validate_retry_config));
  // The provider is built while the partition is still intact; the same object is moved into the
  // layer below, so this line has to stay ahead of that move.
  components.push_interceptor(retries::strategy::standard::TokenBucketProvider(partition));
  Layer layer("default_retry_config");
  // One attempt means no retry unless a client overrides it. It also keeps validate_retry_config
  // from asking for a sleep implementation, since 1 > 1 is false.
  layer.store_put(RetryConfig::standard()
                      .with_max_attempts(1)
                      .with_initial_backoff(std::chrono::seconds(1))
                      .with_max_backoff(std::chrono::seconds(20))
                      .with_reconnect_mode(ReconnectMode::ReconnectOnTransientError));
  layer.store_put(std::move(partition));
  return plugin(std::move(components), std::move(layer));
}

SharedRuntimePlugin default_stalled_stream_protection_config_plugin(BehaviorVersion version) {
  RuntimeComponentsBuilder components("default_stalled_stream_protection_config_plugin");
  components.push_config_validator(SharedConfigValidator::base_client_config_fn(&validate_stalled_stream_protection_config));
  Layer layer("default_stalled_stream_protection_config");
  // Upload protection depends on the version, download protection does not: v2023_11_09 gives
  // (false, true, 5 s), v2024_03_28 gives (true, true, 5 s).
  layer.store_put(StalledStreamProtectionConfig(version.is_at_least(BehaviorVersion::v2024_03_28()), true,
                                                std::chrono::seconds(5)));
  return plugin(std::move(components), std::move(layer));
}

base::BoxError fail(std::string_view text) { return base::BoxError::msg(std::string(text)); }

}  // namespace

std::optional<SharedRuntimePlugin> default_http_client_plugin_v2(BehaviorVersion version) {
  std::optional<nxr_trelk_runtime_api::client::http::SharedHttpClient> client;
  if (version.is_at_least(BehaviorVersion::v2025_01_17())) {
    client = http::default_https_client(version);
  } else {
    client = nxr_trelk_http_client::legacy_client::default_client();
  }
  // Without a client the result is empty rather than a plugin with an unset client, so
  // default_plugins leaves the slot out.
  if (!client) return std::nullopt;
  RuntimeComponentsBuilder components("default_http_client_plugin");
  components.set_http_client(std::move(client));
  return plugin(std::move(components));
}

std::optional<SharedRuntimePlugin> default_identity_cache_plugin() {
  RuntimeComponentsBuilder components("default_identity_cache_plugin");
  // A client that drops the sleep implementation has to replace this lazy cache too, for instance
  // with IdentityCache::no_cache().
  components.set_identity_cache(std::optional(identity::cache::IdentityCache::lazy().build()));
  return plugin(std::move(components));
}

std::optional<SharedRuntimePlugin> default_sleep_impl_plugin() {
  RuntimeComponentsBuilder components("default_sleep_impl_plugin");
  components.set_sleep_impl(nxr_trelk_async::rt::sleep::default_async_sleep());
  return plugin(std::move(components));
}

std::optional<SharedRuntimePlugin> default_time_source_plugin() {
  RuntimeComponentsBuilder components("default_time_source_plugin");
  components.set_time_source(nxr_trelk_async::time::SystemTimeSource());
  return plugin(std::move(components));
}

std::optional<SharedRuntimePlugin> default_timeout_config_plugin() {
  RuntimeComponentsBuilder components("default_timeout_config_plugin");
  components.push_config_validator(SharedConfigValidator::base_client_config_fn(&validate_timeout_config));
  Layer layer("default_timeout_config");
  // Stored explicitly although nothing is enabled, because validate_timeout_config reports a bag
  // without a TimeoutConfig as an error.
  layer.store_put(TimeoutConfig::disabled());
  return plugin(std::move(components), std::move(layer));
}

std::vector<SharedRuntimePlugin> default_plugins(const DefaultPluginParams& params) {
  // Without a chosen version the latest one applies, to the HTTP client and to upload protection
  // alike.
  const BehaviorVersion version = params.behavior_version().value_or(BehaviorVersion::latest());
  // Stops before the name is dereferenced below, where an empty optional would be undefined
  // behavior.
  if (!params.retry_partition_name()) base::panic("retry_partition_name is required");
  // The order of the slots carries over to the returned vector. The content-length plugin is
  // wrapped directly instead of going through plugin(), so it keeps an order of its own.
  std::optional<SharedRuntimePlugin> plugins[] = {
      default_http_client_plugin_v2(version),
      default_identity_cache_plugin(),
      default_retry_config_plugin(*params.retry_partition_name()),
      default_sleep_impl_plugin(),
      default_time_source_plugin(),
      default_timeout_config_plugin(),
      SharedRuntimePlugin(http::body::content_length_enforcement::EnforceContentLengthRuntimePlugin()),
      default_stalled_stream_protection_config_plugin(version),
  };
  std::vector<SharedRuntimePlugin> out;
  for (auto& p : plugins) {
    if (p) out.push_back(std::move(*p));
  }
  return out;
}

std::expected<void, base::BoxError> validate_retry_config(const RuntimeComponentsBuilder& components, const ConfigBag& bag) {
  const RetryConfig* config = bag.load<RetryConfig>();
  // The default layer stores a RetryConfig, so a null load means that a plugin unset it without
  // storing a replacement.
  if (config == nullptr) return std::unexpected(fail("The default retry config was removed, and no other config was put in its place."));
  // The default of one attempt passes without a sleep implementation; an override to 3 attempts
  // needs one for the wait between attempts.
  if (config->max_attempts() > 1 && !components.sleep_impl()) {
    return std::unexpected(fail(
        "An async sleep implementation is required for retry to work. Please provide a `sleep_impl` on the config, or "
        "disable timeouts."));
  }
  return {};
}

std::expected<void, base::BoxError> validate_timeout_config(const RuntimeComponentsBuilder& components, const ConfigBag& bag) {
  const TimeoutConfig* config = bag.load<TimeoutConfig>();
  if (config == nullptr) {
    return std::unexpected(fail("The default timeout config was removed, and no other config was put in its place."));
  }
  // TimeoutConfig::disabled() passes without a sleep implementation, while a 3 s read timeout, for
  // example, needs one.
  if (config->has_timeouts() && !components.sleep_impl()) {
    return std::unexpected(fail(
        "An async sleep implementation is required for timeouts to work. Please provide a `sleep_impl` on the config, "
        "or disable timeouts."));
  }
  return {};
}

std::expected<void, base::BoxError> validate_stalled_stream_protection_config(const RuntimeComponentsBuilder& components,
                                                                              const ConfigBag& bag) {
  const StalledStreamProtectionConfig* config = bag.load<StalledStreamProtectionConfig>();
  if (config == nullptr) {
    return std::unexpected(
        fail("The default stalled stream protection config was removed, and no other config was put in its place."));
  }
  // Protection that is turned off needs neither component. When both are missing the sleep message
  // is the one returned, as that check comes first.
  if (config->is_enabled()) {
    if (!components.sleep_impl()) {
      return std::unexpected(fail(
          "An async sleep implementation is required for stalled stream protection to work. Please provide a "
          "`sleep_impl` on the config, or disable stalled stream protection."));
    }
    if (!components.time_source()) {
      return std::unexpected(fail(
          "A time source is required for stalled stream protection to work.Please provide a `time_source` on the "
          "config, or disable stalled stream protection."));
    }
  }
  return {};
}

}  // namespace nxr_trelk_runtime::client::defaults
