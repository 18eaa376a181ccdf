#pragma once
// Requests that need nothing but themselves.

#include "kiv_desktop_api/requests/mod.hpp"

namespace kiv_desktop_api::requests::other {

// `ping_response`, at once.
RequestResult ping(const ::kiv::PingRequest& request);

}  // namespace kiv_desktop_api::requests::other
