#pragma once
// The construction framework both generated completion-service clients share: the settings
// builder, the immutable `Config` it builds, the service plugin, and `Client::from_conf`, which
// assembles the client-level plugins in their fixed order and validates them once. What sets a
// client apart (its names, its auth scheme, its region handling) is its `ServiceTraits`.
//
//   auto conf = orvn_sayloom_client::config::Builder::from(sdk_config).endpoint_url(url).build();
//   auto client = orvn_sayloom_client::Client::from_conf(conf);

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime_api/client/behavior_version.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_runtime_api/client/stalled_stream_protection.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_trelk_types/timeout.hpp"
#include "nxr_credential_types/provider/credentials.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_types/app_name.hpp"
#include "nxr_types/endpoint_config.hpp"
#include "nxr_types/region.hpp"
#include "nxr_types/sdk_config.hpp"

namespace nxr_runtime::generated_client {

using nxr_trelk_async::rt::sleep::SharedAsyncSleep;
using nxr_trelk_async::time::SharedTimeSource;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::http::SharedHttpClient;
using nxr_trelk_runtime_api::client::identity::SharedIdentityCache;
using nxr_trelk_runtime_api::client::identity::SharedIdentityResolver;
using nxr_trelk_runtime_api::client::interceptors::SharedInterceptor;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution;
using nxr_trelk_runtime_api::client::runtime_plugin::Order;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugin;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins;
using nxr_trelk_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
using nxr_trelk_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig;
using nxr_trelk_types::config_bag::CloneableLayer;
using nxr_trelk_types::config_bag::FrozenLayer;
using nxr_trelk_types::retry::RetryConfig;
using nxr_trelk_types::timeout::TimeoutConfig;
using nxr_types::app_name::AppName;
using nxr_types::region::Region;
using nxr_types::sdk_config::SdkConfig;

// The fixed names and choices of one generated client.
struct ServiceTraits {
  std::string_view service_layer_name;  // the service plugin's layer
  std::string_view config_layer_name;   // the frozen layer of a Config
  std::string_view override_layer_name; // the layer of a per-call override
  std::string_view api_service_id;
  std::string_view api_version;
  bool signed_client;                  // "nxr4" with a region; else "httpBearerAuth"
  std::string_view retry_partition;    // the name, or with a region the prefix before "-<region>"
  std::string_view signing_name = {};  // stored by `build` when not empty
  // A client whose endpoint comes from its rule tree over the bag's endpoint parameters
  // (`EndpointUrl`, `Region`, `UseFips`, `UseDualStack`) rather than from a fixed resolver:
  // its service layer holds the auth-before-endpoint marker instead of an idempotency-token
  // provider, and a per-call override carries only its own settings (its own region gives the
  // signing region).
  bool endpoint_from_rules = false;
  // A signed client whose endpoint resolver and credentials come from its caller (the telemetry
  // metrics client): its service plugin has no layer and no retry-mode tracker, its retry
  // partition is the fixed name, and a per-call override carries only its own settings (its own
  // region gives the signing region).
  bool caller_endpoint = false;
  // The service id of per-service settings lookups ("Gavrel"); with endpoint_from_rules.
  std::string_view service_config_id = {};
  // The metrics plugin's scope; empty: no metrics plugin.
  std::string_view metrics_scope = {};
  // The auth-option and endpoint resolvers, first in the service plugin's components.
  void (*service_resolvers)(RuntimeComponentsBuilder&) = nullptr;
};

// The parts of a Config, the same for every client.
struct ConfigParts {
  FrozenLayer config;
  CloneableLayer cloneable;
  RuntimeComponentsBuilder runtime_components;
  std::vector<SharedRuntimePlugin> runtime_plugins;
  std::optional<BehaviorVersion> behavior_version;
};

// The settings gathered by a builder, before `build`.
struct BuilderParts {
  explicit BuilderParts(std::string_view layer_name);
  CloneableLayer config;
  RuntimeComponentsBuilder runtime_components{"service config"};
  std::vector<SharedRuntimePlugin> runtime_plugins;
  std::optional<BehaviorVersion> behavior_version;

