#pragma once
// The shared service configuration every client of the program is built from: 23 settings,
// each absent unless configured, and where some of them came from. Immutable once built; to
// derive a variant take `to_builder`, change fields and build again. Copies share the handles
// (providers, caches, clocks, the HTTP client, the service configuration) and copy the values.
//
//   auto config = SdkConfig::builder().region(Region::from_static("na-east-1"))
//                     .behavior_version(BehaviorVersion::latest()).build();
//   config.get_origin("endpoint_url");   // Unknown unless recorded

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"
#include "nxr_credential_types/provider/credentials.hpp"
#include "nxr_credential_types/provider/token.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/behavior_version.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/client/stalled_stream_protection.hpp"
#include "nxr_trelk_types/checksum_config.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_trelk_types/timeout.hpp"
#include "nxr_types/app_name.hpp"
#include "nxr_types/endpoint_config.hpp"
#include "nxr_types/origin.hpp"
#include "nxr_types/region.hpp"
#include "nxr_types/service_config.hpp"

namespace nxr_types::sdk_config {

using app_name::AppName;
using endpoint_config::AccountIdEndpointMode;
using nxr_credential_types::provider::credentials::SharedCredentialsProvider;
using nxr_credential_types::provider::token::SharedTokenProvider;
using nxr_trelk_async::rt::sleep::SharedAsyncSleep;
using nxr_trelk_async::time::SharedTimeSource;
using nxr_trelk_async::time::TimeSource;
using nxr_trelk_runtime_api::client::auth::AuthSchemePreference;
using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::http::HttpClient;
using nxr_trelk_runtime_api::client::http::SharedHttpClient;
using nxr_trelk_runtime_api::client::identity::SharedIdentityCache;
using nxr_trelk_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig;
using nxr_trelk_types::checksum_config::RequestChecksumCalculation;
using nxr_trelk_types::checksum_config::ResponseChecksumValidation;
using nxr_trelk_types::retry::RetryConfig;
using nxr_trelk_types::timeout::TimeoutConfig;
using origin::Origin;
using region::Region;
using service_config::LoadServiceConfig;

// A shared handle of one per-service settings source; copies share it.
class SharedServiceConfig {
 public:
  explicit SharedServiceConfig(std::shared_ptr<const LoadServiceConfig> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> load_config(const service_config::ServiceConfigKey& key) const {
    return inner_->load_config(key);
  }
  const LoadServiceConfig& inner() const { return *inner_; }
  void fmt_debug(::base::DebugFormatter& f) const { inner_->fmt_debug(f); }

 private:
  std::shared_ptr<const LoadServiceConfig> inner_;
};

// The setting names an origin is recorded under, in the order of the record.
#define NXR_SDK_CONFIG_OPTIONAL_FIELDS(X)                                  \
  X(app_name, AppName)                                                     \
  X(auth_scheme_preference, AuthSchemePreference)                          \
  X(identity_cache, SharedIdentityCache)                                   \
  X(credentials_provider, SharedCredentialsProvider)                       \
  X(token_provider, SharedTokenProvider)                                   \
  X(region, Region)                                                        \
  X(account_id_endpoint_mode, AccountIdEndpointMode)                       \
  X(endpoint_url, std::string)                                             \
  X(retry_config, RetryConfig)                                             \
  X(sleep_impl, SharedAsyncSleep)                                          \
  X(time_source, SharedTimeSource)                                         \
  X(timeout_config, TimeoutConfig)                                         \
  X(stalled_stream_protection_config, StalledStreamProtectionConfig)       \
  X(http_client, SharedHttpClient)                                         \
  X(use_fips, bool)                                                        \
  X(use_dual_stack, bool)                                                  \
  X(behavior_version, BehaviorVersion)                                     \
  X(service_config, SharedServiceConfig)

#define NXR_SDK_CONFIG_TRAILING_FIELDS(X)                          \
  X(disable_request_compression, bool)                             \
  X(request_min_compression_size_bytes, std::uint32_t)             \
  X(request_checksum_calculation, RequestChecksumCalculation)      \
  X(response_checksum_validation, ResponseChecksumValidation)

using ConfigOrigins = std::map<std::string_view, Origin, std::less<>>;

namespace detail {

// The 23 fields, shared by the record and its builder.
struct Fields {
#define NXR_SDK_CONFIG_DECLARE(name, type) std::optional<type> name;
  NXR_SDK_CONFIG_OPTIONAL_FIELDS(NXR_SDK_CONFIG_DECLARE)
  ConfigOrigins config_origins;
  NXR_SDK_CONFIG_TRAILING_FIELDS(NXR_SDK_CONFIG_DECLARE)
#undef NXR_SDK_CONFIG_DECLARE
};

}  // namespace detail

class Builder;

class SdkConfig {
 public:
  static Builder builder();
  // A builder holding a copy of every field.
  Builder to_builder() const;

#define NXR_SDK_CONFIG_GETTER(name, type) \
  const std::optional<type>& name() const { return fields_.name; }
  NXR_SDK_CONFIG_OPTIONAL_FIELDS(NXR_SDK_CONFIG_GETTER)
  NXR_SDK_CONFIG_TRAILING_FIELDS(NXR_SDK_CONFIG_GETTER)
#undef NXR_SDK_CONFIG_GETTER
  const std::optional<StalledStreamProtectionConfig>& stalled_stream_protection() const {
    return fields_.stalled_stream_protection_config;
  }
  const ConfigOrigins& config_origins() const { return fields_.config_origins; }

