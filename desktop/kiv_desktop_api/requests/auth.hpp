#pragma once
// STAND-IN for the log-in, profile and customization requests, which wait for the log-in store
// and OIDC client (kiv_auth) and the completion-service client set-up (kiv_api_client). Until
// those exist each of these requests answers an error reply, and the desktop's log-out and
// logged-in callback do nothing of their own. The real handlers replace this file (the log-in
// ones here, the profile and customization ones in requests::profile and requests::sayloom).

#include <string_view>

#include "base/awaitable.hpp"
#include "kiv_desktop_api/requests/mod.hpp"

namespace kiv_desktop_api::requests::auth {

// The error reply of the log-in or profile request `kind` ("auth_status_request", ...).
RequestResult unavailable(std::string_view kind);

}  // namespace kiv_desktop_api::requests::auth
