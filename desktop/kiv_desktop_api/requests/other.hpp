#pragma once
// Requests that need nothing but themselves.

#include "base/awaitable.hpp"
#include "kiv_desktop_api/requests/mod.hpp"

namespace kiv_desktop_api::requests::other {

// `ping_response`, at once.
RequestResult ping(const ::kiv::PingRequest& request);

// Hands `url` unchanged to the desktop's opener and waits for it: `success` when it exits with
// 0, otherwise `error` "Failed to open url <url>: <the opener's error>"; "No url provided to
// open" without a URL.
base::awaitable<RequestResult> open_in_external_application(::kiv::OpenInExternalApplicationRequest request);

}  // namespace kiv_desktop_api::requests::other
