/*
 * Turns settings into the runtime plugins that a service client runs with, a ServiceTraits
 * deciding which parts the service gets. BuilderParts collects settings from setters or an
 * SdkConfig, `build` freezes them into ConfigParts, and `assemble_client_plugins` stacks the
 * defaults, the client's configuration, the service plugin and the caller's own plugins, then
 * tries the stack out. For overrides, ConfigOverrideRuntimePlugin combines a second BuilderParts
 * with the client's frozen layer and components. The signing region is derived from the region in
 * both paths, so a change to one usually concerns the other.
 */
#include "nxr_runtime/generated_client.hpp"

#include "nxr_runtime/auth/nxr4.hpp"
#include "nxr_runtime/client_plugins.hpp"
#include "nxr_runtime/invocation_id.hpp"
#include "nxr_runtime/recursion_detection.hpp"
#include "nxr_runtime/request_info.hpp"
#include "nxr_runtime/service_clock_skew.hpp"
#include "nxr_runtime/user_agent/interceptor.hpp"
#include "nxr_trelk_runtime/client/auth/http.hpp"
#include "nxr_trelk_runtime/client/auth/no_auth.hpp"
#include "nxr_trelk_runtime/client/defaults.hpp"
#include "nxr_trelk_runtime/client/metrics.hpp"
#include "nxr_trelk_runtime/client/orchestrator/auth.hpp"
#include "nxr_trelk_runtime/client/http/connection_poisoning.hpp"
#include "nxr_trelk_runtime/client/orchestrator/endpoints.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"

