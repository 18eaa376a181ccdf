#pragma once
// The retry settings of the environment and the selected profile: "NXR_MAX_ATTEMPTS" /
// "max_attempts" (an unsigned 32-bit decimal with an optional "+", not zero) and
// "NXR_RETRY_MODE" / "retry_mode", over the standard settings (3 attempts, 1 s initial and 20 s
// maximum backoff, reconnecting on transient errors).
//
//   auto retry = co_await retry_config::retry_config_provider(provider_config);   // RetryConfig or error

#include <expected>

#include "base/awaitable.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_config/retry/error.hpp"
#include "nxr_runtime/env_config/value.hpp"

namespace nxr_config::default_provider::retry_config {

using RetryConfigLookupError = nxr_runtime::env_config::value::EnvConfigError<retry::error::RetryConfigError>;

// The first invalid setting, maximum attempts first, is the error.
base::awaitable<std::expected<provider_config::RetryConfig, RetryConfigLookupError>> retry_config_provider(
    const provider_config::ProviderConfig& config);

}  // namespace nxr_config::default_provider::retry_config
