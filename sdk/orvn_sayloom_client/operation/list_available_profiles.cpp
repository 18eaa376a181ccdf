#include "orvn_sayloom_client/operation/list_available_profiles.hpp"

#include "orvn_sayloom_client/protocol_serde.hpp"

namespace orvn_sayloom_client::operation::list_available_profiles {

NXR_JSON_OPERATION_WIRE(ListAvailableProfiles, list_available_profiles, protocol_serde)

}  // namespace orvn_sayloom_client::operation::list_available_profiles
