// The application's error: the text, the cause and the debug form of each of its variants, and
// the SDK error's text as the application shows it.
#include <gtest/gtest.h>

#include "kiv_api_client/error.hpp"
#include "kiv_nxr_common/http_client.hpp"
#include "kiv_nxr_common/sdk_error_display.hpp"

namespace kiv_api_client::error {
namespace {

using nxr_trelk_runtime_api::client::result::ConnectorError;
using nxr_trelk_runtime_api::http::Response;
using nxr_trelk_runtime_api::http::StatusCode;
using nxr_trelk_types::body::SdkBody;
using nxr_trelk_types::event_stream::RawMessage;

Response raw(std::uint16_t status = 400) { return Response(*StatusCode::try_from(status), SdkBody::empty()); }

template <class Shape>
Shape shape(std::string message) {
  return *std::move(Shape::builder().message(std::move(message))).build();
}

// A service error of operation error E holding `s`.
template <class SdkE, class S>
SdkE service(S s) {
  using E = std::remove_cvref_t<decltype(std::declval<SdkE>().as_service_error()->err())>;
  if constexpr (std::is_same_v<typename SdkE::Variant, typename StreamSdkError<E>::Variant>) {
    return SdkE::service_error(E::from_shape(std::move(s)), RawMessage(::base::Bytes::copy_from("raw")));
  } else {
    return SdkE::service_error(E::from_shape(std::move(s)), raw());
  }
}

TEST(Error, EveryVariantHasItsTextCauseAndDebugForm) {
  namespace sy = orvn_sayloom_client::types::error;
  namespace br = orvn_brenvic_client::types::error;
  namespace st = orvn_sayloom_streaming_client::types::error;
  namespace td = orvn_tavideveloper_streaming_client::types::error;
  struct Case {
    Error error;
    Error::Kind kind;
    std::string text;
    std::optional<std::string> cause;  // the source's text; none for no source
    std::string debug_prefix;
  };
  Case cases[] = {
      {Error::credentials(nxr_credential_types::provider::error::CredentialsError::not_loaded("no keys here")),
       Error::Kind::Credentials, "failed to load credentials: the credential provider was not enabled", std::nullopt,
       "Credentials(CredentialsNotLoaded("},
      {Error::generate_completions(service<GenerateCompletionsSdkError>(shape<sy::ThrottlingError>("slow down"))),
       Error::Kind::GenerateCompletions, "ThrottlingError [ThrottlingException]: slow down", "service error",
       "GenerateCompletions(ServiceError(ServiceError { source: ThrottlingError("},
      {Error::generate_recommendations(GenerateRecommendationsSdkError::timeout_error(::base::BoxError::msg("late"))),
       Error::Kind::GenerateRecommendations, "request has timed out", "request has timed out",
       "GenerateRecommendations(TimeoutError("},
      {Error::list_available_customizations(
           service<ListAvailableCustomizationsSdkError>(shape<sy::ThrottlingError>("too many"))),
       Error::Kind::ListAvailableCustomizations, "ThrottlingError [ThrottlingException]: too many", "service error",
       "ListAvailableCustomizations(ServiceError("},
      {Error::list_available_services(ListCustomizationsSdkError::construction_failure(::base::BoxError::msg("bad"))),
       Error::Kind::ListAvailableServices, "failed to construct request", "failed to construct request",
       "ListAvailableServices(ConstructionFailure("},
      {Error::sayloom_generate_assistant_response(
           service<GenerateAssistantResponseSdkError>(shape<st::ServiceUnavailableError>("down"))),
       Error::Kind::SayloomGenerateAssistantResponse, "ServiceUnavailableError [ServiceUnavailableException]: down",
       "service error", "SayloomGenerateAssistantResponse(ServiceError("},
      {Error::tavi_developer_send_message(service<SendMessageSdkError>(shape<td::DryRunOperationError>("dry"))),
       Error::Kind::TaviDeveloperSendMessage, "DryRunOperationError [DryRunOperationException]: dry", "service error",
       "TaviDeveloperSendMessage(ServiceError("},
      {Error::sayloom_chat_response_stream(SayloomChatResponseStreamSdkError::response_error(
           ::base::BoxError::msg("unreadable"), RawMessage(::base::Bytes::copy_from("xyz")))),
       Error::Kind::SayloomChatResponseStream, "response error", "response error",
       "SayloomChatResponseStream(ResponseError(ResponseError { source: Error(\"unreadable\"), raw: RawMessage { len: 3 } }))"},
      {Error::tavi_developer_chat_response_stream(
           service<TaviDeveloperChatResponseStreamSdkError>(shape<td::InternalServerError>("boom"))),
       Error::Kind::TaviDeveloperChatResponseStream, "InternalServerError: boom", "service error",
       "TaviDeveloperChatResponseStream(ServiceError("},
      {Error::quota_breach("anything at all"), Error::Kind::QuotaBreach, "quota has reached its limit", std::nullopt,
       "QuotaBreach(\"anything at all\")"},
      {Error::context_window_overflow(), Error::Kind::ContextWindowOverflow, "the context window has overflowed",
       std::nullopt, "ContextWindowOverflow"},
      {Error::trelk_build(nxr_trelk_types::error::operation::BuildError::other(::base::BoxError::msg("inner cause"))),
       Error::Kind::TrelkBuild, "error during request construction", "inner cause", "TrelkBuild("},
      {Error::unsupported_brenvic("send_telemetry_event"), Error::Kind::UnsupportedBrenvic,
       "unsupported action by brenvic: send_telemetry_event", std::nullopt,
       "UnsupportedBrenvic(\"send_telemetry_event\")"},
      {Error::list_available_profiles_error(service<ListAvailableProfilesSdkError>(shape<sy::ThrottlingError>("wait"))),
       Error::Kind::ListAvailableProfilesError, "service error", "ThrottlingError [ThrottlingException]: wait",
       "ListAvailableProfilesError(ServiceError("},
  };
  static_assert(std::size(cases) == 14);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.text);
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    const ::base::DynError* source = c.error.source();
    if (c.cause) {
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(source->message(), *c.cause);
    } else {
      EXPECT_EQ(source, nullptr);
    }
    EXPECT_TRUE(::base::debug_string(c.error).starts_with(c.debug_prefix)) << ::base::debug_string(c.error);
  }
  // An operation variant's cause is the SDK error itself, then the operation error and its shape.
  EXPECT_EQ(::base::error_chain(::base::Error::from(cases[3].error)),
            "ThrottlingError [ThrottlingException]: too many: service error: ThrottlingError [ThrottlingException]: too "
            "many: ThrottlingError [ThrottlingException]: too many");
  EXPECT_NE(cases[3].error.source()->downcast_ref<ListAvailableCustomizationsSdkError>(), nullptr);
  ASSERT_NE(cases[12].error.get_if<Error::Kind::UnsupportedBrenvic>(), nullptr);
  EXPECT_EQ(*cases[12].error.get_if<Error::Kind::UnsupportedBrenvic>(), "send_telemetry_event");
  EXPECT_EQ(cases[12].error.get_if<Error::Kind::Credentials>(), nullptr);
}