  void set_endpoint_url(std::optional<std::string> url);
  // The rule-tree clients' endpoint URL: stored as `EndpointUrl`, none as an explicit unset.
  void set_endpoint_url_param(std::optional<std::string> url);
  // Merged with the stored value: what `timeouts` leaves unset keeps the stored setting.
  void set_timeout_config(std::optional<TimeoutConfig> timeouts);
  // The shared configuration's settings of Algorithm "conversion", bearer part (the token provider
  // is left to the caller, who knows the client kind).
  void fill_common_from(const SdkConfig& sdk);
  // The rule-tree clients' conversion, all fifteen steps: credentials, region, FIPS, dual
  // stack and the endpoint URL (the URL set in code, else the service's own setting, else the
  // shared one), then the common settings, the auth scheme preference and the app name.
  void fill_rules_client_from(const ServiceTraits& traits, const SdkConfig& sdk);
  ConfigParts build(const ServiceTraits& traits) &&;
};

// The service plugin of a client: its idempotency-token provider and the standard interceptors,
// classifiers and auth scheme. Order Defaults.
class ServiceRuntimePlugin final : public RuntimePlugin {
 public:
  ServiceRuntimePlugin(const ServiceTraits& traits, const ConfigParts& conf);
  // ServiceRuntimePlugin { config: .., runtime_components: .. }
  void fmt_debug(::base::DebugFormatter& f) const override;
  Order order() const override { return Order::Defaults; }
  std::optional<FrozenLayer> config() const override { return config_; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return runtime_components_; }

 private:
  std::optional<FrozenLayer> config_;
  RuntimeComponentsBuilder runtime_components_;
};

// A per-call configuration override: the override builder's settings over the client's (what
// the override leaves unset comes from the client); for the signed client a visible region
// also gives the signing region. Plugins listed in the override builder are discarded. Order
// Overrides.
class ConfigOverrideRuntimePlugin final : public RuntimePlugin {
 public:
  ConfigOverrideRuntimePlugin(const ServiceTraits& traits, BuilderParts config_override, const FrozenLayer& initial_config,
                              const RuntimeComponentsBuilder& initial_components);
  // ConfigOverrideRuntimePlugin { config: .., components: .. }
  void fmt_debug(::base::DebugFormatter& f) const override;
  Order order() const override { return Order::Overrides; }
  std::optional<FrozenLayer> config() const override { return config_; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return components_; }

 private:
  FrozenLayer config_;
  RuntimeComponentsBuilder components_;
};

// The retry partition name of a client: the fixed name, or for the signed client "sayloom" with
// "-<region>" when the frozen layer shows a region (an explicit unset counts as none).
std::string retry_partition_name(const ServiceTraits& traits, const FrozenLayer& config);

// The client-level plugins of Client::from_conf, in their order, validated once. An invalid
// configuration is a programming error: std::logic_error with "Invalid client configuration: …".
RuntimePlugins assemble_client_plugins(const ServiceTraits& traits, ConfigParts conf);

inline constexpr std::string_view MISSING_BEHAVIOR_VERSION =
    "Invalid client configuration: A behavior major version must be set when sending a request or constructing a "
    "client. You must set it during client construction or by enabling the `behavior-version-latest` build option.";

// A client's configuration: immutable once built; copies share the frozen layer, the plugins
// and the components.
template <const ServiceTraits& Traits>
class BasicConfig {
 public:
  explicit BasicConfig(ConfigParts parts) : parts_(std::move(parts)) {}
  const ConfigParts& parts() const { return parts_; }

  const FrozenLayer& config() const { return parts_.config; }
  const RuntimeComponentsBuilder& runtime_components() const { return parts_.runtime_components; }
  const std::vector<SharedRuntimePlugin>& runtime_plugins() const { return parts_.runtime_plugins; }
  const std::optional<BehaviorVersion>& behavior_version() const { return parts_.behavior_version; }

  const TimeoutConfig* timeout_config() const { return parts_.config.load<TimeoutConfig>(); }
  const RetryConfig* retry_config() const { return parts_.config.load<RetryConfig>(); }
  const AppName* app_name() const { return parts_.config.load<AppName>(); }
  const StalledStreamProtectionConfig* stalled_stream_protection() const {
    return parts_.config.load<StalledStreamProtectionConfig>();
  }
  // None when absent or explicitly unset.
  std::optional<Region> region() const {
    if (const Region* r = parts_.config.load<Region>()) return *r;
    return std::nullopt;
  }
  std::optional<SharedHttpClient> http_client() const { return parts_.runtime_components.http_client(); }
  std::optional<SharedTimeSource> time_source() const { return parts_.runtime_components.time_source(); }
  std::optional<SharedAsyncSleep> sleep_impl() const { return parts_.runtime_components.sleep_impl(); }
  std::optional<SharedIdentityCache> identity_cache() const { return parts_.runtime_components.identity_cache(); }

  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("Config")
        .field("config", parts_.config)
        .field("runtime_components", parts_.runtime_components)
        .field("runtime_plugins", parts_.runtime_plugins)
        .field("behavior_version", parts_.behavior_version)
        .finish();
  }

  // Frees the builder-side parts for from_conf.
  ConfigParts& parts_mut() { return parts_; }

