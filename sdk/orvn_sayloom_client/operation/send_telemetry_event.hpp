#pragma once
// SendTelemetryEvent: uploads one telemetry event with the user's context, content-sharing
// preference and selected profile. Every call carries a "clientToken" (the caller's, or a fresh
// version-4 UUID drawn once per call, so that its retries repeat it); any 2xx is success and its
// body is not read.
//
//   auto sent = co_await client.send_telemetry_event()
//                   .telemetry_event(std::move(event))
//                   .user_context(std::move(context))
//                   .opt_out_preference(types::OptOutPreference::Kind::Optin)
//                   .set_profile_qel(profile)
//                   .send();

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nxr_runtime/client_plugins.hpp"
#include "nxr_runtime/generated_client.hpp"
#include "nxr_runtime/generated_paginator.hpp"
#include "nxr_runtime/json_operation.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_trelk_types/shape.hpp"
#include "orvn_sayloom_client/config.hpp"
#include "orvn_sayloom_client/operation/send_telemetry_event/error.hpp"
#include "orvn_sayloom_client/types.hpp"
#include "orvn_sayloom_client/types/telemetry.hpp"

namespace orvn_sayloom_client::operation::send_telemetry_event {

// Every member optional; building never fails. The last column names the writers of nested
// values (protocol_serde/telemetry.hpp).
#define ORVN_SAYLOOM_SEND_TELEMETRY_EVENT_INPUT(X)                                                   \
  X(OPT, client_token, std::string, "clientToken", none)                                             \
  X(OPT, telemetry_event, types::TelemetryEvent, "telemetryEvent", ser_telemetry_event)              \
  X(OPT, opt_out_preference, types::OptOutPreference, "optOutPreference", none)                      \
  X(OPT, user_context, types::UserContext, "userContext", ser_user_context)                          \
  X(OPT, profile_qel, std::string, "profileQel", none)                                               \
  X(OPT, model_id, std::string, "modelId", none)
NXR_SHAPE_RECORD(SendTelemetryEventInput, ORVN_SAYLOOM_SEND_TELEMETRY_EVENT_INPUT)

// Only the request id of the response headers.
NXR_SHAPE_RECORD_EX(SendTelemetryEventOutput, NXR_SHAPE_NO_FIELDS, ORVN_SAYLOOM_OUTPUT_REQUEST_ID)

NXR_JSON_OPERATION(SendTelemetryEvent, "sayloomruntime", "OrvaneSayloomService.SendTelemetryEvent", "httpBearerAuth",
                   "orvn_sayloom_client::operation::send_telemetry_event", false)

// The input's token field, for the idempotency interceptor.
std::optional<std::string>& client_token_field(SendTelemetryEventInput& input);

using SendTelemetryEventResult = nxr_runtime::json_operation::OperationResult<SendTelemetryEventOp>;

class SendTelemetryEventFluentBuilder {
 public:
  using Handle = std::shared_ptr<const nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>::Handle>;
  explicit SendTelemetryEventFluentBuilder(Handle handle) : handle_(std::move(handle)) {}

  // Each setter replaces what the field held.
  SendTelemetryEventFluentBuilder telemetry_event(types::TelemetryEvent event) && {
    inner_.telemetry_event(std::move(event));
    return std::move(*this);
  }
  SendTelemetryEventFluentBuilder user_context(types::UserContext context) && {
    inner_.user_context(std::move(context));
    return std::move(*this);
  }
  SendTelemetryEventFluentBuilder opt_out_preference(types::OptOutPreference preference) && {
    inner_.opt_out_preference(std::move(preference));
    return std::move(*this);
  }
  // None leaves "profileQel" out.
  SendTelemetryEventFluentBuilder set_profile_qel(std::optional<std::string> qel) && {
    inner_.set_profile_qel(std::move(qel));
    return std::move(*this);
  }
  SendTelemetryEventFluentBuilder client_token(std::string token) && {
    inner_.client_token(std::move(token));
    return std::move(*this);
  }
  SendTelemetryEventFluentBuilder model_id(std::string id) && {
    inner_.model_id(std::move(id));
    return std::move(*this);
  }
  // This call's own configuration on top of the client's.
  SendTelemetryEventFluentBuilder config_override(config::Builder builder) && {
    config_override_ = std::move(builder).into_parts();
    return std::move(*this);
  }
  const SendTelemetryEventInputBuilder& input() const { return inner_; }

  // Runs the operation; the awaitable holds everything it needs, so the builder may go first.
  base::awaitable<SendTelemetryEventResult> send() &&;

 private:
  Handle handle_;
  SendTelemetryEventInputBuilder inner_;
  std::optional<nxr_runtime::generated_client::BuilderParts> config_override_;
};

}  // namespace orvn_sayloom_client::operation::send_telemetry_event

template <>
struct nxr_trelk_types::shape::Mutable<orvn_sayloom_client::operation::send_telemetry_event::SendTelemetryEventInput> {
  static std::optional<std::string>& client_token(
      orvn_sayloom_client::operation::send_telemetry_event::SendTelemetryEventInput& input) {
    return input.client_token_;
  }
};
