#pragma once
// ListCustomizations: one page of the customizations available to the caller.

#include <optional>
#include <string>
#include <vector>

#include "nxr_trelk_types/shape.hpp"
#include "orvn_brenvic_client/types.hpp"

namespace orvn_brenvic_client::operation::list_customizations {

using CustomizationSummaryList = std::vector<types::CustomizationSummary>;

#define ORVN_BRENVIC_LIST_CUSTOMIZATIONS_OUTPUT(X)                                                 \
  X(REQ, customizations, CustomizationSummaryList, "customizations", de_customization_summary_list) \
  X(OPT, next_token, std::string, "nextToken", read_string)
#define ORVN_BRENVIC_OUTPUT_REQUEST_ID(X) X(OPT, request_id, std::string, "", none)
NXR_SHAPE_RECORD_EX(ListCustomizationsOutput, ORVN_BRENVIC_LIST_CUSTOMIZATIONS_OUTPUT, ORVN_BRENVIC_OUTPUT_REQUEST_ID)
NXR_SHAPE_CORRECTOR(list_customizations_output_output_correct_errors, ListCustomizationsOutput)

}  // namespace orvn_brenvic_client::operation::list_customizations