namespace nxr_runtime::generated_client {

using nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using nxr_trelk_types::config_bag::LayerName;

BuilderParts::BuilderParts(std::string_view layer_name) : config(LayerName::from_static(layer_name)) {}

void BuilderParts::set_endpoint_url(std::optional<std::string> url) {
  using nxr_trelk_runtime::client::orchestrator::endpoints::StaticUriEndpointResolver;
  if (url) {
    runtime_components.set_endpoint_resolver(StaticUriEndpointResolver::uri(std::move(*url)));
  } else {
    // An absent URL is passed on as nullopt instead of being skipped, unlike absent timeouts in
    // `set_timeout_config`.
    runtime_components.set_endpoint_resolver(std::nullopt);
  }
}

// Sets no resolver: the URL goes into the config layer as a typed EndpointUrl. This is the form
// `fill_rules_client_from` uses.
void BuilderParts::set_endpoint_url_param(std::optional<std::string> url) {
  config.store_or_unset(url ? std::optional(nxr_types::endpoint_config::EndpointUrl{std::move(*url)}) : std::nullopt);
}

void BuilderParts::set_timeout_config(std::optional<TimeoutConfig> timeouts) {
  if (!timeouts) return;
  // Merges instead of replacing: the new timeouts keep what they set and take the rest from the
  // stored ones, so successive calls add up. `stored` points into `config`, so it has to be read
  // before the store below replaces that entry.
  if (const TimeoutConfig* stored = config.load<TimeoutConfig>()) timeouts->take_defaults_from(*stored);
  config.store_put(std::move(*timeouts));
}

// Absent settings are skipped, so what the builder already holds stays. Two lines differ: timeouts
// are merged with the stored ones, and `behavior_version` is assigned without a test.
void BuilderParts::fill_common_from(const SdkConfig& sdk) {
  if (sdk.retry_config()) config.store_put(*sdk.retry_config());
  set_timeout_config(sdk.timeout_config());
  if (sdk.sleep_impl()) runtime_components.set_sleep_impl(*sdk.sleep_impl());
  if (sdk.http_client()) runtime_components.set_http_client(*sdk.http_client());
  if (sdk.time_source()) runtime_components.set_time_source(*sdk.time_source());
  behavior_version = sdk.behavior_version();
  if (sdk.stalled_stream_protection()) config.store_put(*sdk.stalled_stream_protection());
  if (sdk.identity_cache()) runtime_components.set_identity_cache(*sdk.identity_cache());
}

void BuilderParts::fill_rules_client_from(const ServiceTraits& traits, const SdkConfig& sdk) {
  using nxr_types::endpoint_config::UseDualStack;
  using nxr_types::endpoint_config::UseFips;
  if (sdk.credentials_provider()) {
    // Registered under the id of the nxr4 scheme, which ties these credentials to the scheme that
    // ServiceRuntimePlugin adds for a signed client.
    runtime_components.set_identity_resolver(auth::nxr4::SCHEME_ID(), sdk.credentials_provider()->identity_resolver());
  }
  // These three go through `store_or_unset` even when absent, so an earlier value in the builder
  // is not silently kept, in contrast to the settings copied by `fill_common_from`.
  config.store_or_unset(sdk.region());
  config.store_or_unset(sdk.use_fips() ? std::optional(UseFips{*sdk.use_fips()}) : std::nullopt);
  config.store_or_unset(sdk.use_dual_stack() ? std::optional(UseDualStack{*sdk.use_dual_stack()}) : std::nullopt);
  // A URL set in code wins even when absent; otherwise the service's own setting (its
  // variable, the general variable, the profile's services section, the profile key).
  std::optional<std::string> endpoint_url = sdk.endpoint_url();
  if (sdk.get_origin("endpoint_url").inner() != nxr_types::origin::Origin::Inner::Programmatic && sdk.service_config()) {
    if (auto loaded = sdk.service_config()->load_config(nxr_types::service_config::ServiceConfigKey(
            std::string(traits.service_config_id), "endpoint_url", "NXR_ENDPOINT_URL"))) {
      // Replaced only on a hit; a lookup that yields nothing leaves the URL that the SdkConfig
      // itself holds.
      endpoint_url = std::move(loaded);
    }
  }
  set_endpoint_url_param(std::move(endpoint_url));
  fill_common_from(sdk);
  config.store_or_unset(sdk.auth_scheme_preference());
  config.store_or_unset(sdk.app_name());
}

// Consumes the builder: its components, plugins and layer are moved into the result.
ConfigParts BuilderParts::build(const ServiceTraits& traits) && {
  if (!runtime_components.time_source()) runtime_components.set_time_source(SharedTimeSource());
  config.store_put(nxr_runtime::user_agent::ApiMetadata(std::string(traits.api_service_id), std::string(traits.api_version)));
  // Signing values are stored just for a service with a signing name, and the signing region needs
  // a region too. With region eu-west-1 the layer ends up with SigningRegion eu-west-1 as well;
  // with no region it gets the name alone.
  if (!traits.signing_name.empty()) {
    config.store_put(nxr_types::SigningName::from_static(traits.signing_name));
    if (const Region* region = config.load<Region>()) {
      config.store_put(nxr_types::region::SigningRegion(*region));
    }
  }
  // ConfigParts carries both the frozen layer and the still mutable one, so freezing works on a
  // copy. It has to come after the stores above, or the two would differ.
  CloneableLayer copy = config;
  FrozenLayer frozen = std::move(copy).into_layer().with_name(LayerName::from_static(traits.config_layer_name)).freeze();
  return ConfigParts{std::move(frozen), std::move(config), std::move(runtime_components), std::move(runtime_plugins),
                     behavior_version};
}

ServiceRuntimePlugin::ServiceRuntimePlugin(const ServiceTraits& traits, const ConfigParts&)
    : runtime_components_("ServiceRuntimePlugin") {
  // A service with a caller-supplied endpoint gets no layer here, and `config_` keeps its initial
  // state. Otherwise the layer holds one entry: the orchestration marker for endpoints from rules,
  // or a random idempotency token provider.
  if (!traits.caller_endpoint) {
    Layer layer(LayerName::from_static(traits.service_layer_name));
    if (traits.endpoint_from_rules) {
      layer.store_put(nxr_trelk_runtime::client::orchestrator::auth::AuthSchemeAndEndpointOrchestrationV2{});
    } else {
      layer.store_put(client_plugins::IdempotencyTokenProvider::random());
    }
    config_ = std::move(layer).freeze();
  }

  // Optional hook through which a service registers resolvers of its own; it receives the same
  // components builder that is filled below.
  if (traits.service_resolvers != nullptr) traits.service_resolvers(runtime_components_);

  // One auth scheme is pushed per client: bearer here for an unsigned one, nxr4 after the
  // interceptors for a signed one.
  if (!traits.signed_client) runtime_components_.push_auth_scheme(
      nxr_trelk_runtime_api::client::auth::SharedAuthScheme(nxr_trelk_runtime::client::auth::http::BearerAuthScheme()));
  runtime_components_.push_interceptor(nxr_trelk_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor());
  // Matches exactly these four codes; a 501, for example, is not singled out by this classifier.
  runtime_components_.push_retry_classifier(
      nxr_trelk_runtime::client::retries::classifiers::HttpStatusCodeClassifier::new_from_codes({500, 502, 503, 504}));
  if (!traits.caller_endpoint) runtime_components_.push_interceptor(client_plugins::RetryModeFeatureTrackerInterceptor());
  runtime_components_.push_interceptor(service_clock_skew::ServiceClockSkewInterceptor());
  runtime_components_.push_interceptor(request_info::RequestInfoInterceptor());
  runtime_components_.push_interceptor(user_agent::interceptor::UserAgentInterceptor());
  runtime_components_.push_interceptor(invocation_id::InvocationIdInterceptor());
  runtime_components_.push_interceptor(recursion_detection::RecursionDetectionInterceptor());
  if (traits.signed_client) runtime_components_.push_auth_scheme(
      nxr_trelk_runtime_api::client::auth::SharedAuthScheme(auth::nxr4::Nxr4AuthScheme()));
}

void ServiceRuntimePlugin::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("ServiceRuntimePlugin").field("config", config_).field("runtime_components", runtime_components_).finish();
}

