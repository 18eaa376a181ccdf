#pragma once
// The dashboard's profile requests: the profiles of every completion-service region, and the
// choice of one, stored for the completion-service clients built afterwards.

#include "base/awaitable.hpp"
#include "kiv_desktop_api/requests/mod.hpp"

namespace kiv_desktop_api::requests::profile {

// The profiles of both endpoint-table rows, the first row's first, in the service's order; a
// row that fails is logged and contributes nothing. Never fails.
base::awaitable<RequestResult> list_available_profiles(::kiv::ListAvailableProfilesRequest request);

// Stores the profile under "api.sayloom.profile" ({"qel": .., "profile_name": ..}), forgets
// "api.selectedCustomization" and, when the resource name has a region part, sends the
// profile-selected event with it. Without a profile: the failed event (region "not-set") and
// the error "Profile was not provided.". A failed write answers the settings error's text.
base::awaitable<RequestResult> set_profile(::kiv::SetProfileRequest request);

}  // namespace kiv_desktop_api::requests::profile
