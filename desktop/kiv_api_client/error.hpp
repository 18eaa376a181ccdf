#pragma once
// Every failure of the completion-service client, as one error type: one variant per operation
// of the completion-service family (whether or not this program runs it) and a few of its own.
//
//   auto profiles = co_await client.list_available_profiles();
//   if (!profiles) KIV_ERROR("listing failed: {}", base::DisplayErrorContext(profiles.error()));
//
// An operation variant shows its SDK error as the application shows it (sdk_error_display),
// except ListAvailableProfilesError, which shows the SDK error's own short text.

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_credential_types/provider/error.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/error/operation.hpp"
#include "nxr_trelk_types/event_stream.hpp"
#include "orvn_brenvic_client/operation/generate_recommendations/error.hpp"
#include "orvn_brenvic_client/operation/list_customizations/error.hpp"
#include "orvn_sayloom_client/operation/generate_completions/error.hpp"
#include "orvn_sayloom_client/operation/list_available_customizations/error.hpp"
#include "orvn_sayloom_client/operation/list_available_profiles/error.hpp"
#include "orvn_sayloom_client/operation/send_telemetry_event/error.hpp"
#include "orvn_sayloom_streaming_client/operation/generate_assistant_response/error.hpp"
#include "orvn_sayloom_streaming_client/types/error.hpp"
#include "orvn_tavideveloper_streaming_client/operation/send_message/error.hpp"
#include "orvn_tavideveloper_streaming_client/types/error.hpp"

namespace kiv_api_client::error {

template <class E>
using HttpSdkError = nxr_trelk_runtime_api::client::result::SdkError<E, nxr_trelk_runtime_api::http::Response>;
template <class E>
using StreamSdkError = nxr_trelk_runtime_api::client::result::SdkError<E, nxr_trelk_types::event_stream::RawMessage>;

using GenerateCompletionsSdkError = HttpSdkError<orvn_sayloom_client::operation::generate_completions::GenerateCompletionsError>;
using GenerateRecommendationsSdkError =
    HttpSdkError<orvn_brenvic_client::operation::generate_recommendations::GenerateRecommendationsError>;
using ListAvailableCustomizationsSdkError =
    HttpSdkError<orvn_sayloom_client::operation::list_available_customizations::ListAvailableCustomizationsError>;
using ListCustomizationsSdkError = HttpSdkError<orvn_brenvic_client::operation::list_customizations::ListCustomizationsError>;
using GenerateAssistantResponseSdkError =
    HttpSdkError<orvn_sayloom_streaming_client::operation::generate_assistant_response::GenerateAssistantResponseError>;
using SendMessageSdkError = HttpSdkError<orvn_tavideveloper_streaming_client::operation::send_message::SendMessageError>;
using SayloomChatResponseStreamSdkError = StreamSdkError<orvn_sayloom_streaming_client::types::error::ChatResponseStreamError>;
using TaviDeveloperChatResponseStreamSdkError =
    StreamSdkError<orvn_tavideveloper_streaming_client::types::error::ChatResponseStreamError>;
using ListAvailableProfilesSdkError =
    HttpSdkError<orvn_sayloom_client::operation::list_available_profiles::ListAvailableProfilesError>;
// What a failed Client::send_telemetry_event gives (boxed), outside Error.
using SendTelemetryEventSdkError = HttpSdkError<orvn_sayloom_client::operation::send_telemetry_event::SendTelemetryEventError>;

class Error {
 public:
  // The variants, in declaration order.
  enum class Kind : std::size_t {
    Credentials,
    GenerateCompletions,
    GenerateRecommendations,
    ListAvailableCustomizations,
    ListAvailableServices,
    SayloomGenerateAssistantResponse,
    TaviDeveloperSendMessage,
    SayloomChatResponseStream,
    TaviDeveloperChatResponseStream,
    QuotaBreach,
    ContextWindowOverflow,
    TrelkBuild,
    UnsupportedBrenvic,
    ListAvailableProfilesError,
  };

