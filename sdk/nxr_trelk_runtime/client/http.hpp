#pragma once
// The default HTTPS client of the runtime's default plugins.

#include <optional>

#include "nxr_trelk_runtime_api/client/behavior_version.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"

namespace nxr_trelk_runtime::client::http {

using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
using nxr_trelk_runtime_api::client::http::SharedHttpClient;

// A new pooled HTTPS client (TLS from the system's roots, connectors per settings) with the
// defaults of `version`. Always present.
std::optional<SharedHttpClient> default_https_client(BehaviorVersion version);

}  // namespace nxr_trelk_runtime::client::http
