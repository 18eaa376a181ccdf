#pragma once
// The one way the program gets a shared service configuration: a loader from `defaults` with the
// settings the caller fixes, and `load`, which resolves every other setting from the environment
// and the selected profile of the shared config files (read once per load) and builds the default
// region, credentials and token chains where the caller fixed none.
//
//   SdkConfig config = co_await nxr_config::defaults(BehaviorVersion::v2025_08_07())
//                          .timeout_config(timeouts)
//                          .region(Region::from_static("na-east-1"))
//                          .credentials_provider(std::move(chain))
//                          .load();
//
// `load` never fails: a value that does not parse is one warning and the setting unset; invalid
// retry settings are one warning and the standard retry settings.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/awaitable.hpp"
#include "nxr_config/meta/region.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_credential_types/provider.hpp"

namespace nxr_config::loader {

using nxr_credential_types::provider::ProvideCredentials;
using nxr_credential_types::provider::SharedCredentialsProvider;
using nxr_credential_types::provider::SharedTokenProvider;
using nxr_types::sdk_config::AccountIdEndpointMode;
using nxr_types::sdk_config::AppName;
using nxr_types::sdk_config::AuthSchemePreference;
using nxr_types::sdk_config::BehaviorVersion;
using nxr_types::sdk_config::RequestChecksumCalculation;
using nxr_types::sdk_config::ResponseChecksumValidation;
using nxr_types::sdk_config::SharedIdentityCache;
using nxr_types::sdk_config::StalledStreamProtectionConfig;
using nxr_types::sdk_config::TimeoutConfig;
using provider_config::EnvConfigFiles;
using provider_config::ProviderConfig;
using provider_config::RetryConfig;
using provider_config::SdkConfig;
using provider_config::SharedAsyncSleep;
using provider_config::SharedHttpClient;
using provider_config::SharedTimeSource;

// The sleep `load` uses when the caller set none: `found`, or (when the runtime offers none) none
// and one warning that says how to supply one.
std::optional<SharedAsyncSleep> default_sleep_or_warn(std::optional<SharedAsyncSleep> found);

class ConfigLoader {
 public:
  ConfigLoader() = default;
  ConfigLoader(ConfigLoader&&) noexcept = default;
  ConfigLoader& operator=(ConfigLoader&&) noexcept = default;

#define NXR_LOADER_SETTER(name, type) \
  ConfigLoader name(type value)&& {   \
    name##_ = std::move(value);       \
    return std::move(*this);          \
  }
  NXR_LOADER_SETTER(env, provider_config::Env)
  NXR_LOADER_SETTER(fs, provider_config::Fs)
  NXR_LOADER_SETTER(auth_scheme_preference, AuthSchemePreference)
  NXR_LOADER_SETTER(endpoint_url, std::string)
  NXR_LOADER_SETTER(provider_config, ProviderConfig)
  NXR_LOADER_SETTER(profile_name, std::string)
  NXR_LOADER_SETTER(profile_files, EnvConfigFiles)
  NXR_LOADER_SETTER(app_name, AppName)
  NXR_LOADER_SETTER(request_min_compression_size_bytes, std::uint32_t)
  NXR_LOADER_SETTER(retry_config, RetryConfig)
  NXR_LOADER_SETTER(stalled_stream_protection, StalledStreamProtectionConfig)
  NXR_LOADER_SETTER(timeout_config, TimeoutConfig)
  NXR_LOADER_SETTER(identity_cache, SharedIdentityCache)
  NXR_LOADER_SETTER(token_provider, SharedTokenProvider)
  NXR_LOADER_SETTER(sleep_impl, SharedAsyncSleep)
  NXR_LOADER_SETTER(http_client, SharedHttpClient)
  NXR_LOADER_SETTER(time_source, SharedTimeSource)
  NXR_LOADER_SETTER(use_fips, bool)
  NXR_LOADER_SETTER(use_dual_stack, bool)
  NXR_LOADER_SETTER(disable_request_compression, bool)
  NXR_LOADER_SETTER(request_checksum_calculation, RequestChecksumCalculation)
  NXR_LOADER_SETTER(response_checksum_validation, ResponseChecksumValidation)
  NXR_LOADER_SETTER(account_id_endpoint_mode, AccountIdEndpointMode)
  NXR_LOADER_SETTER(behavior_version, BehaviorVersion)
#undef NXR_LOADER_SETTER

  // Any region provider, a fixed Region among them.
  template <meta::region::RegionProviderLike T>
  ConfigLoader region(T provider) && {
    region_ = meta::region::own_provider(std::move(provider));
    return std::move(*this);
  }
  // Any credentials provider (fixed Credentials among them), in a new shared handle with an
  // identity-cache partition of its own.
  template <class T>
    requires std::derived_from<T, ProvideCredentials> || std::same_as<T, nxr_credential_types::credentials_impl::Credentials>
  ConfigLoader credentials_provider(T provider) && {
    credentials_provider_ = SharedCredentialsProvider(std::move(provider));
    return std::move(*this);
  }
  // No credentials provider at all: the result has none, and no default chain is built.
  ConfigLoader no_credentials() && {
    credentials_provider_ = Cleared{};
    return std::move(*this);
  }

  // The shared service configuration; consumes the loader.
  base::awaitable<SdkConfig> load() &&;

 private:
  struct Cleared {};
  static base::awaitable<SdkConfig> run(ConfigLoader self);

  std::optional<provider_config::Env> env_;
  std::optional<provider_config::Fs> fs_;
  std::variant<std::monostate, Cleared, SharedCredentialsProvider> credentials_provider_;
  std::optional<AuthSchemePreference> auth_scheme_preference_;
  std::optional<std::string> endpoint_url_;
  std::optional<ProviderConfig> provider_config_;
  std::optional<std::string> profile_name_;
  std::optional<EnvConfigFiles> profile_files_;
  std::optional<AppName> app_name_;
  std::optional<std::uint32_t> request_min_compression_size_bytes_;
  std::optional<RetryConfig> retry_config_;
  std::optional<StalledStreamProtectionConfig> stalled_stream_protection_;
  std::optional<TimeoutConfig> timeout_config_;
  std::optional<SharedIdentityCache> identity_cache_;
  std::optional<SharedTokenProvider> token_provider_;
  std::unique_ptr<const meta::region::ProvideRegion> region_;
  std::optional<SharedAsyncSleep> sleep_impl_;
  std::optional<SharedHttpClient> http_client_;
  std::optional<SharedTimeSource> time_source_;
  std::optional<bool> use_fips_;
  std::optional<bool> use_dual_stack_;
  std::optional<bool> disable_request_compression_;
  std::optional<RequestChecksumCalculation> request_checksum_calculation_;
  std::optional<ResponseChecksumValidation> response_checksum_validation_;
  std::optional<AccountIdEndpointMode> account_id_endpoint_mode_;
  std::optional<BehaviorVersion> behavior_version_;
};

}  // namespace nxr_config::loader

namespace nxr_config {

// A loader whose only setting is the behaviour version.
inline loader::ConfigLoader defaults(loader::BehaviorVersion version) { return loader::ConfigLoader().behavior_version(version); }

}  // namespace nxr_config
