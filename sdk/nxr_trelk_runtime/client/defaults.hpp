#pragma once
// The runtime's default plugins: a working configuration (HTTP client, identity cache, retry
// settings and strategy, sleep, time source, timeouts, content-length enforcement, stalled-stream
// protection) that a client's own plugins override, and the validators that refuse, when a client
// is built, a configuration that cannot work.
//
//   auto plugins = default_plugins(DefaultPluginParams().with_retry_partition_name("sayloom"));

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "nxr_trelk_runtime_api/client/behavior_version.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::client::defaults {

using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
using nxr_trelk_types::config_bag::ConfigBag;

class DefaultPluginParams {
 public:
  DefaultPluginParams() = default;
  DefaultPluginParams with_retry_partition_name(std::string name) && {
    retry_partition_name_ = std::move(name);
    return std::move(*this);
  }
  DefaultPluginParams with_behavior_version(BehaviorVersion version) && {
    behavior_version_ = version;
    return std::move(*this);
  }
  const std::optional<std::string>& retry_partition_name() const { return retry_partition_name_; }
  const std::optional<BehaviorVersion>& behavior_version() const { return behavior_version_; }

 private:
  std::optional<std::string> retry_partition_name_;
  std::optional<BehaviorVersion> behavior_version_;
};

// The default plugins in their order (order Defaults). A missing retry partition name is a
// programming error ("retry_partition_name is required").
std::vector<SharedRuntimePlugin> default_plugins(const DefaultPluginParams& params);

// Up to V2024_03_28 the legacy client, from V2025_01_17 the default HTTPS client.
std::optional<SharedRuntimePlugin> default_http_client_plugin_v2(BehaviorVersion version);
std::optional<SharedRuntimePlugin> default_identity_cache_plugin();
std::optional<SharedRuntimePlugin> default_sleep_impl_plugin();
std::optional<SharedRuntimePlugin> default_time_source_plugin();
std::optional<SharedRuntimePlugin> default_timeout_config_plugin();

// The checks of a client's builder and bag, run when the client is built.
std::expected<void, base::BoxError> validate_retry_config(const RuntimeComponentsBuilder& components, const ConfigBag& bag);
std::expected<void, base::BoxError> validate_timeout_config(const RuntimeComponentsBuilder& components, const ConfigBag& bag);
std::expected<void, base::BoxError> validate_stalled_stream_protection_config(const RuntimeComponentsBuilder& components,
                                                                              const ConfigBag& bag);

}  // namespace nxr_trelk_runtime::client::defaults
