/*
 * Builds one SdkConfig from a loader's settings. run() takes them in a fixed order: a value the
 * caller gave wins, otherwise a default provider is asked where there is one. The lookups share
 * conf, which gains the profile choice, then the FIPS and dual-stack flags, then the region, so a
 * later lookup can depend on an earlier result. The resolved values are collected in the SdkConfig
 * builder. load() consumes the loader, so a loader serves for one load.
 */
#include "nxr_config/loader.hpp"

#include <chrono>

#include "base/log.hpp"
#include "nxr_config/default_provider/auth_scheme_preference.hpp"
#include "nxr_config/default_provider/credentials.hpp"
#include "nxr_config/default_provider/lookup.hpp"
#include "nxr_config/default_provider/region.hpp"
#include "nxr_config/default_provider/retry_config.hpp"
#include "nxr_config/default_provider/settings.hpp"
#include "nxr_config/default_provider/token.hpp"
#include "nxr_config/env_service_config.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_runtime/client/identity/cache/lazy.hpp"

namespace nxr_config::loader {

namespace {

constexpr std::string_view log_target = "nxr_config::loader";
namespace dp = default_provider;
using provider_config::Region;

// The second sentence of the missing-sleep warning, after a line break and 25 spaces.
constexpr std::string_view kNoSleepHelp =
    "This happened when ConfigLoader::load was called during Config construction. You can fix this by setting a sleep_impl "
    "on the ConfigLoader before calling load or by building with the project's default runtime, the Asio runtime of "
    "base/runtime.hpp, which provides RuntimeSleep.";

// Takes the provider by reference, so the caller must keep it alive until the await ends; both
// calls in run() await it at once.
base::awaitable<std::optional<Region>> region_of(const meta::region::ProvideRegion& provider) {
  auto asking = provider.region();
  co_return co_await std::move(asking).get();
}

// Every setting that is not set on the loader, in this order, sees what the steps before it
// resolved through `conf`.
template <class T, class Lookup>
base::awaitable<std::optional<T>> or_look_up(std::optional<T> given, const ProviderConfig& conf, Lookup lookup) {
  // Tests for presence, not truth: a use_fips given as false is returned as false and no lookup
  // runs. conf is held by reference, so the result must be awaited while the caller's conf is
  // alive.
  if (given) co_return given;
  auto looking = lookup(conf);
  co_return co_await std::move(looking);
}

}  // namespace

// Passes its argument through unchanged: a missing sleep is reported, and loading goes on with an
// empty one.
std::optional<SharedAsyncSleep> default_sleep_or_warn(std::optional<SharedAsyncSleep> found) {
  if (!found) {
    KIV_WARN("An implementation of AsyncSleep was requested by calling default_async_sleep but no default was set.\n{:25}{}", "",
             kNoSleepHelp);
  }
  return found;
}

// Moves the loader into run()'s by-value parameter, which the coroutine frame owns. A coroutine
// working through the this pointer instead could outlive a temporary loader across a suspension.
base::awaitable<SdkConfig> ConfigLoader::load() && { return run(std::move(*this)); }

base::awaitable<SdkConfig> ConfigLoader::run(ConfigLoader self) {
  // 1, 2: the clock and the sleep.
  SharedTimeSource time_source = self.time_source_ ? std::move(*self.time_source_) : SharedTimeSource();
  std::optional<SharedAsyncSleep> sleep_impl =
      self.sleep_impl_ ? std::move(self.sleep_impl_) : default_sleep_or_warn(nxr_trelk_async::rt::sleep::default_async_sleep());

  // 3: the provider configuration every lookup and chain below shares.
  ProviderConfig conf = [&] {
    // A given provider configuration is used as it stands: the loader's clock, sleep, file system,
    // environment and HTTP client are not merged into it.
    if (self.provider_config_) return std::move(*self.provider_config_);
    ProviderConfig c = ProviderConfig::init(time_source, sleep_impl)
                           .with_fs(self.fs_ ? std::move(*self.fs_) : provider_config::Fs::real())
                           .with_env(self.env_ ? std::move(*self.env_) : provider_config::Env::real());
    // Copied, not moved, because the client is also handed to the builder near the end.
    if (self.http_client_) c = c.with_http_client(*self.http_client_);
    return c;
  }();
  // Applies to a given configuration as well as a new one, and has to come before the first
  // lookup, since the profile is read through conf.
  conf = conf.with_profile_config(std::move(self.profile_files_), std::move(self.profile_name_));

  // 4 to 8: FIPS, dual stack, the region.
  std::optional<bool> use_fips = co_await or_look_up(self.use_fips_, conf, dp::use_fips::use_fips_provider);
  std::optional<bool> use_dual_stack = co_await or_look_up(self.use_dual_stack_, conf, dp::use_dual_stack::use_dual_stack_provider);
  // Stored before the region is resolved, so the region chain and the later chains are configured
  // with both flags.
  conf = conf.with_use_fips(use_fips).with_use_dual_stack(use_dual_stack);
  std::optional<Region> region;
  // A given region provider replaces the default chain entirely: if it yields nothing, the region
  // stays empty and the chain is not tried.
  if (self.region_) {
    region = co_await region_of(*self.region_);
  } else {
    auto chain = dp::region::DefaultRegionChain::builder().configure(conf).build();
    region = co_await region_of(chain);
  }
  conf = conf.with_region(region);

  // 9: retry. Settings that cannot be used are reported and the standard settings taken.
  RetryConfig retry_config = RetryConfig::standard();
  if (self.retry_config_) {
    retry_config = std::move(*self.retry_config_);
  } else {
    auto looking = dp::retry_config::retry_config_provider(conf);
    auto looked_up = co_await std::move(looking);
    if (looked_up) {
      retry_config = std::move(*looked_up);
    } else {
      dp::lookup::warn({log_target, "invalid retry configuration; the standard retry settings are used"}, looked_up.error());
    }
  }

  // 10 to 12: application name and compression.
  std::optional<AppName> app_name = co_await or_look_up(std::move(self.app_name_), conf, dp::app_name::app_name_provider);
  std::optional<bool> disable_request_compression = co_await or_look_up(
      self.disable_request_compression_, conf, dp::disable_request_compression::disable_request_compression_provider);
  std::optional<std::uint32_t> request_min_compression_size_bytes =
      co_await or_look_up(self.request_min_compression_size_bytes_, conf,
                          dp::request_min_compression_size_bytes::request_min_compression_size_bytes_provider);

  // 13: the caller's timeouts over a connect timeout of 3.1 s.
  TimeoutConfig timeout_config = self.timeout_config_ ? std::move(*self.timeout_config_) : TimeoutConfig::builder().build();
  // Fills in what the caller left unset: a caller's connect timeout of 1 s stays, while a caller
  // who set just another timeout still gets 3100 ms.
  timeout_config.take_defaults_from(TimeoutConfig::builder().connect_timeout(std::chrono::milliseconds(3100)).build());

  // 14: credentials.
  std::optional<SharedCredentialsProvider> credentials_provider;
  // Three outcomes: a given provider is used, monostate builds the default chain, and any other
  // alternative leaves the provider empty with no chain built.
  if (auto* given = std::get_if<SharedCredentialsProvider>(&self.credentials_provider_)) {
    credentials_provider = std::move(*given);
  } else if (std::holds_alternative<std::monostate>(self.credentials_provider_)) {
    auto builder = dp::credentials::DefaultCredentialsChain::builder().configure(conf);
    builder.set_region(region);
    auto building = std::move(builder).build();
    auto chain = co_await std::move(building);
    credentials_provider = SharedCredentialsProvider(std::move(chain));
  }

  // 15, 16: the profile set as the per-service settings source.
  auto loading = conf.profile();
  provider_config::ProfileSet profile = co_await std::move(loading);
  // retry_config, timeout_config and time_source are moved out here and must not be read below;
  // conf stays in use for the lookups that follow.
  auto builder = SdkConfig::builder()
                     .retry_config(std::move(retry_config))
                     .timeout_config(std::move(timeout_config))
                     .time_source(std::move(time_source))
                     .service_config(env_service_config::EnvServiceConfig(conf.env(), std::move(profile)));
  builder.set_region(region);

  // 17: the endpoint URL.
  std::optional<std::string> endpoint_url;
  // A URL set by the caller wins before the ignore setting is even looked up. Otherwise an ignore
  // value of true leaves the URL empty with no origin recorded, while false or unset leads to the
  // lookup, whose origin is recorded whether or not it found a URL.
  if (self.endpoint_url_) {
    endpoint_url = std::move(self.endpoint_url_);
    builder.insert_origin("endpoint_url", nxr_types::origin::Origin::shared_config());
  } else {
    auto asking = dp::ignore_configured_endpoint_urls::ignore_configured_endpoint_urls_provider(conf);
    std::optional<bool> ignore = co_await std::move(asking);
    if (ignore.value_or(false)) {
      KIV_TRACE(
          "`ignore_configured_endpoint_urls` is set, any endpoint URLs configured in the environment will be ignored. NOTE: "
          "Endpoint URLs set programmatically WILL still be respected");
    } else {
      auto looking = dp::endpoint_url::endpoint_url_provider_with_origin(conf);
      auto found = co_await std::move(looking);
      endpoint_url = std::move(found.first);
      builder.insert_origin("endpoint_url", found.second);
    }
  }

  // 18: the bearer token.
  std::optional<SharedTokenProvider> token_provider;
  // Unlike the credentials, this has no outcome without a provider: if none was given, the default
  // chain is built.
  if (self.token_provider_) {
    token_provider = std::move(self.token_provider_);
    builder.insert_origin("token_provider", nxr_types::origin::Origin::shared_config());
  } else {
    auto token_builder = dp::token::DefaultTokenChain::builder().configure(conf);
    token_builder.set_region(region);
    auto building = std::move(token_builder).build();
    auto chain = co_await std::move(building);
    token_provider = SharedTokenProvider(std::move(chain));
  }

  // 19, 20.
  builder.set_endpoint_url(std::move(endpoint_url));
  builder.set_behavior_version(self.behavior_version_);
  builder.set_http_client(self.http_client_);
  builder.set_app_name(std::move(app_name));
  std::optional<SharedIdentityCache> identity_cache = std::move(self.identity_cache_);
  // A caller's cache is kept whatever the version. The lazy cache is added just for a version set
  // to v2024_03_28 or later; with no version set, the cache stays empty.
  if (!identity_cache && self.behavior_version_ && self.behavior_version_->is_at_least(BehaviorVersion::v2024_03_28())) {
    identity_cache = nxr_trelk_runtime::client::identity::cache::IdentityCache::lazy().build();
  }

  // 21 to 24.
  auto request_checksum_calculation = co_await or_look_up(self.request_checksum_calculation_, conf,
                                                          dp::checksums::request_checksum_calculation_provider);
  auto response_checksum_validation = co_await or_look_up(self.response_checksum_validation_, conf,
                                                          dp::checksums::response_checksum_validation_provider);
  auto account_id_endpoint_mode =
      co_await or_look_up(self.account_id_endpoint_mode_, conf, dp::account_id_endpoint_mode::account_id_endpoint_mode_provider);
  std::optional<AuthSchemePreference> auth_scheme_preference;
  // or_look_up would not be enough here, because a given value also records its origin; a
  // looked-up one records none.
  if (self.auth_scheme_preference_) {
    auth_scheme_preference = std::move(self.auth_scheme_preference_);
    builder.insert_origin("auth_scheme_preference", nxr_types::origin::Origin::shared_config());
  } else {
    auto looking = dp::auth_scheme_preference::auth_scheme_preference_provider(conf);
    auth_scheme_preference = co_await std::move(looking);
  }

  // 25.
  builder.set_request_checksum_calculation(request_checksum_calculation);
  builder.set_response_checksum_validation(response_checksum_validation);
  builder.set_identity_cache(std::move(identity_cache));
  builder.set_credentials_provider(std::move(credentials_provider));
  builder.set_token_provider(std::move(token_provider));
  builder.set_sleep_impl(std::move(sleep_impl));
  builder.set_use_fips(use_fips);
  builder.set_use_dual_stack(use_dual_stack);
  builder.set_disable_request_compression(disable_request_compression);
  builder.set_request_min_compression_size_bytes(request_min_compression_size_bytes);
  // Passed on as the caller left it, with no lookup, so an unset value stays unset.
  builder.set_stalled_stream_protection(std::move(self.stalled_stream_protection_));
  builder.set_account_id_endpoint_mode(std::move(account_id_endpoint_mode));
  builder.set_auth_scheme_preference(std::move(auth_scheme_preference));
  co_return std::move(builder).build();
}

}  // namespace nxr_config::loader