namespace {

// Whether a per-call override carries only its own settings.
bool own_settings_only(const ServiceTraits& traits) { return traits.endpoint_from_rules || traits.caller_endpoint; }

// The override's layer, with its timeouts merged over the client's and, for the signed client,
// the signing region of the region now visible.
FrozenLayer override_layer(const ServiceTraits& traits, CloneableLayer layer, const FrozenLayer& initial) {
  if (own_settings_only(traits)) {
    // Only a region of the override itself gives a signing region; without one the client's
    // signing region stays in force.
    if (const Region* region = layer.load<Region>()) layer.store_put(nxr_types::region::SigningRegion(*region));
    return std::move(layer).into_layer().with_name(LayerName::from_static(traits.override_layer_name)).freeze();
  }
  // Runs when both sides have timeouts: the override's own values win and its gaps are filled from
  // the client's. The merge works on a copy, since `over` points into the layer that is about to
  // be written.
  if (const TimeoutConfig* over = layer.load<TimeoutConfig>()) {
    if (const TimeoutConfig* base = initial.load<TimeoutConfig>()) {
      TimeoutConfig merged = *over;
      merged.take_defaults_from(*base);
      layer.store_put(std::move(merged));
    }
  }
  if (traits.signed_client) {
    // Asks whether the override has an entry for the region, not whether it has a value. An entry
    // that unsets the region loads as null, so no signing region is stored and the client's region
    // is not consulted. With no entry at all, the client's region is used.
    const Region* region = layer.get<nxr_trelk_types::config_bag::StoreReplace<Region>>() != nullptr ? layer.load<Region>()
                                                                                                  : initial.load<Region>();
    if (region != nullptr) layer.store_put(nxr_types::region::SigningRegion(*region));
  }
  return std::move(layer).into_layer().with_name(LayerName::from_static(traits.override_layer_name)).freeze();
}

}  // namespace

