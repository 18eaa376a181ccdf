#include "nxr_config/default_provider/retry_config.hpp"

#include <chrono>

#include "nxr_config/environment.hpp"

namespace nxr_config::default_provider::retry_config {

namespace {

using nxr_runtime::env_config::value::EnvConfigValue;
using retry::error::RetryConfigError;

std::expected<std::uint32_t, RetryConfigError> validate_max_attempts(std::string_view text) {
  auto n = environment::parse_uint(text);
  if (!n) return std::unexpected(RetryConfigError::failed_to_parse_max_attempts(std::move(n).error()));
  if (*n == 0) return std::unexpected(RetryConfigError::max_attempts_must_not_be_zero());
  return *n;
}

std::expected<nxr_trelk_types::retry::RetryMode, RetryConfigError> validate_retry_mode(std::string_view text) {
  auto mode = nxr_trelk_types::retry::parse_retry_mode(text);
  if (!mode) return std::unexpected(RetryConfigError::invalid_retry_mode(std::move(mode).error()));
  return *mode;
}

base::awaitable<std::expected<provider_config::RetryConfig, RetryConfigLookupError>> look_up(provider_config::ProviderConfig config) {
  auto loading = config.profile();
  provider_config::ProfileSet sections = co_await std::move(loading);
  auto max_attempts = EnvConfigValue().env("NXR_MAX_ATTEMPTS").profile("max_attempts").validate(config.env(), sections.get(),
                                                                                               validate_max_attempts);
  auto mode = EnvConfigValue().env("NXR_RETRY_MODE").profile("retry_mode").validate(config.env(), sections.get(), validate_retry_mode);
  if (!max_attempts) co_return std::unexpected(std::move(max_attempts).error());
  if (!mode) co_return std::unexpected(std::move(mode).error());
  co_return provider_config::RetryConfig::standard()
      .with_retry_mode(mode->value_or(nxr_trelk_types::retry::RetryMode::Standard))
      .with_max_attempts(max_attempts->value_or(3))
      .with_initial_backoff(std::chrono::seconds(1))
      .with_max_backoff(std::chrono::seconds(20))
      .with_reconnect_mode(nxr_trelk_types::retry::ReconnectMode::ReconnectOnTransientError)
      .with_use_static_exponential_base(false);
}

}  // namespace

base::awaitable<std::expected<provider_config::RetryConfig, RetryConfigLookupError>> retry_config_provider(
    const provider_config::ProviderConfig& config) {
  return look_up(config);
}

}  // namespace nxr_config::default_provider::retry_config
