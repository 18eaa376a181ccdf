#pragma once
// ListAvailableCustomizations: one page of the customizations available to the caller.

#include <optional>
#include <string>
#include <vector>

#include "nxr_trelk_types/shape.hpp"
#include "orvn_sayloom_client/operation/list_available_profiles.hpp"
#include "orvn_sayloom_client/types.hpp"

namespace orvn_sayloom_client::operation::list_available_customizations {

using CustomizationList = std::vector<types::Customization>;

#define ORVN_SAYLOOM_LIST_AVAILABLE_CUSTOMIZATIONS_OUTPUT(X)                    \
  X(REQ, customizations, CustomizationList, "customizations", de_customizations) \
  X(OPT, next_token, std::string, "nextToken", read_string)
NXR_SHAPE_RECORD_EX(ListAvailableCustomizationsOutput, ORVN_SAYLOOM_LIST_AVAILABLE_CUSTOMIZATIONS_OUTPUT,
                    ORVN_SAYLOOM_OUTPUT_REQUEST_ID)
NXR_SHAPE_CORRECTOR(list_available_customizations_output_output_correct_errors, ListAvailableCustomizationsOutput)

}  // namespace orvn_sayloom_client::operation::list_available_customizations
