#include "orvn_brenvic_client/operation/list_customizations.hpp"

#include "orvn_brenvic_client/protocol_serde.hpp"

namespace orvn_brenvic_client::operation::list_customizations {

NXR_JSON_OPERATION_WIRE(ListCustomizations, list_customizations, protocol_serde)

}  // namespace orvn_brenvic_client::operation::list_customizations
