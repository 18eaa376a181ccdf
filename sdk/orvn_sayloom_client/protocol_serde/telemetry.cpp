/*
 * Turns the telemetry records into the JSON text of a SendTelemetryEvent request and builds the
 * operation's output from the response headers. Each record writer is stamped from a member list,
 * and a record that holds another relies on the nested record's writer. The union writer finds the
 * variant held and writes one member under that variant's key. The body function opens the root
 * object, runs the input's writer, closes the object and wraps the text. A failure at a nested
 * level comes back through the returned Written and becomes the body's error.
 */
#include "orvn_sayloom_client/protocol_serde/telemetry.hpp"

#include <string>

#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_json/serialize/shape.hpp"
#include "nxr_types/request_id.hpp"

namespace orvn_sayloom_client::protocol_serde {

using namespace types;
using operation::send_telemetry_event::SendTelemetryEventError;
using operation::send_telemetry_event::SendTelemetryEventInput;
using operation::send_telemetry_event::SendTelemetryEventOutput;

// Nested records before the records that hold them.
NXR_SHAPE_OBJECT_WRITER(ser_programming_language, ProgrammingLanguage, ORVN_SAYLOOM_PROGRAMMING_LANGUAGE)
NXR_SHAPE_OBJECT_WRITER(ser_position, Position, ORVN_SAYLOOM_POSITION)
NXR_SHAPE_OBJECT_WRITER(ser_range, Range, ORVN_SAYLOOM_RANGE)
NXR_SHAPE_OBJECT_WRITER(ser_ide_diagnostic, IdeDiagnostic, ORVN_SAYLOOM_IDE_DIAGNOSTIC)
NXR_SHAPE_OBJECT_WRITER(ser_dimension, Dimension, ORVN_SAYLOOM_DIMENSION)
NXR_SHAPE_OBJECT_WRITER(ser_user_context, UserContext, ORVN_SAYLOOM_USER_CONTEXT)

NXR_SHAPE_OBJECT_WRITER(ser_user_trigger_decision_event, UserTriggerDecisionEvent, ORVN_SAYLOOM_USER_TRIGGER_DECISION_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_user_modification_event, UserModificationEvent, ORVN_SAYLOOM_USER_MODIFICATION_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_chat_add_message_event, ChatAddMessageEvent, ORVN_SAYLOOM_CHAT_ADD_MESSAGE_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_chat_interact_with_message_event, ChatInteractWithMessageEvent,
                        ORVN_SAYLOOM_CHAT_INTERACT_WITH_MESSAGE_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_chat_user_modification_event, ChatUserModificationEvent,
                        ORVN_SAYLOOM_CHAT_USER_MODIFICATION_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_inline_chat_event, InlineChatEvent, ORVN_SAYLOOM_INLINE_CHAT_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_terminal_user_interaction_event, TerminalUserInteractionEvent,
                        ORVN_SAYLOOM_TERMINAL_USER_INTERACTION_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_code_scan_event, CodeScanEvent, ORVN_SAYLOOM_CODE_SCAN_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_code_scan_failed_event, CodeScanFailedEvent, ORVN_SAYLOOM_CODE_SCAN_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_code_scan_succeeded_event, CodeScanSucceededEvent, ORVN_SAYLOOM_CODE_SCAN_SUCCEEDED_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_code_scan_remediations_event, CodeScanRemediationsEvent,
                        ORVN_SAYLOOM_CODE_SCAN_REMEDIATIONS_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_code_fix_generation_event, CodeFixGenerationEvent, ORVN_SAYLOOM_CODE_FIX_GENERATION_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_code_fix_acceptance_event, CodeFixAcceptanceEvent, ORVN_SAYLOOM_CODE_FIX_ACCEPTANCE_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_code_coverage_event, CodeCoverageEvent, ORVN_SAYLOOM_CODE_COVERAGE_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_test_generation_event, TestGenerationEvent, ORVN_SAYLOOM_TEST_GENERATION_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_doc_generation_event, DocGenerationEvent, ORVN_SAYLOOM_DOC_GENERATION_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_doc_v2_generation_event, DocV2GenerationEvent, ORVN_SAYLOOM_DOC_V2_GENERATION_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_doc_v2_acceptance_event, DocV2AcceptanceEvent, ORVN_SAYLOOM_DOC_V2_ACCEPTANCE_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_feature_dev_event, FeatureDevEvent, ORVN_SAYLOOM_FEATURE_DEV_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_feature_dev_code_generation_event, FeatureDevCodeGenerationEvent,
                        ORVN_SAYLOOM_FEATURE_DEV_CODE_GENERATION_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_feature_dev_code_acceptance_event, FeatureDevCodeAcceptanceEvent,
                        ORVN_SAYLOOM_FEATURE_DEV_CODE_ACCEPTANCE_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_transform_event, TransformEvent, ORVN_SAYLOOM_TRANSFORM_EVENT)
NXR_SHAPE_OBJECT_WRITER(ser_metric_data, MetricData, ORVN_SAYLOOM_METRIC_DATA)

#define ORVN_SAYLOOM_SER_VARIANT_(Variant, json_key, snake)                                    \
  if (const Variant* v = event.as_##snake()) {                                                 \
    return nxr_trelk_json::serialize::shape::write_checked(obj.key(json_key), *v, ser_##snake); \
  }

Written ser_telemetry_event(JsonObjectWriter& obj, const TelemetryEvent& event) {
  // Expands to one test per listed variant, and the first non-null pointer returns. A
  // FeatureDevEvent, for instance, matches as_feature_dev_event() and goes to
  // ser_feature_dev_event. The key is opened inside the matching branch, so falling through to the
  // error leaves obj as it was. A variant that is missing from the list would also end in that
  // error.
  ORVN_SAYLOOM_TELEMETRY_EVENT(ORVN_SAYLOOM_SER_VARIANT_)
  return std::unexpected(nxr_trelk_types::error::operation::SerializationError::unknown_variant("TelemetryEvent"));
}

// Writes the root object's members. The event is one of them, so the union's unknown-variant error
// passes through here to the body function.
NXR_SHAPE_OBJECT_WRITER(ser_send_telemetry_event_input_input, SendTelemetryEventInput,
                        ORVN_SAYLOOM_SEND_TELEMETRY_EVENT_INPUT)

nxr_runtime::json_operation::SerializedBody ser_send_telemetry_event_input(const SendTelemetryEventInput& input) {
  // Declared before the writer because obj appends to this string and must not outlive it.
  std::string out;
  JsonObjectWriter obj(out);
  // Returns before finish(), so the half-written text is dropped with this frame and the caller
  // gets the error alone.
  if (auto written = ser_send_telemetry_event_input_input(obj, input); !written) {
    return std::unexpected(std::move(written).error());
  }
  // Writes the closing brace, so it has to run before the text is moved into the body.
  obj.finish();
  return nxr_trelk_types::body::SdkBody(std::move(out));
}

std::expected<SendTelemetryEventOutput, SendTelemetryEventError> de_send_telemetry_event_http_response(
    std::uint16_t, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view) {
  // finish_output takes the result of a parse. Nothing is parsed here, so an empty builder is
  // wrapped as a success, with the expected type spelled out to name the error type that a bare
  // builder could not supply.
  return nxr_trelk_json::deserialize::shape::finish_output<SendTelemetryEventOutput, SendTelemetryEventError>(
      std::expected<operation::send_telemetry_event::SendTelemetryEventOutputBuilder,
                    nxr_trelk_json::deserialize::DeserializeError>(SendTelemetryEventOutput::builder()),
      nxr_types::request_id::request_id(headers));
}

}  // namespace orvn_sayloom_client::protocol_serde