 private:
  ConfigParts parts_;
};

// The settings shared by every client's builder. Plain-named methods consume the builder and
// return it; set_ methods change it in place.
template <class Derived, const ServiceTraits& Traits>
class BasicBuilder {
 public:
  BasicBuilder() : parts_(Traits.config_layer_name) {}

#define NXR_BUILDER_SETTING(name, Type)            \
  Derived name(Type value)&& {                     \
    set_##name(std::optional<Type>(std::move(value))); \
    return std::move(self());                      \
  }
  NXR_BUILDER_SETTING(endpoint_url, std::string)
  NXR_BUILDER_SETTING(timeout_config, TimeoutConfig)
  NXR_BUILDER_SETTING(retry_config, RetryConfig)
  NXR_BUILDER_SETTING(app_name, AppName)
  NXR_BUILDER_SETTING(http_client, SharedHttpClient)
  NXR_BUILDER_SETTING(sleep_impl, SharedAsyncSleep)
  NXR_BUILDER_SETTING(time_source, SharedTimeSource)
  NXR_BUILDER_SETTING(identity_cache, SharedIdentityCache)
  NXR_BUILDER_SETTING(stalled_stream_protection, StalledStreamProtectionConfig)
  NXR_BUILDER_SETTING(behavior_version, BehaviorVersion)
#undef NXR_BUILDER_SETTING

  // A fixed endpoint for every call; none clears the resolver. A rule-tree client stores it as
  // the endpoint parameter instead (none as an explicit unset).
  Derived& set_endpoint_url(std::optional<std::string> url) {
    if constexpr (Traits.endpoint_from_rules) {
      parts_.set_endpoint_url_param(std::move(url));
    } else {
      parts_.set_endpoint_url(std::move(url));
    }
    return self();
  }
  Derived& set_timeout_config(std::optional<TimeoutConfig> timeouts) {
    parts_.set_timeout_config(std::move(timeouts));
    return self();
  }
  Derived& set_retry_config(std::optional<RetryConfig> retry) {
    if (retry) parts_.config.store_put(std::move(*retry));
    return self();
  }
  // None is stored as an explicit unset, hiding a lower layer's name.
  Derived& set_app_name(std::optional<AppName> name) {
    parts_.config.store_or_unset(std::move(name));
    return self();
  }
  Derived& set_http_client(std::optional<SharedHttpClient> client) {
    parts_.runtime_components.set_http_client(std::move(client));
    return self();
  }
  Derived& set_sleep_impl(std::optional<SharedAsyncSleep> sleep) {
    parts_.runtime_components.set_sleep_impl(std::move(sleep));
    return self();
  }
  Derived& set_time_source(std::optional<SharedTimeSource> source) {
    parts_.runtime_components.set_time_source(std::move(source));
    return self();
  }
  Derived& set_identity_cache(std::optional<SharedIdentityCache> cache) {
    parts_.runtime_components.set_identity_cache(std::move(cache));
    return self();
  }
  Derived& set_stalled_stream_protection(std::optional<StalledStreamProtectionConfig> config) {
    if (config) parts_.config.store_put(std::move(*config));
    return self();
  }
  Derived& set_behavior_version(std::optional<BehaviorVersion> version) {
    parts_.behavior_version = version;
    return self();
  }

  // Appended in call order; they run after the default and service plugins' interceptors.
  template <class T>
  Derived interceptor(T interceptor) && {
    push_interceptor(SharedInterceptor(std::move(interceptor)));
    return std::move(self());
  }
  Derived& push_interceptor(SharedInterceptor interceptor) {
    parts_.runtime_components.push_interceptor(std::move(interceptor));
    return self();
  }
  // A client-level plugin, run after the built-in ones.
  template <class T>
  Derived runtime_plugin(T plugin) && {
    push_runtime_plugin(nxr_trelk_runtime_api::shared::maybe_shared<SharedRuntimePlugin>(std::move(plugin)));
    return std::move(self());
  }
  Derived& push_runtime_plugin(SharedRuntimePlugin plugin) {
    parts_.runtime_plugins.push_back(std::move(plugin));
    return self();
  }

  const BuilderParts& parts() const { return parts_; }
  BuilderParts into_parts() && { return std::move(parts_); }

 protected:
  Derived& self() { return static_cast<Derived&>(*this); }
  BuilderParts parts_;
};

