#include "orvn_sayloom_client/operation/list_available_customizations.hpp"

#include "orvn_sayloom_client/protocol_serde.hpp"

namespace orvn_sayloom_client::operation::list_available_customizations {

NXR_JSON_OPERATION_WIRE(ListAvailableCustomizations, list_available_customizations, protocol_serde)

}  // namespace orvn_sayloom_client::operation::list_available_customizations