// The components are either the override's alone or a copy of the client's with the override's
// merged in, decided by the same test that `override_layer` uses. The two initializers move from
// different members of `config_override`, so neither disturbs the other.
ConfigOverrideRuntimePlugin::ConfigOverrideRuntimePlugin(const ServiceTraits& traits, BuilderParts config_override,
                                                         const FrozenLayer& initial_config,
                                                         const RuntimeComponentsBuilder& initial_components)
    : config_(override_layer(traits, std::move(config_override.config), initial_config)),
      components_(own_settings_only(traits) ? std::move(config_override.runtime_components) : initial_components) {
  // What the override sets wins; what it leaves unset stays the client's.
  if (!own_settings_only(traits)) components_.merge_from(std::move(config_override.runtime_components));
}

void ConfigOverrideRuntimePlugin::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("ConfigOverrideRuntimePlugin").field("config", config_).field("components", components_).finish();
}

// A signed client without a caller-supplied endpoint gets its region appended, so partition
// "store" in eu-west-1 becomes "store-eu-west-1" and clients of different regions get different
// names. With no region the bare name is used.
std::string retry_partition_name(const ServiceTraits& traits, const FrozenLayer& config) {
  std::string name(traits.retry_partition);
  if (traits.signed_client && !traits.caller_endpoint) {
    if (const Region* region = config.load<Region>()) name += "-" + std::string(region->as_ref());
  }
  return name;
}

RuntimePlugins assemble_client_plugins(const ServiceTraits& traits, ConfigParts conf) {
  // Taken out up front, leaving an empty list in `conf`, and added after all the built-in plugins.
  std::vector<SharedRuntimePlugin> caller_plugins = std::exchange(conf.runtime_plugins, {});
  // Must precede the default plugins, which dereference the version without a further test.
  if (!conf.behavior_version) throw std::logic_error(std::string(MISSING_BEHAVIOR_VERSION));

  using nxr_trelk_runtime::client::defaults::DefaultPluginParams;
  RuntimePlugins plugins;
  for (auto& plugin : nxr_trelk_runtime::client::defaults::default_plugins(
           DefaultPluginParams()
               .with_retry_partition_name(retry_partition_name(traits, conf.config))
               .with_behavior_version(*conf.behavior_version))) {
    // `with_client_plugin` is called on an rvalue and its result assigned back, so the collection
    // is handed through each step; dropping the assignment would lose it.
    plugins = std::move(plugins).with_client_plugin(std::move(plugin));
  }
  // Passed without a move, because `conf` is still read below by the service plugin and the
  // metrics builder.
  plugins = std::move(plugins).with_client_plugin(
      StaticRuntimePlugin().with_config(conf.config).with_runtime_components(conf.runtime_components));
  plugins = std::move(plugins).with_client_plugin(ServiceRuntimePlugin(traits, conf));
  plugins = std::move(plugins).with_client_plugin(nxr_trelk_runtime::client::auth::no_auth::NoAuthRuntimePlugin());
  if (!traits.metrics_scope.empty()) {
    // Shares the client's time source. `build` sees to it that one is set, so the fallback matters
    // for ConfigParts put together in another way.
    auto metrics = nxr_trelk_runtime::client::metrics::MetricsRuntimePluginBuilder()
                       .with_scope(traits.metrics_scope)
                       .with_time_source(conf.runtime_components.time_source().value_or(SharedTimeSource()))
                       .build();
    if (!metrics) throw std::logic_error("Invalid client configuration: " + metrics.error().to_string());
    plugins = std::move(plugins).with_client_plugin(std::move(*metrics));
  }
  for (auto& plugin : caller_plugins) plugins = std::move(plugins).with_client_plugin(std::move(plugin));

  // A trial run: the plugins are applied to a new bag and the outcome is validated, then bag and
  // components are dropped and the plugins alone are returned. A configuration that does not hold
  // together thus throws while the client is being assembled, not at its first call.
  ConfigBag bag = ConfigBag::base();
  auto components = plugins.apply_client_configuration(bag);
  if (!components) throw std::logic_error("Invalid client configuration: " + components.error().to_string());
  if (auto valid = components->validate_base_client_config(bag); !valid) {
    throw std::logic_error("Invalid client configuration: " + valid.error().to_string());
  }
  return plugins;
}

}  // namespace nxr_runtime::generated_client
