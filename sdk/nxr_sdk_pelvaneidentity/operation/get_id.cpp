#include "nxr_sdk_pelvaneidentity/operation/get_id.hpp"

#include "nxr_runtime/json_request.hpp"
#include "nxr_sdk_pelvaneidentity/protocol_serde.hpp"

namespace nxr_sdk_pelvaneidentity::operation::get_id {

namespace {
constexpr std::string_view kRedacted = "\"*** Sensitive Data Redacted ***\"";
}  // namespace

void GetIdInput::fmt_debug(::base::DebugFormatter& f) const {
  auto s = f.debug_struct("GetIdInput");
  s.field("account_id", account_id).field("identity_pool_id", identity_pool_id);
  // The log-in tokens are secrets.
  if (logins) s.field_raw("logins", kRedacted); else s.field("logins", logins);
  s.finish();
}

void GetIdOutput::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("GetIdOutput").field("identity_id", identity_id).field("_request_id", _request_id).finish();
}

std::expected<nxr_trelk_runtime_api::http::Request, ::base::BoxError> GetId::serialize(
    Input input, const nxr_trelk_types::config_bag::ConfigBag& bag) {
  return nxr_runtime::json_request::post_json("/", protocol_serde::shape_get_id::ser_get_id_input(input),
                                              protocol_serde::CONTENT_TYPE, TARGET, bag);
}

std::expected<GetIdOutput, GetIdError> GetId::deserialize(const nxr_trelk_runtime_api::http::Response& response) {
  return nxr_runtime::json_request::route_response<GetId>(response);
}

std::expected<GetIdOutput, GetIdError> GetId::de_http_response(std::uint16_t status,
                                                          const nxr_trelk_runtime_api::http::Headers& headers,
                                                          std::string_view body) {
  return protocol_serde::shape_get_id::de_get_id_http_response(status, headers, body);
}

GetIdError GetId::de_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                              std::string_view body) {
  return protocol_serde::shape_get_id::de_get_id_http_error(status, headers, body);
}

namespace builders {

namespace {
::base::awaitable<SendResult> send_call(std::shared_ptr<const GetIdFluentBuilder::Handle> handle, GetIdInput input) {
  auto running = nxr_runtime::generated_operation::send<GetId, config::SERVICE_TRAITS>(std::move(handle), std::move(input),
                                                                                    std::optional<config::Builder>());
  co_return co_await std::move(running);
}
}  // namespace

::base::awaitable<SendResult> GetIdFluentBuilder::send() && {
  return send_call(std::move(handle_), std::move(inner_).build());
}

}  // namespace builders

}  // namespace nxr_sdk_pelvaneidentity::operation::get_id
