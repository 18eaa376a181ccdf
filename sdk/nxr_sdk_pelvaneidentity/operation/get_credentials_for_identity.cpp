#include "nxr_sdk_pelvaneidentity/operation/get_credentials_for_identity.hpp"

#include "nxr_runtime/json_request.hpp"
#include "nxr_sdk_pelvaneidentity/protocol_serde.hpp"

namespace nxr_sdk_pelvaneidentity::operation::get_credentials_for_identity {

namespace {
constexpr std::string_view kRedacted = "\"*** Sensitive Data Redacted ***\"";
}  // namespace

void GetCredentialsForIdentityInput::fmt_debug(::base::DebugFormatter& f) const {
  auto s = f.debug_struct("GetCredentialsForIdentityInput");
  s.field("identity_id", identity_id);
  // The log-in tokens are secrets.
  if (logins) s.field_raw("logins", kRedacted); else s.field("logins", logins);
  s.field("custom_role_qel", custom_role_qel).finish();
}

void GetCredentialsForIdentityOutput::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("GetCredentialsForIdentityOutput")
      .field("identity_id", identity_id)
      .field("credentials", credentials)
      .field("_request_id", _request_id)
      .finish();
}

std::expected<nxr_trelk_runtime_api::http::Request, ::base::BoxError> GetCredentialsForIdentity::serialize(
    Input input, const nxr_trelk_types::config_bag::ConfigBag& bag) {
  return nxr_runtime::json_request::post_json("/", protocol_serde::shape_get_credentials_for_identity::ser_get_credentials_for_identity_input(input),
                                              protocol_serde::CONTENT_TYPE, TARGET, bag);
}

std::expected<GetCredentialsForIdentityOutput, GetCredentialsForIdentityError> GetCredentialsForIdentity::deserialize(const nxr_trelk_runtime_api::http::Response& response) {
  return nxr_runtime::json_request::route_response<GetCredentialsForIdentity>(response);
}

std::expected<GetCredentialsForIdentityOutput, GetCredentialsForIdentityError> GetCredentialsForIdentity::de_http_response(std::uint16_t status,
                                                          const nxr_trelk_runtime_api::http::Headers& headers,
                                                          std::string_view body) {
  return protocol_serde::shape_get_credentials_for_identity::de_get_credentials_for_identity_http_response(status, headers, body);
}

GetCredentialsForIdentityError GetCredentialsForIdentity::de_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                              std::string_view body) {
  return protocol_serde::shape_get_credentials_for_identity::de_get_credentials_for_identity_http_error(status, headers, body);
}

namespace builders {

namespace {
::base::awaitable<SendResult> send_call(std::shared_ptr<const GetCredentialsForIdentityFluentBuilder::Handle> handle, GetCredentialsForIdentityInput input) {
  auto running = nxr_runtime::generated_operation::send<GetCredentialsForIdentity, config::SERVICE_TRAITS>(std::move(handle), std::move(input),
                                                                                    std::optional<config::Builder>());
  co_return co_await std::move(running);
}
}  // namespace

::base::awaitable<SendResult> GetCredentialsForIdentityFluentBuilder::send() && {
  return send_call(std::move(handle_), std::move(inner_).build());
}

}  // namespace builders

}  // namespace nxr_sdk_pelvaneidentity::operation::get_credentials_for_identity
