#include "kiv_api_client/clients/shared.hpp"

#include <chrono>

#include "base/log.hpp"
#include "base/time.hpp"
#include "kiv_api_client/credentials.hpp"
#include "kiv_settings/settings.hpp"
#include "nxr_config/loader.hpp"

namespace kiv_api_client::clients::shared {

namespace {
constexpr std::string_view log_target = "kiv_api_client::clients::shared";
constexpr std::chrono::seconds kDefaultTimeout{300};
}  // namespace

nxr_trelk_types::timeout::TimeoutConfig timeout_config() {
  std::chrono::nanoseconds timeout = kDefaultTimeout;
  auto ms = kiv_settings::settings::get_int("api.timeout");
  if (ms && *ms && **ms >= 0) {
    // A count too large for the clock's nanoseconds waits as long as the clock can.
    constexpr std::int64_t kMaxMs = std::chrono::nanoseconds::max().count() / 1'000'000;
    timeout = **ms > kMaxMs ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds(std::chrono::milliseconds(**ms));
    if (**ms == 0) KIV_WARN("The setting \"api.timeout\" is 0: every request of the completion service times out at once");
  }
  return nxr_trelk_types::timeout::TimeoutConfig::builder()
      .connect_timeout(timeout)
      .read_timeout(timeout)
      .operation_timeout(timeout)
      .operation_attempt_timeout(timeout)
      .build();
}

nxr_trelk_types::retry::RetryConfig retry_config() {
  using namespace std::chrono_literals;
  return nxr_trelk_types::retry::RetryConfig::adaptive()
      .with_max_attempts(3)
      .with_initial_backoff(1s)
      .with_max_backoff(20s)
      .with_reconnect_mode(nxr_trelk_types::retry::ReconnectMode::ReconnectOnTransientError)
      .with_use_static_exponential_base(false);
}

base::awaitable<nxr_types::sdk_config::SdkConfig> base_sdk_config(
    nxr_types::region::Region region,
    std::optional<nxr_credential_types::provider::credentials::SharedCredentialsProvider> credentials) {
  auto loader = nxr_config::defaults(nxr_types::sdk_config::BehaviorVersion::latest()).region(std::move(region));
  // Without credentials the configuration has none: no default chain is built.
  loader = credentials ? std::move(loader).credentials_provider(std::move(*credentials)) : std::move(loader).no_credentials();
  auto loading = std::move(loader).timeout_config(timeout_config()).retry_config(retry_config()).load();
  co_return co_await std::move(loading);
}

base::awaitable<nxr_types::sdk_config::SdkConfig> bearer_sdk_config(const endpoints::Endpoint& endpoint) {
  return base_sdk_config(endpoint.region(), std::nullopt);
}

namespace {

using nxr_credential_types::provider::error::CredentialsError;

// The chain, once it has shown that it finds credentials.
base::awaitable<std::expected<credentials::CredentialsChain, CredentialsError>> checked_chain() {
  auto making = credentials::CredentialsChain::new_();
  credentials::CredentialsChain chain = co_await std::move(making);
  auto asking = chain.credentials();
  auto found = co_await std::move(asking);
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return std::move(chain);
}

base::awaitable<std::expected<nxr_types::sdk_config::SdkConfig, CredentialsError>> nxr4_sdk_config_for(
    nxr_types::region::Region region) {
  auto checking = checked_chain();
  auto checked = co_await base::timeout(CHAIN_CHECK_LIMIT, std::move(checking));
  if (!checked) co_return std::unexpected(CredentialsError::provider_timed_out(CHAIN_CHECK_LIMIT));
  if (!*checked) co_return std::unexpected(std::move(checked->error()));
  auto loading = base_sdk_config(std::move(region), nxr_credential_types::provider::credentials::SharedCredentialsProvider(
                                                        std::move(**checked)));
  co_return co_await std::move(loading);
}

}  // namespace

base::awaitable<std::expected<nxr_types::sdk_config::SdkConfig, nxr_credential_types::provider::error::CredentialsError>>
nxr4_sdk_config(const endpoints::Endpoint& endpoint) {
  return nxr4_sdk_config_for(endpoint.region());
}

}  // namespace kiv_api_client::clients::shared
