#pragma once
// What both completion-service clients share in their set-up: the shared configuration they are
// built from, and the timeouts.
//
//   auto sdk = co_await kiv_api_client::clients::shared::bearer_sdk_config(endpoint);
//   auto conf = orvn_sayloom_client::config::Builder::from(sdk) ... .build();

#include <chrono>
#include <expected>
#include <optional>

#include "base/awaitable.hpp"
#include "kiv_api_client/endpoints.hpp"
#include "nxr_credential_types/provider/credentials.hpp"
#include "nxr_credential_types/provider/error.hpp"
#include "nxr_trelk_types/timeout.hpp"
#include "nxr_types/region.hpp"
#include "nxr_types/sdk_config.hpp"

namespace kiv_api_client::clients::shared {

// The connect, read, operation and attempt timeouts, all four the setting "api.timeout" (whole
// milliseconds, zero or more), else 300 seconds. Zero stays zero, with a warning.
nxr_trelk_types::timeout::TimeoutConfig timeout_config();

// The retries of both clients: adaptive, at most 3 attempts, backoff from 1 s up to 20 s,
// reconnecting after transient errors.
nxr_trelk_types::retry::RetryConfig retry_config();

// The shared configuration loaded for `region` with `credentials` as its credentials provider
// (none: it has no credentials provider, and no default chain is built), timeout_config() and
// retry_config(); the loader's own sources give the rest. Never fails.
base::awaitable<nxr_types::sdk_config::SdkConfig> base_sdk_config(
    nxr_types::region::Region region,
    std::optional<nxr_credential_types::provider::credentials::SharedCredentialsProvider> credentials);

// The bearer client's configuration for the endpoint's region. It carries no credentials
// provider: the bearer client only ever authenticates with the log-in token.
base::awaitable<nxr_types::sdk_config::SdkConfig> bearer_sdk_config(const endpoints::Endpoint& endpoint);

// How long the signed client's set-up gives its credentials chain to find its region and
// credentials: the time the identity cache gives every later load of the same chain.
inline constexpr std::chrono::seconds CHAIN_CHECK_LIMIT{5};

// The signed client's configuration for the endpoint's region, with the credentials chain as
// its credentials provider (asked again for every request). The chain is built and asked once
// first, to prove it finds credentials, within CHAIN_CHECK_LIMIT: its error when it finds none,
// the provider time-out past the limit (the lookup is then cancelled).
base::awaitable<std::expected<nxr_types::sdk_config::SdkConfig, nxr_credential_types::provider::error::CredentialsError>>
nxr4_sdk_config(const endpoints::Endpoint& endpoint);

}  // namespace kiv_api_client::clients::shared
