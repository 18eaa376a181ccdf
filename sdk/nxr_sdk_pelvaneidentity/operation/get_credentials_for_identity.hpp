#pragma once
// GetCredentialsForIdentity: temporary credentials of an identity. An unsigned POST of "/" with
// the JSON 1.1 body {"IdentityId":..,"Logins":{..},"CustomRoleQel":..} (members that are set, in
// this order) and "x-orv-target: NXRPelvaneIdentityService.GetCredentialsForIdentity"; the
// answer's "IdentityId" and "Credentials" are read. Neither the request nor the answer body is
// ever logged, and the credentials' debug form hides the secret key and the session token.
//
//   auto out = co_await client.get_credentials_for_identity().identity_id(id).send();

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_runtime/generated_client.hpp"
#include "nxr_runtime/generated_operation.hpp"
#include "nxr_sdk_pelvaneidentity/config.hpp"
#include "nxr_sdk_pelvaneidentity/config/auth.hpp"
#include "nxr_sdk_pelvaneidentity/config/endpoint.hpp"
#include "nxr_sdk_pelvaneidentity/types.hpp"
#include "nxr_sdk_pelvaneidentity/types/error.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/error/operation_error.hpp"

namespace nxr_sdk_pelvaneidentity::operation::get_credentials_for_identity {

using Logins = std::map<std::string, std::string>;

class GetCredentialsForIdentityInputBuilder;

struct GetCredentialsForIdentityInput {
  std::optional<std::string> identity_id;
  std::optional<Logins> logins;
  std::optional<std::string> custom_role_qel;

  static GetCredentialsForIdentityInputBuilder builder();
  bool operator==(const GetCredentialsForIdentityInput&) const = default;
  // GetCredentialsForIdentityInput { identity_id: Some(".."), logins: None, custom_role_qel: None }
  void fmt_debug(::base::DebugFormatter& f) const;
};

class GetCredentialsForIdentityInputBuilder {
 public:
  GetCredentialsForIdentityInputBuilder& set_identity_id(std::optional<std::string> v) {
    input_.identity_id = std::move(v);
    return *this;
  }
  GetCredentialsForIdentityInputBuilder& set_logins(std::optional<Logins> v) {
    input_.logins = std::move(v);
    return *this;
  }
  GetCredentialsForIdentityInputBuilder& set_custom_role_qel(std::optional<std::string> v) {
    input_.custom_role_qel = std::move(v);
    return *this;
  }
  // Never fails: no member is required.
  GetCredentialsForIdentityInput build() && { return std::move(input_); }
  GetCredentialsForIdentityInput build() const& { return input_; }

 private:
  GetCredentialsForIdentityInput input_;
};

inline GetCredentialsForIdentityInputBuilder GetCredentialsForIdentityInput::builder() {
  return GetCredentialsForIdentityInputBuilder();
}

class GetCredentialsForIdentityOutputBuilder;

struct GetCredentialsForIdentityOutput {
  std::optional<std::string> identity_id;
  std::optional<types::Credentials> credentials;
  std::optional<std::string> _request_id;

  static GetCredentialsForIdentityOutputBuilder builder();
  const std::optional<std::string>& request_id() const { return _request_id; }
  // GetCredentialsForIdentityOutput { identity_id: .., credentials: Some(Credentials { .. }), _request_id: .. }
  void fmt_debug(::base::DebugFormatter& f) const;
};

class GetCredentialsForIdentityOutputBuilder {
 public:
  GetCredentialsForIdentityOutputBuilder& set_identity_id(std::optional<std::string> v) {
    output_.identity_id = std::move(v);
    return *this;
  }
  GetCredentialsForIdentityOutputBuilder& set_credentials(std::optional<types::Credentials> v) {
    output_.credentials = std::move(v);
    return *this;
  }
  GetCredentialsForIdentityOutputBuilder& _set_request_id(std::optional<std::string> v) {
    output_._request_id = std::move(v);
    return *this;
  }
  GetCredentialsForIdentityOutput build() && { return std::move(output_); }

