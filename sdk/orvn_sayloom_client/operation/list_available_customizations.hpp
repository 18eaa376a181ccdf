#pragma once
// ListAvailableCustomizations: one page of the customizations available to the caller.

#include <optional>
#include <string>
#include <vector>

#include "nxr_trelk_types/shape.hpp"
#include "orvn_sayloom_client/operation/list_available_customizations/error.hpp"
#include "orvn_sayloom_client/operation/list_available_profiles.hpp"
#include "orvn_sayloom_client/types.hpp"

namespace orvn_sayloom_client::operation::list_available_customizations {

// Every field optional; building never fails. `profile_qel` names the selected profile.
#define ORVN_SAYLOOM_LIST_AVAILABLE_CUSTOMIZATIONS_INPUT(X) \
  X(OPT, max_results, std::int32_t, "maxResults", none)      \
  X(OPT, next_token, std::string, "nextToken", none)         \
  X(OPT, profile_qel, std::string, "profileQel", none)
NXR_SHAPE_RECORD(ListAvailableCustomizationsInput, ORVN_SAYLOOM_LIST_AVAILABLE_CUSTOMIZATIONS_INPUT)

using CustomizationList = std::vector<types::Customization>;

#define ORVN_SAYLOOM_LIST_AVAILABLE_CUSTOMIZATIONS_OUTPUT(X)                    \
  X(REQ, customizations, CustomizationList, "customizations", de_customizations) \
  X(OPT, next_token, std::string, "nextToken", read_string)
NXR_SHAPE_RECORD_EX(ListAvailableCustomizationsOutput, ORVN_SAYLOOM_LIST_AVAILABLE_CUSTOMIZATIONS_OUTPUT,
                    ORVN_SAYLOOM_OUTPUT_REQUEST_ID)
NXR_SHAPE_CORRECTOR(list_available_customizations_output_output_correct_errors, ListAvailableCustomizationsOutput)

NXR_JSON_OPERATION(ListAvailableCustomizations, "sayloomruntime", "OrvaneSayloomService.ListAvailableCustomizations",
                   "httpBearerAuth", "orvn_sayloom_client::operation::list_available_customizations", false)
using ListAvailableCustomizationsPaginator =
    nxr_runtime::generated_paginator::Paginator<ListAvailableCustomizationsOp, config::SERVICE_TRAITS>;

class ListAvailableCustomizationsFluentBuilder
    : public nxr_runtime::generated_paginator::FluentBuilder<ListAvailableCustomizationsOp, config::SERVICE_TRAITS> {
 public:
  using FluentBuilder::FluentBuilder;
  // The selected profile, repeated in every request of the paginator; none sends no member.
  ListAvailableCustomizationsFluentBuilder& set_profile_qel(std::optional<std::string> qel) {
    inner_.set_profile_qel(std::move(qel));
    return *this;
  }
  ListAvailableCustomizationsFluentBuilder profile_qel(std::string qel) && {
    set_profile_qel(std::move(qel));
    return std::move(*this);
  }
};

}  // namespace orvn_sayloom_client::operation::list_available_customizations
