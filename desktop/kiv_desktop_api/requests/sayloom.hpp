#pragma once
// The dashboard's customization request: every customization the completion service offers to
// the client of the program (the bearer client with the stored profile, or the signed client
// inside the cloud shell).

#include "base/awaitable.hpp"
#include "kiv_desktop_api/requests/mod.hpp"

namespace kiv_desktop_api::requests::sayloom {

// The customizations in the service's order, a name or description left absent where the
// service gives none. Fails with "failed to create client: " or "list_customizations failed: "
// and the client error's debug form; nothing partial is returned.
base::awaitable<RequestResult> list_customization(::kiv::SayloomListCustomizationRequest request);

}  // namespace kiv_desktop_api::requests::sayloom
