#include "orvn_sayloom_client/operation/send_telemetry_event.hpp"

#include "orvn_sayloom_client/protocol_serde.hpp"
#include "orvn_sayloom_client/protocol_serde/telemetry.hpp"

namespace orvn_sayloom_client::operation::send_telemetry_event {

NXR_JSON_OPERATION_WIRE(SendTelemetryEvent, send_telemetry_event, protocol_serde)

std::optional<std::string>& client_token_field(SendTelemetryEventInput& input) {
  return nxr_trelk_types::shape::Mutable<SendTelemetryEventInput>::client_token(input);
}

base::awaitable<SendTelemetryEventResult> SendTelemetryEventFluentBuilder::send() && {
  // Building the input never fails: every member is optional.
  auto input = std::move(inner_).build();
  if (!input) ::base::panic("a SendTelemetryEventInput always builds");
  std::vector<nxr_runtime::generated_client::SharedRuntimePlugin> extra;
  extra.emplace_back(nxr_runtime::client_plugins::IdempotencyTokenRuntimePlugin::for_field<SendTelemetryEventInput>(
      &client_token_field));
  return nxr_runtime::json_operation::call<SendTelemetryEventOp, config::SERVICE_TRAITS>(
      std::move(handle_), std::move(*input), std::move(config_override_), std::move(extra));
}

}  // namespace orvn_sayloom_client::operation::send_telemetry_event
