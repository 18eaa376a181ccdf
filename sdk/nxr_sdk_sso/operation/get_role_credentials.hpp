#pragma once
// GetRoleCredentials: the short-lived credentials of one role in one account, for the bearer
// token of a single sign-on session. A GET of "/federation/credentials?role_name=..&account_id=.."
// with the token in the header "x-orv-sso_bearer_token", unsigned, without a body; the answer is
// JSON.
//
//   auto request = ser_get_role_credentials_input(input);          // Request or BuildError
//   auto output = de_get_role_credentials_response(status, headers, body);

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_sdk_sso/config.hpp"
#include "nxr_sdk_sso/config/auth.hpp"
#include "nxr_sdk_sso/config/endpoint.hpp"
#include "nxr_sdk_sso/types.hpp"
#include "nxr_sdk_sso/types/error.hpp"
#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_types/error/operation.hpp"
#include "nxr_trelk_types/error/operation_error.hpp"

namespace nxr_sdk_sso::operation::get_role_credentials {

using nxr_trelk_runtime_api::http::Headers;
using nxr_trelk_types::error::operation::BuildError;
using types::RoleCredentials;

class GetRoleCredentialsInputBuilder;

struct GetRoleCredentialsInput {
  std::optional<std::string> role_name;
  std::optional<std::string> account_id;
  std::optional<std::string> access_token;

  static GetRoleCredentialsInputBuilder builder();
  // GetRoleCredentialsInput { role_name: .., account_id: .., access_token: "*** Sensitive Data Redacted ***" }
  void fmt_debug(base::DebugFormatter& f) const;
};

class GetRoleCredentialsInputBuilder {
 public:
  GetRoleCredentialsInputBuilder& set_role_name(std::optional<std::string> v) {
    input_.role_name = std::move(v);
    return *this;
  }
  GetRoleCredentialsInputBuilder& set_account_id(std::optional<std::string> v) {
    input_.account_id = std::move(v);
    return *this;
  }
  GetRoleCredentialsInputBuilder& set_access_token(std::optional<std::string> v) {
    input_.access_token = std::move(v);
    return *this;
  }
  const std::optional<std::string>& get_access_token() const { return input_.access_token; }
  // Never fails: the required fields are checked when the request is made.
  GetRoleCredentialsInput build() && { return std::move(input_); }
  GetRoleCredentialsInput build() const& { return input_; }

 private:
  GetRoleCredentialsInput input_;
};

inline GetRoleCredentialsInputBuilder GetRoleCredentialsInput::builder() { return GetRoleCredentialsInputBuilder(); }

class GetRoleCredentialsOutputBuilder;

struct GetRoleCredentialsOutput {
  std::optional<RoleCredentials> role_credentials;
  std::optional<std::string> _request_id;

  static GetRoleCredentialsOutputBuilder builder();
  const std::optional<std::string>& request_id() const { return _request_id; }
  // GetRoleCredentialsOutput { role_credentials: "*** Sensitive Data Redacted ***", _request_id: .. }
  void fmt_debug(base::DebugFormatter& f) const;
};

class GetRoleCredentialsOutputBuilder {
 public:
  GetRoleCredentialsOutputBuilder& set_role_credentials(std::optional<RoleCredentials> v) {
    output_.role_credentials = std::move(v);
    return *this;
  }
  GetRoleCredentialsOutputBuilder& _set_request_id(std::optional<std::string> v) {
    output_._request_id = std::move(v);
    return *this;
  }
  GetRoleCredentialsOutput build() && { return std::move(output_); }