  // The payload of each variant, in the order of Kind (the SDK errors are boxed, so that the
  // error can hand them out as its source).
  using Payload = std::variant<nxr_credential_types::provider::error::CredentialsError,
                               ::base::TypedBoxError<GenerateCompletionsSdkError>,
                               ::base::TypedBoxError<GenerateRecommendationsSdkError>,
                               ::base::TypedBoxError<ListAvailableCustomizationsSdkError>,
                               ::base::TypedBoxError<ListCustomizationsSdkError>,
                               ::base::TypedBoxError<GenerateAssistantResponseSdkError>,
                               ::base::TypedBoxError<SendMessageSdkError>,
                               ::base::TypedBoxError<SayloomChatResponseStreamSdkError>,
                               ::base::TypedBoxError<TaviDeveloperChatResponseStreamSdkError>,
                               std::string,  // QuotaBreach: a fixed text, never shown
                               std::monostate,
                               nxr_trelk_types::error::operation::BuildError,
                               std::string,  // UnsupportedBrenvic: the refused operation's name
                               ListAvailableProfilesSdkError>;

  static Error credentials(nxr_credential_types::provider::error::CredentialsError e) {
    return Error(Payload(std::in_place_index<0>, std::move(e)));
  }
  static Error generate_completions(GenerateCompletionsSdkError e) { return Error(Payload(std::in_place_index<1>, std::move(e))); }
  static Error generate_recommendations(GenerateRecommendationsSdkError e) {
    return Error(Payload(std::in_place_index<2>, std::move(e)));
  }
  static Error list_available_customizations(ListAvailableCustomizationsSdkError e) {
    return Error(Payload(std::in_place_index<3>, std::move(e)));
  }
  static Error list_available_services(ListCustomizationsSdkError e) { return Error(Payload(std::in_place_index<4>, std::move(e))); }
  static Error sayloom_generate_assistant_response(GenerateAssistantResponseSdkError e) {
    return Error(Payload(std::in_place_index<5>, std::move(e)));
  }
  static Error tavi_developer_send_message(SendMessageSdkError e) { return Error(Payload(std::in_place_index<6>, std::move(e))); }
  static Error sayloom_chat_response_stream(SayloomChatResponseStreamSdkError e) {
    return Error(Payload(std::in_place_index<7>, std::move(e)));
  }
  static Error tavi_developer_chat_response_stream(TaviDeveloperChatResponseStreamSdkError e) {
    return Error(Payload(std::in_place_index<8>, std::move(e)));
  }
  static Error quota_breach(std::string text) { return Error(Payload(std::in_place_index<9>, std::move(text))); }
  static Error context_window_overflow() { return Error(Payload(std::in_place_index<10>)); }
  static Error trelk_build(nxr_trelk_types::error::operation::BuildError e) {
    return Error(Payload(std::in_place_index<11>, std::move(e)));
  }
  static Error unsupported_brenvic(std::string operation) { return Error(Payload(std::in_place_index<12>, std::move(operation))); }
  static Error list_available_profiles_error(ListAvailableProfilesSdkError e) {
    return Error(Payload(std::in_place_index<13>, std::move(e)));
  }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  // The payload of variant K, or null for another variant.
  template <Kind K>
  const auto* get_if() const {
    return std::get_if<static_cast<std::size_t>(K)>(&payload_);
  }

  // The variant's text (see the table in error.cpp).
  std::string message() const;
  std::string to_string() const { return message(); }
  // An operation variant's SDK error; TrelkBuild's and ListAvailableProfilesError's payload's
  // own cause; none for the others (Credentials included, although its text shows the error).
  const ::base::DynError* source() const;
  // The variant's name, with the payload's debug form in parentheses when it has one:
  // UnsupportedBrenvic("send_telemetry_event"), ContextWindowOverflow.
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  explicit Error(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

// "Credentials", "GenerateCompletions", ...
std::string_view kind_name(Error::Kind kind);

}  // namespace kiv_api_client::error

BASE_FMT_DISPLAY(kiv_api_client::error::Error);
