#include "nxr_sdk_pelvaneidentity/protocol_serde.hpp"

#include "nxr_trelk_json/deserialize/error_shape.hpp"
#include "nxr_trelk_json/deserialize/shape.hpp"
#include "nxr_trelk_json/error_metadata.hpp"
#include "nxr_types/request_id.hpp"

namespace nxr_sdk_pelvaneidentity::protocol_serde {

namespace {

namespace shape = nxr_trelk_json::deserialize::shape;
using nxr_trelk_json::serialize::JsonObjectWriter;
using operation::get_credentials_for_identity::GetCredentialsForIdentityInput;
using operation::get_id::GetIdError;
using operation::get_id::GetIdInput;
using operation::get_id::GetIdOutput;
using operation::get_id::GetIdOutputBuilder;

void write_text(JsonObjectWriter& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) object.key(key).string(*value);
}

void write_logins(JsonObjectWriter& object, const std::optional<std::map<std::string, std::string>>& logins) {
  if (!logins) return;
  auto nested = object.key("Logins").start_object();
  for (const auto& [provider, token] : *logins) nested.key(provider).string(token);
  nested.finish();
}

template <class Write>
std::string body_of(Write&& write) {
  std::string out;
  JsonObjectWriter object(out);
  write(object);
  object.finish();
  return out;
}

// "IdentityId" into any output builder: a string or null.
template <class Builder>
shape::MemberResult read_identity_id(std::string_view key, PeekableTokens& tokens, Builder& builder) {
  if (key != "IdentityId") return false;
  auto value = shape::read_string(tokens);
  if (!value) return std::unexpected(std::move(value).error());
  builder.set_identity_id(std::move(*value));
  return true;
}

// The success side: the body read into an empty builder, then the request id.
template <class Output, class Error, class Reader>
std::expected<Output, Error> success(const Headers& headers, std::string_view body, Reader&& read) {
  auto builder = read(body, Output::builder());
  if (!builder) return std::unexpected(Error::unhandled(::base::BoxError(std::move(builder).error())));
  auto id = nxr_types::request_id::request_id(headers);
  builder->_set_request_id(id ? std::optional<std::string>(*id) : std::nullopt);
  return std::move(*builder).build();
}

// The error side: the metadata with the request id, then the code's exception or `generic`.
template <class Error, class... Shapes>
Error dispatch(std::uint16_t status, const Headers& headers, std::string_view body) {
  auto builder = parse_http_error_metadata(status, headers, body);
  if (!builder) return Error::unhandled(::base::BoxError(std::move(builder).error()));
  return nxr_trelk_json::deserialize::error_shape::dispatch_http_error<Error, Shapes...>(
      nxr_types::request_id::apply_request_id(std::move(*builder), headers).build(), body);
}

}  // namespace

std::string_view or_empty_doc(std::string_view body) { return body.empty() ? std::string_view("{}") : body; }

std::expected<nxr_trelk_types::error::metadata::Builder, DeserializeError> parse_http_error_metadata(
    std::uint16_t, const Headers& headers, std::string_view body) {
  return nxr_trelk_json::error_metadata::parse_error_metadata(body, headers);
}

namespace shape_credentials {

std::expected<std::optional<types::Credentials>, DeserializeError> de_credentials(PeekableTokens& tokens) {
  auto builder = types::Credentials::builder();
  auto present = shape::read_object_or_null(tokens, [&](std::string_view key, PeekableTokens& t) -> shape::MemberResult {
    using Setter = types::CredentialsBuilder& (types::CredentialsBuilder::*)(std::optional<std::string>);
    Setter text = nullptr;
    if (key == "AccessKeyId") text = &types::CredentialsBuilder::set_access_key_id;
    if (key == "SecretKey") text = &types::CredentialsBuilder::set_secret_key;
    if (key == "SessionToken") text = &types::CredentialsBuilder::set_session_token;
    if (text != nullptr) {
      auto value = shape::read_string(t);
      if (!value) return std::unexpected(std::move(value).error());
      (builder.*text)(std::move(*value));
      return true;
    }
    if (key == "Expiration") {
      auto value = shape::read_epoch_seconds(t);
      if (!value) return std::unexpected(std::move(value).error());
      builder.set_expiration(*value);
      return true;
    }
    return false;
  });
  if (!present) return std::unexpected(std::move(present).error());
  if (!*present) return std::optional<types::Credentials>();
  return std::optional<types::Credentials>(std::move(builder).build());
}

}  // namespace shape_credentials