  // Where the setting came from: Unknown when nothing was recorded.
  Origin get_origin(std::string_view setting) const;

  // SdkConfig { app_name: .., auth_scheme_preference: .., .. } with the 23 fields in order.
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  friend class Builder;
  explicit SdkConfig(detail::Fields fields) : fields_(std::move(fields)) {}
  detail::Fields fields_;
};

class Builder {
 public:
  Builder() = default;

  // set_<field>(optional) replaces the field (none clears it); <field>(value) sets it.
#define NXR_SDK_CONFIG_SETTERS(name, type)          \
  Builder& set_##name(std::optional<type> value) {  \
    fields_.name = std::move(value);                \
    return *this;                                   \
  }                                                 \
  Builder name(type value)&& {                      \
    fields_.name = std::move(value);                \
    return std::move(*this);                        \
  }
  NXR_SDK_CONFIG_SETTERS(app_name, AppName)
  NXR_SDK_CONFIG_SETTERS(auth_scheme_preference, AuthSchemePreference)
  NXR_SDK_CONFIG_SETTERS(identity_cache, SharedIdentityCache)
  NXR_SDK_CONFIG_SETTERS(credentials_provider, SharedCredentialsProvider)
  NXR_SDK_CONFIG_SETTERS(token_provider, SharedTokenProvider)
  NXR_SDK_CONFIG_SETTERS(region, Region)
  NXR_SDK_CONFIG_SETTERS(account_id_endpoint_mode, AccountIdEndpointMode)
  NXR_SDK_CONFIG_SETTERS(endpoint_url, std::string)
  NXR_SDK_CONFIG_SETTERS(retry_config, RetryConfig)
  NXR_SDK_CONFIG_SETTERS(sleep_impl, SharedAsyncSleep)
  NXR_SDK_CONFIG_SETTERS(timeout_config, TimeoutConfig)
  NXR_SDK_CONFIG_SETTERS(use_fips, bool)
  NXR_SDK_CONFIG_SETTERS(use_dual_stack, bool)
  NXR_SDK_CONFIG_SETTERS(behavior_version, BehaviorVersion)
  NXR_SDK_CONFIG_TRAILING_FIELDS(NXR_SDK_CONFIG_SETTERS)
#undef NXR_SDK_CONFIG_SETTERS

  Builder& set_stalled_stream_protection(std::optional<StalledStreamProtectionConfig> value) {
    fields_.stalled_stream_protection_config = std::move(value);
    return *this;
  }
  Builder stalled_stream_protection(StalledStreamProtectionConfig value) && {
    fields_.stalled_stream_protection_config = std::move(value);
    return std::move(*this);
  }

  // The three handles whose consuming setter takes any implementation and wraps it in a new
  // handle (a handle is kept as it is).
  Builder& set_time_source(std::optional<SharedTimeSource> value) {
    fields_.time_source = std::move(value);
    return *this;
  }
  template <std::derived_from<TimeSource> T>
  Builder time_source(T source) && {
    if constexpr (std::same_as<T, SharedTimeSource>) {
      fields_.time_source = std::move(source);
    } else {
      fields_.time_source = SharedTimeSource(std::move(source));
    }
    return std::move(*this);
  }
  Builder& set_http_client(std::optional<SharedHttpClient> value) {
    fields_.http_client = std::move(value);
    return *this;
  }
  template <class T>
    requires(std::same_as<T, SharedHttpClient> || std::derived_from<T, HttpClient>)
  Builder http_client(T client) && {
    if constexpr (std::same_as<T, SharedHttpClient>) {
      fields_.http_client = std::move(client);
    } else {
      fields_.http_client = SharedHttpClient(std::move(client));
    }
    return std::move(*this);
  }
  Builder& set_service_config(std::optional<SharedServiceConfig> value) {
    fields_.service_config = std::move(value);
    return *this;
  }
  template <class T>
    requires(std::same_as<T, SharedServiceConfig> || std::derived_from<T, LoadServiceConfig>)
  Builder service_config(T config) && {
    if constexpr (std::same_as<T, SharedServiceConfig>) {
      fields_.service_config = std::move(config);
    } else {
      fields_.service_config = SharedServiceConfig(std::make_shared<const T>(std::move(config)));
    }
    return std::move(*this);
  }

  // Records where a setting came from, replacing an earlier origin of that name. `setting` is
  // a constant text.
  Builder& insert_origin(std::string_view setting, Origin origin) {
    fields_.config_origins.insert_or_assign(setting, origin);
    return *this;
  }

  // Moves every field into the record; fills in nothing.
  SdkConfig build() && { return SdkConfig(std::move(fields_)); }

 private:
  friend class SdkConfig;
  explicit Builder(detail::Fields fields) : fields_(std::move(fields)) {}
  detail::Fields fields_;
};

inline Builder SdkConfig::builder() { return Builder(); }
inline Builder SdkConfig::to_builder() const { return Builder(fields_); }

}  // namespace nxr_types::sdk_config
