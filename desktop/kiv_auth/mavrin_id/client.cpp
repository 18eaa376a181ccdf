#include "kiv_auth/mavrin_id/client.hpp"

#include <chrono>

#include "base/debug.hpp"
#include "kiv_auth/mavrin_id/deployment.hpp"
#include "kiv_nxr_common/app_name.hpp"
#include "kiv_nxr_common/http_client.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_types/sdk_config.hpp"

namespace kiv_auth::mavrin_id {

namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_valid_region(std::string_view text) {
  if (text.empty() || text.size() > 63) return false;
  if (!is_lower_alnum(text.front()) || !is_lower_alnum(text.back())) return false;
  for (char c : text) {
    if (!is_lower_alnum(c) && c != '-') return false;
  }
  return true;
}

std::expected<Region, Error> region_or_default(std::optional<std::string_view> text) {
  std::string name = text ? std::string(*text) : default_region();
  if (!is_valid_region(name)) return std::unexpected(Error::security("invalid region " + base::debug_string(name)));
  return Region(std::move(name));
}

std::string oidc_url(const Region& region) {
  auto d = deployment();
  if (d->oidc_url_override) return *d->oidc_url_override;
  return "https://" + d->oidc_host_label + "." + region.as_ref() + "." + d->oidc_domain_suffix;
}

nxr_sdk_oidc::client::Client client(Region region) {
  using namespace std::chrono_literals;
  using nxr_types::sdk_config::SdkConfig;
  const auto retry = nxr_trelk_types::retry::RetryConfig::standard()
                         .with_max_attempts(3)
                         .with_initial_backoff(1s)
                         .with_max_backoff(20s)
                         .with_reconnect_mode(nxr_trelk_types::retry::ReconnectMode::ReconnectOnTransientError)
                         .with_use_static_exponential_base(false);
  auto sdk = SdkConfig::builder()
                 .http_client(nxr_trelk_runtime_api::client::http::SharedHttpClient(kiv_nxr_common::http_client::client()))
                 .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::v2025_08_07())
                 .endpoint_url(oidc_url(region))
                 .region(region)
                 .retry_config(retry)
                 .sleep_impl(nxr_trelk_async::rt::sleep::SharedAsyncSleep(nxr_trelk_async::rt::sleep::RuntimeSleep()))
                 .stalled_stream_protection(
                     nxr_trelk_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig(true, true, 12s))
                 .app_name(kiv_nxr_common::app_name())
                 .build();
  return nxr_sdk_oidc::client::Client::new_(sdk);
}

}  // namespace kiv_auth::mavrin_id