TEST(SdkErrorDisplay, ShowsWhatFailedUnderneath) {
  using kiv_nxr_common::sdk_error_display::SdkErrorDisplay;
  namespace http_client = kiv_nxr_common::http_client;
  auto refused = ListAvailableProfilesSdkError::dispatch_failure(
      http_client::CallError(http_client::CallErrorKind::Io, http_client::kIoMessage,
                             ::base::BoxError::msg("Couldn't connect to server"))
          .into_connector_error());
  EXPECT_EQ(SdkErrorDisplay(refused).to_string(),
            "dispatch failure (io error): an i/o error occurred: Couldn't connect to server");
  EXPECT_EQ(refused.message(), "dispatch failure");
  auto timeout = ListAvailableProfilesSdkError::dispatch_failure(ConnectorError::timeout(::base::BoxError::msg("slow")));
  EXPECT_EQ(SdkErrorDisplay(timeout).to_string(), "dispatch failure (timeout): slow");

  using E = orvn_sayloom_client::operation::list_available_profiles::ListAvailableProfilesError;
  auto unhandled = ListAvailableProfilesSdkError::service_error(
      E::generic(nxr_trelk_types::error::metadata::ErrorMetadata::builder().code("Odd").build()), raw(418));
  EXPECT_EQ(SdkErrorDisplay(unhandled).to_string(), "unhandled error (Odd)");
  EXPECT_EQ(SdkErrorDisplay(ListAvailableProfilesSdkError::response_error(::base::BoxError::msg("x"), raw(200))).to_string(),
            "response error");
  // The same kind of failure: the profile listing's variant shows the SDK error's own text, the
  // customization listing's the operation error's text.
  EXPECT_EQ(Error::list_available_profiles_error(std::move(unhandled)).to_string(), "service error");
}

}  // namespace
}  // namespace kiv_api_client::error
