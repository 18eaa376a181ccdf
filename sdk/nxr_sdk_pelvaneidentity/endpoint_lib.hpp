#pragma once
// The identity-pool client's endpoint rules library: its own process-wide partition table, read
// from its own built-in document (or the custom document) and logged under this module's target.

#include <string_view>

#include "nxr_endpoint_lib/diagnostic.hpp"
#include "nxr_endpoint_lib/partition.hpp"

namespace nxr_sdk_pelvaneidentity::endpoint_lib {

namespace partition = nxr_endpoint_lib::partition;
namespace diagnostic = nxr_endpoint_lib::diagnostic;

inline constexpr std::string_view log_target = "nxr_sdk_pelvaneidentity::endpoint_lib";

// The client's partition table, built on the first call (see partition::load_process_table).
const partition::PartitionResolver& DEFAULT_PARTITION_RESOLVER();

}  // namespace nxr_sdk_pelvaneidentity::endpoint_lib
