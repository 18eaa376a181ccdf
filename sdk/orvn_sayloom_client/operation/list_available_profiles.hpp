#pragma once
// ListAvailableProfiles: one page of the profiles the signed-in user may work under.

#include <optional>
#include <string>
#include <vector>

#include "nxr_trelk_types/shape.hpp"
#include "orvn_sayloom_client/types.hpp"

namespace orvn_sayloom_client::operation::list_available_profiles {

using ProfileList = std::vector<types::Profile>;

// `profiles` is required (a missing or null list reads as empty); `next_token` is present while
// further pages exist; the request id comes from the response headers.
#define ORVN_SAYLOOM_LIST_AVAILABLE_PROFILES_OUTPUT(X)            \
  X(REQ, profiles, ProfileList, "profiles", de_profile_list)      \
  X(OPT, next_token, std::string, "nextToken", read_string)
#define ORVN_SAYLOOM_OUTPUT_REQUEST_ID(X) X(OPT, request_id, std::string, "", none)
NXR_SHAPE_RECORD_EX(ListAvailableProfilesOutput, ORVN_SAYLOOM_LIST_AVAILABLE_PROFILES_OUTPUT,
                    ORVN_SAYLOOM_OUTPUT_REQUEST_ID)
NXR_SHAPE_CORRECTOR(list_available_profiles_output_output_correct_errors, ListAvailableProfilesOutput)

}  // namespace orvn_sayloom_client::operation::list_available_profiles
