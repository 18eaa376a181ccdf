#include "nxr_config/default_provider/settings.hpp"

#include "nxr_config/default_provider/lookup.hpp"
#include "nxr_config/environment.hpp"

namespace nxr_config::default_provider {

using lookup::EnvConfigValue;
using lookup::look_up;

namespace use_fips {
base::awaitable<std::optional<bool>> use_fips_provider(const ProviderConfig& config) {
  return look_up(config, EnvConfigValue().env("NXR_USE_FIPS_ENDPOINT").profile("use_fips_endpoint"), environment::parse_bool,
                 {"nxr_config::default_provider::use_fips", "invalid value for FIPS setting"});
}
}  // namespace use_fips

namespace use_dual_stack {
base::awaitable<std::optional<bool>> use_dual_stack_provider(const ProviderConfig& config) {
  return look_up(config, EnvConfigValue().env("NXR_USE_DUALSTACK_ENDPOINT").profile("use_dualstack_endpoint"),
                 environment::parse_bool, {"nxr_config::default_provider::use_dual_stack", "invalid value for dual-stack setting"});
}
}  // namespace use_dual_stack

namespace app_name {
namespace {
constexpr lookup::Warning kWarning{"nxr_config::default_provider::app_name", "invalid value for App Name setting"};
std::expected<nxr_types::app_name::AppName, nxr_types::app_name::InvalidAppName> validate(std::string_view text) {
  return nxr_types::app_name::AppName::new_(std::string(text));
}
base::awaitable<std::optional<nxr_types::app_name::AppName>> look_up_both(ProviderConfig config) {
  auto loading = config.profile();
  provider_config::ProfileSet sections = co_await std::move(loading);
  auto found = EnvConfigValue().env("NXR_SDK_UA_APP_ID").profile("sdk_ua_app_id").validate(config.env(), sections.get(), validate);
  if (!found) {
    lookup::warn(kWarning, found.error());
    co_return std::nullopt;
  }
  if (*found) co_return std::move(*found);
  // The older key, only when the new one is nowhere.
  auto older = EnvConfigValue().profile("sdk-ua-app-id").validate(config.env(), sections.get(), validate);
  if (!older) {
    lookup::warn(kWarning, older.error());
    co_return std::nullopt;
  }
  co_return std::move(*older);
}
}  // namespace
base::awaitable<std::optional<nxr_types::app_name::AppName>> app_name_provider(const ProviderConfig& config) {
  return look_up_both(config);
}
}  // namespace app_name

namespace disable_request_compression {
base::awaitable<std::optional<bool>> disable_request_compression_provider(const ProviderConfig& config) {
  return look_up(config, EnvConfigValue().env("NXR_DISABLE_REQUEST_COMPRESSION").profile("disable_request_compression"),
                 environment::parse_bool,
                 {"nxr_config::default_provider::disable_request_compression",
                  "invalid value for `disable request compression` setting"});
}
}  // namespace disable_request_compression

namespace request_min_compression_size_bytes {
base::awaitable<std::optional<std::uint32_t>> request_min_compression_size_bytes_provider(const ProviderConfig& config) {
  return look_up(config,
                 EnvConfigValue().env("NXR_REQUEST_MIN_COMPRESSION_SIZE_BYTES").profile("request_min_compression_size_bytes"),
                 environment::parse_uint,
                 {"nxr_config::default_provider::request_min_compression_size_bytes",
                  "invalid value for `request minimum compression size bytes` setting"});
}
}  // namespace request_min_compression_size_bytes

namespace ignore_configured_endpoint_urls {
base::awaitable<std::optional<bool>> ignore_configured_endpoint_urls_provider(const ProviderConfig& config) {
  return look_up(config, EnvConfigValue().env("NXR_IGNORE_CONFIGURED_ENDPOINT_URLS").profile("ignore_configured_endpoint_urls"),
                 environment::parse_bool,
                 {"nxr_config::default_provider::ignore_configured_endpoint_urls",
                  "invalid value for 'ignore configured endpoint URLs' setting"});
}
}  // namespace ignore_configured_endpoint_urls

namespace endpoint_url {
namespace {
base::awaitable<std::pair<std::optional<std::string>, nxr_types::origin::Origin>> look_up_with_origin(ProviderConfig config) {
  auto loading = config.profile();
  provider_config::ProfileSet sections = co_await std::move(loading);
  auto found = EnvConfigValue().env("NXR_ENDPOINT_URL").profile("endpoint_url").validate_and_return_origin(
      config.env(), sections.get(), environment::parse_url);
  if (!found) {
    lookup::warn({"nxr_config::default_provider::endpoint_url", "invalid value for endpoint URL setting"}, found.error());
    co_return std::pair<std::optional<std::string>, nxr_types::origin::Origin>{std::nullopt, nxr_types::origin::Origin::unknown()};
  }
  co_return std::move(*found);
}
}  // namespace
base::awaitable<std::pair<std::optional<std::string>, nxr_types::origin::Origin>> endpoint_url_provider_with_origin(
    const ProviderConfig& config) {
  return look_up_with_origin(config);
}
}  // namespace endpoint_url

namespace checksums {
base::awaitable<std::optional<nxr_trelk_types::checksum_config::RequestChecksumCalculation>> request_checksum_calculation_provider(
    const ProviderConfig& config) {
  return look_up(config, EnvConfigValue().env("NXR_REQUEST_CHECKSUM_CALCULATION").profile("request_checksum_calculation"),
                 nxr_trelk_types::checksum_config::parse_request_checksum_calculation,
                 {"nxr_config::default_provider::checksums", "invalid value for request_checksum_calculation setting"});
}
base::awaitable<std::optional<nxr_trelk_types::checksum_config::ResponseChecksumValidation>> response_checksum_validation_provider(
    const ProviderConfig& config) {
  return look_up(config, EnvConfigValue().env("NXR_RESPONSE_CHECKSUM_VALIDATION").profile("response_checksum_validation"),
                 nxr_trelk_types::checksum_config::parse_response_checksum_validation,
                 {"nxr_config::default_provider::checksums", "invalid value for response_checksum_validation setting"});
}
}  // namespace checksums

namespace account_id_endpoint_mode {
base::awaitable<std::optional<nxr_types::endpoint_config::AccountIdEndpointMode>> account_id_endpoint_mode_provider(
    const ProviderConfig& config) {
  return look_up(config, EnvConfigValue().env("NXR_ACCOUNT_ID_ENDPOINT_MODE").profile("account_id_endpoint_mode"),
                 nxr_types::endpoint_config::AccountIdEndpointMode::parse,
                 {"nxr_config::default_provider::account_id_endpoint_mode", "invalid value for `AccountIdEndpointMode`"});
}
}  // namespace account_id_endpoint_mode

}  // namespace nxr_config::default_provider