 private:
  GetCredentialsForIdentityOutput output_;
};

inline GetCredentialsForIdentityOutputBuilder GetCredentialsForIdentityOutput::builder() {
  return GetCredentialsForIdentityOutputBuilder();
}

// The operation's eight modelled errors, then Unhandled.
class GetCredentialsForIdentityError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          GetCredentialsForIdentityError, types::error::ExternalServiceException, types::error::InternalErrorException,
          types::error::InvalidIdentityPoolConfigurationException, types::error::InvalidParameterException,
          types::error::NotAuthorizedException, types::error::ResourceConflictException,
          types::error::ResourceNotFoundException, types::error::TooManyRequestsException> {
 public:
  explicit GetCredentialsForIdentityError(Kind kind) : OperationError(std::move(kind)) {}
};

// The operation for the request orchestrator: unsigned ("noAuth"), service "Pelvane Identity".
struct GetCredentialsForIdentity {
  using Input = GetCredentialsForIdentityInput;
  using Output = GetCredentialsForIdentityOutput;
  using Error = GetCredentialsForIdentityError;
  using AuthParams = config::auth::Params;
  using EndpointParamsBuilder = config::endpoint::ParamsBuilder;
  static constexpr std::string_view NAME = "GetCredentialsForIdentity";
  static constexpr std::string_view SERVICE = "Pelvane Identity";
  static constexpr std::string_view TARGET = "NXRPelvaneIdentityService.GetCredentialsForIdentity";
  static constexpr std::string_view INPUT_NAME = "GetCredentialsForIdentityInput";
  static constexpr std::string_view ENDPOINT_INTERCEPTOR = "GetCredentialsForIdentityEndpointParamsInterceptor";
  static constexpr bool SIGNED = false;
  // The answer carries credentials; the request may carry log-in tokens.
  static constexpr bool SENSITIVE_OUTPUT = true;
  static constexpr bool SENSITIVE_INPUT = true;
  static constexpr std::string_view SERIALIZER = "GetCredentialsForIdentityRequestSerializer";
  static constexpr std::string_view DESERIALIZER = "GetCredentialsForIdentityResponseDeserializer";
  static constexpr std::string_view SPAN = "Pelvane Identity.GetCredentialsForIdentity";
  static constexpr std::string_view LOG_TARGET = "nxr_sdk_pelvaneidentity::operation::get_credentials_for_identity";
  static std::expected<nxr_trelk_runtime_api::http::Request, ::base::BoxError> serialize(
      Input input, const nxr_trelk_types::config_bag::ConfigBag& bag);
  static std::expected<Output, Error> deserialize(const nxr_trelk_runtime_api::http::Response& response);
  static std::expected<Output, Error> de_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                                       std::string_view body);
  static Error de_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);
  void fmt_debug(::base::DebugFormatter& f) const { f.write("GetCredentialsForIdentity"); }
};

using GetCredentialsForIdentityRuntimePlugin = nxr_runtime::generated_operation::OperationRuntimePlugin<GetCredentialsForIdentity>;
using GetCredentialsForIdentityRequestSerializer = nxr_runtime::generated_operation::OperationSerializer<GetCredentialsForIdentity>;
using GetCredentialsForIdentityResponseDeserializer =
    nxr_runtime::generated_operation::OperationDeserializer<GetCredentialsForIdentity>;
using GetCredentialsForIdentityEndpointParamsInterceptor =
    nxr_runtime::generated_operation::EndpointParamsInterceptor<GetCredentialsForIdentity>;

using SendResult = std::expected<GetCredentialsForIdentityOutput,
                                 nxr_trelk_runtime_api::client::result::SdkError<GetCredentialsForIdentityError,
                                                                                 nxr_trelk_runtime_api::http::Response>>;

namespace builders {

// The request of one call, bound to a client: client.get_credentials_for_identity().identity_id(id).send()
class GetCredentialsForIdentityFluentBuilder {
 public:
  using Handle = nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>::Handle;
  explicit GetCredentialsForIdentityFluentBuilder(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}

  GetCredentialsForIdentityFluentBuilder identity_id(std::string v) && {
    inner_.set_identity_id(std::move(v));
    return std::move(*this);
  }
  GetCredentialsForIdentityFluentBuilder logins(Logins v) && {
    inner_.set_logins(std::move(v));
    return std::move(*this);
  }
  GetCredentialsForIdentityFluentBuilder custom_role_qel(std::string v) && {
    inner_.set_custom_role_qel(std::move(v));
    return std::move(*this);
  }
  const GetCredentialsForIdentityInputBuilder& as_input() const { return inner_; }

  // The call, inside the debug span "Pelvane Identity.GetCredentialsForIdentity".
  ::base::awaitable<SendResult> send() &&;

 private:
  std::shared_ptr<const Handle> handle_;
  GetCredentialsForIdentityInputBuilder inner_;
};

}  // namespace builders

using builders::GetCredentialsForIdentityFluentBuilder;

}  // namespace nxr_sdk_pelvaneidentity::operation::get_credentials_for_identity
