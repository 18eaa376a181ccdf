#pragma once
// The loader's lookups of single settings in the environment and the selected profile. Each
// looks in "NXR_<NAME>" first, then the profile key; a value that fails to parse gives one
// warning (its module's target, field "err") and the setting unset.
//
//   std::optional<bool> fips = co_await use_fips::use_fips_provider(provider_config);

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/awaitable.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_trelk_types/checksum_config.hpp"
#include "nxr_types/app_name.hpp"
#include "nxr_types/endpoint_config.hpp"
#include "nxr_types/origin.hpp"

namespace nxr_config::default_provider {

using provider_config::ProviderConfig;

namespace use_fips {
// "NXR_USE_FIPS_ENDPOINT" / "use_fips_endpoint"
base::awaitable<std::optional<bool>> use_fips_provider(const ProviderConfig& config);
}  // namespace use_fips

namespace use_dual_stack {
// "NXR_USE_DUALSTACK_ENDPOINT" / "use_dualstack_endpoint"
base::awaitable<std::optional<bool>> use_dual_stack_provider(const ProviderConfig& config);
}  // namespace use_dual_stack

namespace app_name {
// "NXR_SDK_UA_APP_ID" / "sdk_ua_app_id"; only when neither holds anything at all, the profile's
// older "sdk-ua-app-id".
base::awaitable<std::optional<nxr_types::app_name::AppName>> app_name_provider(const ProviderConfig& config);
}  // namespace app_name

namespace disable_request_compression {
// "NXR_DISABLE_REQUEST_COMPRESSION" / "disable_request_compression"
base::awaitable<std::optional<bool>> disable_request_compression_provider(const ProviderConfig& config);
}  // namespace disable_request_compression

namespace request_min_compression_size_bytes {
// "NXR_REQUEST_MIN_COMPRESSION_SIZE_BYTES" / "request_min_compression_size_bytes"
base::awaitable<std::optional<std::uint32_t>> request_min_compression_size_bytes_provider(const ProviderConfig& config);
}  // namespace request_min_compression_size_bytes

namespace ignore_configured_endpoint_urls {
// "NXR_IGNORE_CONFIGURED_ENDPOINT_URLS" / "ignore_configured_endpoint_urls"
base::awaitable<std::optional<bool>> ignore_configured_endpoint_urls_provider(const ProviderConfig& config);
}  // namespace ignore_configured_endpoint_urls

namespace endpoint_url {
// "NXR_ENDPOINT_URL" / "endpoint_url", with where it was found (Unknown when nothing was, or the
// value was invalid).
base::awaitable<std::pair<std::optional<std::string>, nxr_types::origin::Origin>> endpoint_url_provider_with_origin(
    const ProviderConfig& config);
}  // namespace endpoint_url

namespace checksums {
// "NXR_REQUEST_CHECKSUM_CALCULATION" / "request_checksum_calculation"
base::awaitable<std::optional<nxr_trelk_types::checksum_config::RequestChecksumCalculation>> request_checksum_calculation_provider(
    const ProviderConfig& config);
// "NXR_RESPONSE_CHECKSUM_VALIDATION" / "response_checksum_validation"
base::awaitable<std::optional<nxr_trelk_types::checksum_config::ResponseChecksumValidation>> response_checksum_validation_provider(
    const ProviderConfig& config);
}  // namespace checksums

namespace account_id_endpoint_mode {
// "NXR_ACCOUNT_ID_ENDPOINT_MODE" / "account_id_endpoint_mode"
base::awaitable<std::optional<nxr_types::endpoint_config::AccountIdEndpointMode>> account_id_endpoint_mode_provider(
    const ProviderConfig& config);
}  // namespace account_id_endpoint_mode

}  // namespace nxr_config::default_provider
