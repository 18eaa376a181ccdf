#include "nxr_sdk_sso/operation/get_role_credentials.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "nxr_runtime/generated_operation.hpp"
#include "nxr_sdk_sso/json_errors.hpp"
#include "nxr_trelk_http/query.hpp"
#include "nxr_trelk_json/deserialize/error_shape.hpp"
#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_json/deserialize/token.hpp"
#include "nxr_types/request_id.hpp"

namespace nxr_sdk_sso::operation::get_role_credentials {

namespace {

constexpr std::string_view log_target = "nxr_sdk_sso::operation::get_role_credentials";
constexpr std::string_view kRedacted = "*** Sensitive Data Redacted ***";

using nxr_trelk_json::deserialize::DeserializeError;
using nxr_trelk_json::deserialize::PeekableTokens;
namespace shape = nxr_trelk_json::deserialize::shape;
using E = GetRoleCredentialsError;

// Tab, 0x20 to 0x7E and 0x80 to 0xFF: what a header value may hold.
bool header_value_bytes(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
  }
  return true;
}

E read_error(const Headers& headers, std::string_view body) {
  auto builder = json_errors::parse_error_metadata(body, headers);
  if (!builder) return E::unhandled(base::BoxError(std::move(builder).error()));
  namespace t = types::error;
  return nxr_trelk_json::deserialize::error_shape::dispatch_http_error<E, t::InvalidRequestException, t::ResourceNotFoundException,
                                                                        t::TooManyRequestsException, t::UnauthorizedException>(
      nxr_types::request_id::apply_request_id(std::move(*builder), headers).build(), body);
}

}  // namespace

void GetRoleCredentialsInput::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("GetRoleCredentialsInput")
      .field("role_name", role_name)
      .field("account_id", account_id)
      .field("access_token", kRedacted)
      .finish();
}

void GetRoleCredentialsOutput::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("GetRoleCredentialsOutput").field("role_credentials", kRedacted).field("_request_id", _request_id).finish();
}

std::expected<nxr_trelk_runtime_api::http::Request, BuildError> ser_get_role_credentials_input(const GetRoleCredentialsInput& input) {
  std::string target = "/federation/credentials";
  nxr_trelk_http::query::Writer query(target);
  if (!input.role_name || input.role_name->empty()) return std::unexpected(BuildError::missing_field("role_name", "cannot be empty or unset"));
  query.push_kv("role_name", nxr_trelk_http::query::fmt_string(*input.role_name).view());
  if (!input.account_id || input.account_id->empty()) {
    return std::unexpected(BuildError::missing_field("account_id", "cannot be empty or unset"));
  }
  query.push_kv("account_id", nxr_trelk_http::query::fmt_string(*input.account_id).view());

  nxr_trelk_runtime_api::http::Request request(nxr_trelk_types::body::SdkBody::empty());
  request.set_method(nxr_trelk_runtime_api::http::Method::GET);
  if (auto set = request.set_uri(target); !set) return std::unexpected(BuildError::other(base::BoxError(std::move(set).error())));
  if (input.access_token) {
    // Neither the token nor a part of it may appear in the error.
    auto refused = [] {
      return BuildError::invalid_field(
          "access_token", std::string("`") + std::string(kRedacted) + "` cannot be used as a header value: failed to parse header value");
    };
    if (!header_value_bytes(*input.access_token)) return std::unexpected(refused());
    auto value = nxr_trelk_runtime_api::http::headers::HeaderValue::from_text(*input.access_token);
    if (!value) return std::unexpected(refused());
    value->set_sensitive(true);
    if (!request.headers_mut().insert("x-orv-sso_bearer_token", std::move(*value))) return std::unexpected(refused());
  }
  return request;
}

std::expected<std::optional<RoleCredentials>, DeserializeError> de_role_credentials(PeekableTokens& tokens) {
  auto builder = RoleCredentials::builder();
  auto present = shape::read_object_or_null(tokens, [&](std::string_view key, PeekableTokens& t) -> shape::MemberResult {
    using Setter = types::RoleCredentialsBuilder& (types::RoleCredentialsBuilder::*)(std::optional<std::string>);
    Setter text = nullptr;
    if (key == "accessKeyId") text = &types::RoleCredentialsBuilder::set_access_key_id;
    if (key == "secretAccessKey") text = &types::RoleCredentialsBuilder::set_secret_access_key;
    if (key == "sessionToken") text = &types::RoleCredentialsBuilder::set_session_token;
    if (text != nullptr) {
      auto value = shape::read_string(t);
      if (!value) return std::unexpected(std::move(value).error());
      (builder.*text)(std::move(*value));
      return true;
    }
    if (key == "expiration") {
      auto value = shape::read_i64(t);
      if (!value) return std::unexpected(std::move(value).error());
      builder.set_expiration(*value);
      return true;
    }
    return false;
  });
  if (!present) return std::unexpected(std::move(present).error());
  if (!*present) return std::optional<RoleCredentials>();
  return std::optional<RoleCredentials>(std::move(builder).build());
}

std::expected<GetRoleCredentialsOutput, GetRoleCredentialsError> de_get_role_credentials_response(std::uint16_t status,
                                                                                                  const Headers& headers,
                                                                                                  std::string_view body) {
  auto request_id = nxr_types::request_id::request_id(headers);
  KIV_DEBUG({{"request_id", request_id}}, "");
  if (status < 200 || status > 299) return std::unexpected(read_error(headers, body));
  auto builder = GetRoleCredentialsOutput::builder();
  auto read = shape::read_body(body, [&](std::string_view key, PeekableTokens& tokens) -> shape::MemberResult {
    if (key != "roleCredentials") return false;
    auto credentials = de_role_credentials(tokens);
    if (!credentials) return std::unexpected(std::move(credentials).error());
    builder.set_role_credentials(std::move(*credentials));
    return true;
  });
  if (!read) return std::unexpected(E::unhandled(base::BoxError(std::move(read).error())));
  builder._set_request_id(request_id ? std::optional<std::string>(*request_id) : std::nullopt);
  return std::move(builder).build();
}

std::expected<nxr_trelk_runtime_api::http::Request, base::BoxError> GetRoleCredentials::serialize(
    Input input, const nxr_trelk_types::config_bag::ConfigBag&) {
  auto request = ser_get_role_credentials_input(input);
  if (!request) return std::unexpected(base::BoxError(std::move(request).error()));
  return std::move(*request);
}

std::expected<GetRoleCredentialsOutput, GetRoleCredentialsError> GetRoleCredentials::deserialize(
    const nxr_trelk_runtime_api::http::Response& response) {
  auto bytes = response.body().bytes();
  return de_get_role_credentials_response(response.status().as_u16(), response.headers(), bytes.value_or(std::string_view()));
}

namespace {

base::awaitable<SendResult> send_call(std::shared_ptr<const GetRoleCredentialsFluentBuilder::Handle> handle,
                                      GetRoleCredentialsInput input, std::optional<config::Builder> override_builder) {
  auto running = nxr_runtime::generated_operation::send<GetRoleCredentials, config::SERVICE_TRAITS>(
      std::move(handle), std::move(input), std::move(override_builder));
  co_return co_await std::move(running);
}

}  // namespace

base::awaitable<SendResult> GetRoleCredentialsFluentBuilder::send() && {
  return send_call(std::move(handle_), std::move(inner_).build(), std::move(config_override_));
}

}  // namespace nxr_sdk_sso::operation::get_role_credentials