namespace shape_get_id_input {
void ser_get_id_input_input(JsonObjectWriter& object, const GetIdInput& input) {
  write_text(object, "AccountId", input.account_id);
  write_text(object, "IdentityPoolId", input.identity_pool_id);
  write_logins(object, input.logins);
}
}  // namespace shape_get_id_input

namespace shape_get_id {

std::string ser_get_id_input(const GetIdInput& input) {
  return body_of([&](JsonObjectWriter& object) { shape_get_id_input::ser_get_id_input_input(object, input); });
}

std::expected<GetIdOutputBuilder, DeserializeError> de_get_id(std::string_view body, GetIdOutputBuilder builder) {
  auto read = shape::read_body(or_empty_doc(body), [&](std::string_view key, PeekableTokens& tokens) {
    return read_identity_id(key, tokens, builder);
  });
  if (!read) return std::unexpected(std::move(read).error());
  return builder;
}

std::expected<GetIdOutput, GetIdError> de_get_id_http_response(std::uint16_t, const Headers& headers, std::string_view body) {
  return success<GetIdOutput, GetIdError>(headers, body, de_get_id);
}

GetIdError de_get_id_http_error(std::uint16_t status, const Headers& headers, std::string_view body) {
  namespace t = types::error;
  return dispatch<GetIdError, t::ExternalServiceException, t::InternalErrorException, t::InvalidParameterException,
                  t::LimitExceededException, t::NotAuthorizedException, t::ResourceConflictException,
                  t::ResourceNotFoundException, t::TooManyRequestsException>(status, headers, body);
}

}  // namespace shape_get_id

namespace shape_get_credentials_for_identity_input {
void ser_get_credentials_for_identity_input_input(JsonObjectWriter& object, const GetCredentialsForIdentityInput& input) {
  write_text(object, "IdentityId", input.identity_id);
  write_logins(object, input.logins);
  write_text(object, "CustomRoleQel", input.custom_role_qel);
}
}  // namespace shape_get_credentials_for_identity_input

namespace shape_get_credentials_for_identity {

std::string ser_get_credentials_for_identity_input(const GetCredentialsForIdentityInput& input) {
  return body_of([&](JsonObjectWriter& object) {
    shape_get_credentials_for_identity_input::ser_get_credentials_for_identity_input_input(object, input);
  });
}

std::expected<GetCredentialsForIdentityOutputBuilder, DeserializeError> de_get_credentials_for_identity(
    std::string_view body, GetCredentialsForIdentityOutputBuilder builder) {
  auto read = shape::read_body(or_empty_doc(body), [&](std::string_view key, PeekableTokens& tokens) -> shape::MemberResult {
    if (key == "Credentials") {
      auto credentials = shape_credentials::de_credentials(tokens);
      if (!credentials) return std::unexpected(std::move(credentials).error());
      builder.set_credentials(std::move(*credentials));
      return true;
    }
    return read_identity_id(key, tokens, builder);
  });
  if (!read) return std::unexpected(std::move(read).error());
  return builder;
}

std::expected<GetCredentialsForIdentityOutput, GetCredentialsForIdentityError> de_get_credentials_for_identity_http_response(
    std::uint16_t, const Headers& headers, std::string_view body) {
  return success<GetCredentialsForIdentityOutput, GetCredentialsForIdentityError>(headers, body, de_get_credentials_for_identity);
}

GetCredentialsForIdentityError de_get_credentials_for_identity_http_error(std::uint16_t status, const Headers& headers,
                                                                          std::string_view body) {
  namespace t = types::error;
  return dispatch<GetCredentialsForIdentityError, t::ExternalServiceException, t::InternalErrorException,
                  t::InvalidIdentityPoolConfigurationException, t::InvalidParameterException, t::NotAuthorizedException,
                  t::ResourceConflictException, t::ResourceNotFoundException, t::TooManyRequestsException>(status, headers,
                                                                                                           body);
}

}  // namespace shape_get_credentials_for_identity

#define NXR_PELVANE_EXCEPTION_READER_DEF(Type, snake)                                                         \
  namespace shape_##snake {                                                                                   \
  std::expected<types::error::Type##Builder, DeserializeError> de_##snake##_json_err(std::string_view body,  \
                                                                                   types::error::Type##Builder builder) { \
    return nxr_trelk_json::deserialize::error_shape::de_message_error_json_err(body, std::move(builder));    \
  }                                                                                                           \
  }
NXR_PELVANE_EXCEPTIONS(NXR_PELVANE_EXCEPTION_READER_DEF)
#undef NXR_PELVANE_EXCEPTION_READER_DEF

}  // namespace nxr_sdk_pelvaneidentity::protocol_serde