 private:
  GetRoleCredentialsOutput output_;
};

inline GetRoleCredentialsOutputBuilder GetRoleCredentialsOutput::builder() { return GetRoleCredentialsOutputBuilder(); }

// The operation's modelled errors, then Unhandled.
class GetRoleCredentialsError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          GetRoleCredentialsError, types::error::InvalidRequestException, types::error::ResourceNotFoundException,
          types::error::TooManyRequestsException, types::error::UnauthorizedException> {
 public:
  explicit GetRoleCredentialsError(Kind kind) : OperationError(std::move(kind)) {}
};

// The request: the path, the encoded query and the token header. An absent or empty role name,
// then account id, is a missing field; a token with a control byte other than tab an invalid one
// (its text never appears in the error).
std::expected<nxr_trelk_runtime_api::http::Request, BuildError> ser_get_role_credentials_input(const GetRoleCredentialsInput& input);

// The role credentials of a success body (`"roleCredentials"`): null gives none.
std::expected<std::optional<RoleCredentials>, nxr_trelk_json::deserialize::DeserializeError> de_role_credentials(
    nxr_trelk_json::deserialize::PeekableTokens& tokens);

// The output of a 2xx answer, else the operation's error.
std::expected<GetRoleCredentialsOutput, GetRoleCredentialsError> de_get_role_credentials_response(std::uint16_t status,
                                                                                                  const Headers& headers,
                                                                                                  std::string_view body);

// The operation for the request orchestrator: unsigned ("noAuth"), service "SSO".
struct GetRoleCredentials {
  using Input = GetRoleCredentialsInput;
  using Output = GetRoleCredentialsOutput;
  using Error = GetRoleCredentialsError;
  using AuthParams = config::auth::Params;
  using EndpointParamsBuilder = config::endpoint::ParamsBuilder;
  static constexpr std::string_view NAME = "GetRoleCredentials";
  static constexpr std::string_view SERVICE = "SSO";
  static constexpr std::string_view INPUT_NAME = "GetRoleCredentialsInput";
  static constexpr std::string_view ENDPOINT_INTERCEPTOR = "GetRoleCredentialsEndpointParamsInterceptor";
  static constexpr bool SIGNED = false;
  // The bearer token travels in the request.
  static constexpr bool SENSITIVE_INPUT = true;
  static constexpr std::string_view SERIALIZER = "GetRoleCredentialsRequestSerializer";
  static constexpr std::string_view DESERIALIZER = "GetRoleCredentialsResponseDeserializer";
  static constexpr std::string_view SPAN = "SSO.GetRoleCredentials";
  static constexpr std::string_view LOG_TARGET = "nxr_sdk_sso::operation::get_role_credentials";
  static std::expected<nxr_trelk_runtime_api::http::Request, base::BoxError> serialize(Input input,
                                                                                     const nxr_trelk_types::config_bag::ConfigBag&);
  static std::expected<Output, Error> deserialize(const nxr_trelk_runtime_api::http::Response& response);
  void fmt_debug(base::DebugFormatter& f) const { f.write("GetRoleCredentials"); }
};

using SendResult = std::expected<GetRoleCredentialsOutput,
                                 nxr_trelk_runtime_api::client::result::SdkError<GetRoleCredentialsError, nxr_trelk_runtime_api::http::Response>>;

// The request of one call, bound to a client:
//   client.get_role_credentials().role_name(r).account_id(a).access_token(t).send()
class GetRoleCredentialsFluentBuilder {
 public:
  using Handle = nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>::Handle;
  explicit GetRoleCredentialsFluentBuilder(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}

  GetRoleCredentialsFluentBuilder role_name(std::string v) && {
    inner_.set_role_name(std::move(v));
    return std::move(*this);
  }
  GetRoleCredentialsFluentBuilder account_id(std::string v) && {
    inner_.set_account_id(std::move(v));
    return std::move(*this);
  }
  GetRoleCredentialsFluentBuilder access_token(std::string v) && {
    inner_.set_access_token(std::move(v));
    return std::move(*this);
  }
  // Settings of this call only, over the client's.
  GetRoleCredentialsFluentBuilder config_override(config::Builder override_builder) && {
    config_override_.emplace(std::move(override_builder));
    return std::move(*this);
  }
  const GetRoleCredentialsInputBuilder& as_input() const { return inner_; }

  // The call, inside the debug span "SSO.GetRoleCredentials" (rpc.service, rpc.method,
  // rpc.system and a random 7-digit sdk_invocation_id) that the orchestrator's send opens.
  base::awaitable<SendResult> send() &&;

 private:
  std::shared_ptr<const Handle> handle_;
  GetRoleCredentialsInputBuilder inner_;
  std::optional<config::Builder> config_override_;
};

}  // namespace nxr_sdk_sso::operation::get_role_credentials
