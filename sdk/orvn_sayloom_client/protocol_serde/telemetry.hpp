#pragma once
// The request writers of the telemetry shapes and the SendTelemetryEvent body: one writer per
// record (ser_ plus the record's name in snake case), each writing the record's members into an
// object its caller opened, in declaration order; and the operation's response and error readers.
//
//   std::string out;
//   JsonObjectWriter obj(out);
//   auto written = ser_user_context(obj, context);   // {"ideCategory":"CLI",...} once finished
//
// The only failure is the Unknown union variant (or a timestamp that cannot be formatted); the
// caller then drops the partial text.

#include <cstdint>
#include <expected>
#include <string_view>

#include "nxr_runtime/json_operation.hpp"
#include "nxr_trelk_json/serialize.hpp"
#include "nxr_trelk_json/serialize/shape.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "orvn_sayloom_client/operation/send_telemetry_event.hpp"
#include "orvn_sayloom_client/types/telemetry.hpp"

namespace orvn_sayloom_client::protocol_serde {

using nxr_trelk_json::serialize::JsonObjectWriter;
using nxr_trelk_json::serialize::shape::Written;

#define ORVN_SAYLOOM_SER_DECL_(Record, snake) Written ser_##snake(JsonObjectWriter& obj, const types::Record& value);
#define ORVN_SAYLOOM_SER_VARIANT_DECL_(Variant, key, snake) ORVN_SAYLOOM_SER_DECL_(Variant, snake)

ORVN_SAYLOOM_SER_DECL_(ProgrammingLanguage, programming_language)
ORVN_SAYLOOM_SER_DECL_(Position, position)
ORVN_SAYLOOM_SER_DECL_(Range, range)
ORVN_SAYLOOM_SER_DECL_(IdeDiagnostic, ide_diagnostic)
ORVN_SAYLOOM_SER_DECL_(Dimension, dimension)
ORVN_SAYLOOM_SER_DECL_(UserContext, user_context)
ORVN_SAYLOOM_TELEMETRY_EVENT(ORVN_SAYLOOM_SER_VARIANT_DECL_)

// Exactly one member: the variant's key and its record's object. Unknown writes nothing and
// fails with the unknown-variant error naming "TelemetryEvent".
Written ser_telemetry_event(JsonObjectWriter& obj, const types::TelemetryEvent& event);

Written ser_send_telemetry_event_input_input(JsonObjectWriter& obj,
                                             const operation::send_telemetry_event::SendTelemetryEventInput& input);
// The whole body, or the error that keeps it from being sent.
nxr_runtime::json_operation::SerializedBody ser_send_telemetry_event_input(
    const operation::send_telemetry_event::SendTelemetryEventInput& input);

// Any 2xx: the body is not read; the output holds the headers' request id.
std::expected<operation::send_telemetry_event::SendTelemetryEventOutput,
              operation::send_telemetry_event::SendTelemetryEventError>
de_send_telemetry_event_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                      std::string_view body);
operation::send_telemetry_event::SendTelemetryEventError de_send_telemetry_event_http_error(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);

}  // namespace orvn_sayloom_client::protocol_serde
