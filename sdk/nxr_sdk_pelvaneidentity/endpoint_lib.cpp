#include "nxr_sdk_pelvaneidentity/endpoint_lib.hpp"

#include "nxr_endpoint_lib/deployment.hpp"

namespace nxr_sdk_pelvaneidentity::endpoint_lib {

const partition::PartitionResolver& DEFAULT_PARTITION_RESOLVER() {
  // Never destroyed: tasks still building clients from it may run while the process exits.
  static const auto& table = *new partition::PartitionResolver(
      partition::load_process_table(log_target, nxr_endpoint_lib::deployment::PELVANE_PARTITIONS_JSON));
  return table;
}

}  // namespace nxr_sdk_pelvaneidentity::endpoint_lib
