#pragma once
// The application name both completion-service clients report ("app/OrvaneTavi-For-CLI" in
// their user agents).

#include "nxr_types/app_name.hpp"

namespace kiv_nxr_common {

inline constexpr std::string_view kAppName = "OrvaneTavi-For-CLI";

// A copy of the process-wide name, built on first use.
nxr_types::app_name::AppName app_name();

}  // namespace kiv_nxr_common
