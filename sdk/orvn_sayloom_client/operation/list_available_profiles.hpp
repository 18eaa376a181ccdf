#pragma once
// ListAvailableProfiles: one page of the profiles the signed-in user may work under. The
// operation is run through its paginator:
//
//   auto pages = client.list_available_profiles().into_paginator().send();

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nxr_runtime/json_operation.hpp"
#include "nxr_runtime/generated_paginator.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_trelk_types/shape.hpp"
#include "orvn_sayloom_client/config.hpp"
#include "orvn_sayloom_client/operation/list_available_profiles/error.hpp"
#include "orvn_sayloom_client/types.hpp"

namespace orvn_sayloom_client::operation::list_available_profiles {

// Every field optional; building never fails. No range is checked.
#define ORVN_SAYLOOM_LIST_AVAILABLE_PROFILES_INPUT(X)  \
  X(OPT, max_results, std::int32_t, "maxResults", none) \
  X(OPT, next_token, std::string, "nextToken", none)
NXR_SHAPE_RECORD(ListAvailableProfilesInput, ORVN_SAYLOOM_LIST_AVAILABLE_PROFILES_INPUT)

using ProfileList = std::vector<types::Profile>;

// `profiles` is required (a missing or null list reads as empty); `next_token` is present while
// further pages exist; the request id comes from the response headers.
#define ORVN_SAYLOOM_LIST_AVAILABLE_PROFILES_OUTPUT(X)            \
  X(REQ, profiles, ProfileList, "profiles", de_profile_list)      \
  X(OPT, next_token, std::string, "nextToken", read_string)
NXR_SHAPE_RECORD_EX(ListAvailableProfilesOutput, ORVN_SAYLOOM_LIST_AVAILABLE_PROFILES_OUTPUT,
                    ORVN_SAYLOOM_OUTPUT_REQUEST_ID)
NXR_SHAPE_CORRECTOR(list_available_profiles_output_output_correct_errors, ListAvailableProfilesOutput)

NXR_JSON_OPERATION(ListAvailableProfiles, "sayloomruntime", "OrvaneSayloomService.ListAvailableProfiles", "httpBearerAuth",
                   "orvn_sayloom_client::operation::list_available_profiles", false)
using ListAvailableProfilesPaginator =
    nxr_runtime::generated_paginator::Paginator<ListAvailableProfilesOp, config::SERVICE_TRAITS>;

class ListAvailableProfilesFluentBuilder
    : public nxr_runtime::generated_paginator::FluentBuilder<ListAvailableProfilesOp, config::SERVICE_TRAITS> {
 public:
  using FluentBuilder::FluentBuilder;
};

}  // namespace orvn_sayloom_client::operation::list_available_profiles