// The builder of a signed client: BasicBuilder with the credentials and the region.
template <class Derived, const ServiceTraits& Traits>
class SignedClientBuilder : public BasicBuilder<Derived, Traits> {
 public:
  // The identity resolver of "nxr4"; none registers nothing.
  Derived& set_credentials_provider(
      std::optional<nxr_credential_types::provider::credentials::SharedCredentialsProvider> provider) {
    if (provider) this->parts_.runtime_components.set_identity_resolver(
        nxr_trelk_runtime_api::client::auth::AuthSchemeId("nxr4"), provider->identity_resolver());
    return this->self();
  }
  Derived credentials_provider(nxr_credential_types::provider::credentials::SharedCredentialsProvider provider) && {
    set_credentials_provider(std::move(provider));
    return std::move(this->self());
  }
  // The set_ forms store none as an explicit unset, hiding a lower layer's value.
  Derived& set_region(std::optional<Region> region) {
    this->parts_.config.store_or_unset(std::move(region));
    return this->self();
  }
  Derived region(Region region) && {
    set_region(std::move(region));
    return std::move(this->self());
  }

  BasicConfig<Traits> build() && { return BasicConfig<Traits>(std::move(this->parts_).build(Traits)); }
};

// The builder of a signed client resolving its endpoint by rules: the signed builder with the
// FIPS, dual-stack and auth-preference settings and the conversion from the shared configuration.
template <class Derived, const ServiceTraits& Traits>
class RulesClientBuilder : public SignedClientBuilder<Derived, Traits> {
 public:
  // Pre-filled from the shared configuration. The token provider, the account-id endpoint
  // mode and the compression and checksum settings are not taken.
  static Derived from(const SdkConfig& sdk) {
    Derived b;
    b.parts_.fill_rules_client_from(Traits, sdk);
    return b;
  }

  Derived& set_use_fips(std::optional<bool> on) {
    this->parts_.config.store_or_unset(on ? std::optional(nxr_types::endpoint_config::UseFips{*on}) : std::nullopt);
    return this->self();
  }
  Derived use_fips(bool on) && {
    set_use_fips(on);
    return std::move(this->self());
  }
  Derived& set_use_dual_stack(std::optional<bool> on) {
    this->parts_.config.store_or_unset(on ? std::optional(nxr_types::endpoint_config::UseDualStack{*on})
                                          : std::nullopt);
    return this->self();
  }
  Derived use_dual_stack(bool on) && {
    set_use_dual_stack(on);
    return std::move(this->self());
  }
  Derived& set_auth_scheme_preference(std::optional<nxr_trelk_runtime_api::client::auth::AuthSchemePreference> p) {
    this->parts_.config.store_or_unset(std::move(p));
    return this->self();
  }
};

// The operation plugins of one call: the operation's own plugin, then for an override its
// listed plugins in order and the override plugin itself, each placed by its order.
template <class OverrideBuilder>
RuntimePlugins operation_runtime_plugins(const ServiceTraits& traits, RuntimePlugins client_plugins,
                                         SharedRuntimePlugin operation_plugin, const FrozenLayer& client_config,
                                         const RuntimeComponentsBuilder& client_components,
                                         std::optional<OverrideBuilder> config_override) {
  RuntimePlugins plugins = std::move(client_plugins).with_operation_plugin(std::move(operation_plugin));
  if (config_override) {
    BuilderParts parts = std::move(*config_override).into_parts();
    for (auto& plugin : parts.runtime_plugins) plugins = std::move(plugins).with_operation_plugin(plugin);
    parts.runtime_plugins.clear();
    plugins = std::move(plugins).with_operation_plugin(
        ConfigOverrideRuntimePlugin(traits, std::move(parts), client_config, client_components));
  }
  return plugins;
}

// A client: one shared handle to the configuration and the assembled plugins.
template <const ServiceTraits& Traits>
class BasicClient {
 public:
  struct Handle {
    BasicConfig<Traits> conf;
    RuntimePlugins runtime_plugins;
    // Handle { conf: .., runtime_plugins: .. }
    void fmt_debug(::base::DebugFormatter& f) const {
      f.debug_struct("Handle").field("conf", conf).field("runtime_plugins", runtime_plugins).finish();
    }
  };

  // Never fails on input: an invalid configuration is a programming error (std::logic_error).
  static BasicClient from_conf(const BasicConfig<Traits>& conf) {
    RuntimePlugins plugins = assemble_client_plugins(Traits, conf.parts());
    return BasicClient(std::make_shared<const Handle>(Handle{conf, std::move(plugins)}));
  }

  const BasicConfig<Traits>& config() const { return handle_->conf; }
  const RuntimePlugins& runtime_plugins() const { return handle_->runtime_plugins; }
  const std::shared_ptr<const Handle>& handle() const { return handle_; }

  // Client { handle: Handle { .. } }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("Client").field("handle", *handle_).finish(); }

 private:
  explicit BasicClient(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<const Handle> handle_;
};

}  // namespace nxr_runtime::generated_client
