#pragma once
// How this program describes itself to the completion service with every telemetry record: the
// command-line IDE category, Linux, the product "Sayloom", the client id and the program's
// version.
//
//   auto context = user_context(client_id);   // a new record on every call

#include <optional>

#include "base/uuid.hpp"
#include "orvn_sayloom_client/types/telemetry.hpp"

namespace kiv_telemetry::user_context {

// The record; none only when it cannot be built (logged "Failed to build user context").
std::optional<orvn_sayloom_client::types::UserContext> user_context(const base::Uuid& client_id);

}  // namespace kiv_telemetry::user_context
