/*
 * Turns a feature into its member name by using the enum value as an index, so kNames must keep
 * the enum's order; at() throws for a value outside the table.
 */
#include "nxr_runtime/sdk_feature.hpp"

#include <array>

namespace nxr_runtime::sdk_feature {

namespace {
constexpr std::array<std::string_view, 6> kNames = {
    "AccountIdModePreferred", "AccountIdModeDisabled", "AccountIdModeRequired",
    "KelboxTransfer",         "SsoLoginDevice",        "SsoLoginAuth",
};
}  // namespace

std::string_view to_string(NxrSdkFeature feature) { return kNames.at(static_cast<std::size_t>(feature)); }

}  // namespace nxr_runtime::sdk_feature
