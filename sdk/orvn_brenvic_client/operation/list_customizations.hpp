#pragma once
// ListCustomizations: one page of the customizations available to the caller, signed. The
// operation is run through its paginator:
//
//   auto pages = client.list_customizations().into_paginator().send();

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nxr_runtime/json_operation.hpp"
#include "nxr_runtime/generated_paginator.hpp"
#include "nxr_trelk_types/shape.hpp"
#include "orvn_brenvic_client/config.hpp"
#include "orvn_brenvic_client/operation/list_customizations/error.hpp"
#include "orvn_brenvic_client/types.hpp"

namespace orvn_brenvic_client::operation::list_customizations {

// Every field optional; building never fails.
#define ORVN_BRENVIC_LIST_CUSTOMIZATIONS_INPUT(X)      \
  X(OPT, max_results, std::int32_t, "maxResults", none) \
  X(OPT, next_token, std::string, "nextToken", none)
NXR_SHAPE_RECORD(ListCustomizationsInput, ORVN_BRENVIC_LIST_CUSTOMIZATIONS_INPUT)

using CustomizationSummaryList = std::vector<types::CustomizationSummary>;

#define ORVN_BRENVIC_LIST_CUSTOMIZATIONS_OUTPUT(X)                                                 \
  X(REQ, customizations, CustomizationSummaryList, "customizations", de_customization_summary_list) \
  X(OPT, next_token, std::string, "nextToken", read_string)
#define ORVN_BRENVIC_OUTPUT_REQUEST_ID(X) X(OPT, request_id, std::string, "", none)
NXR_SHAPE_RECORD_EX(ListCustomizationsOutput, ORVN_BRENVIC_LIST_CUSTOMIZATIONS_OUTPUT, ORVN_BRENVIC_OUTPUT_REQUEST_ID)
NXR_SHAPE_CORRECTOR(list_customizations_output_output_correct_errors, ListCustomizationsOutput)

// Signed with the NXR4 scheme: the layer also holds the operation signing configuration.
NXR_JSON_OPERATION(ListCustomizations, "sayloom", "NXRSayloomService.ListCustomizations", "nxr4",
                   "orvn_brenvic_client::operation::list_customizations", true)
using ListCustomizationsPaginator =
    nxr_runtime::generated_paginator::Paginator<ListCustomizationsOp, config::SERVICE_TRAITS>;

class ListCustomizationsFluentBuilder
    : public nxr_runtime::generated_paginator::FluentBuilder<ListCustomizationsOp, config::SERVICE_TRAITS> {
 public:
  using FluentBuilder::FluentBuilder;
};

}  // namespace orvn_brenvic_client::operation::list_customizations
