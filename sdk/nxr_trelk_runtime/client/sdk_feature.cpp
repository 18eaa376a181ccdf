/*
 * Turns a feature into its name by using the enumerator's value as an index into a table.
 */
#include "nxr_trelk_runtime/client/sdk_feature.hpp"

#include <array>

namespace nxr_trelk_runtime::client::sdk_feature {

namespace {
// In the order of the enumerators, which count from 0. A new feature needs its name at the same
// position, or later ones are misnamed; `at` throws for a value past the end.
constexpr std::array<std::string_view, 15> kNames = {
    "Waiter",
    "Paginator",
    "GzipRequestCompression",
    "ProtocolRpcV2Cbor",
    "RetryModeStandard",
    "RetryModeAdaptive",
    "FlexibleChecksumsReqCrc32",
    "FlexibleChecksumsReqCrc32c",
    "FlexibleChecksumsReqCrc64",
    "FlexibleChecksumsReqSha1",
    "FlexibleChecksumsReqSha256",
    "FlexibleChecksumsReqWhenSupported",
    "FlexibleChecksumsReqWhenRequired",
    "FlexibleChecksumsResWhenSupported",
    "FlexibleChecksumsResWhenRequired",
};
}  // namespace

std::string_view to_string(TrelkSdkFeature feature) { return kNames.at(static_cast<std::size_t>(feature)); }

}  // namespace nxr_trelk_runtime::client::sdk_feature
