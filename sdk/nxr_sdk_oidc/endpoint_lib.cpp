/*
 * Builds the process-wide partition table on the first call and returns a reference to that same
 * object ever after.
 */
#include "nxr_sdk_oidc/endpoint_lib.hpp"

#include "nxr_endpoint_lib/deployment.hpp"

namespace nxr_sdk_oidc::endpoint_lib {

const partition::PartitionResolver& DEFAULT_PARTITION_RESOLVER() {
  static const partition::PartitionResolver table =
      partition::load_process_table(log_target, nxr_endpoint_lib::deployment::PARTITIONS_JSON);
  return table;
}

}  // namespace nxr_sdk_oidc::endpoint_lib
