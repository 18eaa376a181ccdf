#pragma once
// GetId: the id of an identity in an identity pool. An unsigned POST of "/" with the JSON 1.1
// body {"AccountId":..,"IdentityPoolId":..,"Logins":{..}} (members that are set, in this order)
// and "x-orv-target: NXRPelvaneIdentityService.GetId"; the answer's "IdentityId" is read.
//
//   auto out = co_await client.get_id().identity_pool_id("us-east-1:pool").send();
//   if (out) use(out->identity_id);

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
#include "nxr_sdk_pelvaneidentity/types/error.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/error/operation_error.hpp"

namespace nxr_sdk_pelvaneidentity::operation::get_id {

using Logins = std::map<std::string, std::string>;

class GetIdInputBuilder;

struct GetIdInput {
  std::optional<std::string> account_id;
  std::optional<std::string> identity_pool_id;
  std::optional<Logins> logins;

  static GetIdInputBuilder builder();
  bool operator==(const GetIdInput&) const = default;
  // GetIdInput { account_id: None, identity_pool_id: Some(".."), logins: None }
  void fmt_debug(::base::DebugFormatter& f) const;
};

class GetIdInputBuilder {
 public:
  GetIdInputBuilder& set_account_id(std::optional<std::string> v) {
    input_.account_id = std::move(v);
    return *this;
  }
  GetIdInputBuilder& set_identity_pool_id(std::optional<std::string> v) {
    input_.identity_pool_id = std::move(v);
    return *this;
  }
  GetIdInputBuilder& set_logins(std::optional<Logins> v) {
    input_.logins = std::move(v);
    return *this;
  }
  // Never fails: no member is required.
  GetIdInput build() && { return std::move(input_); }
  GetIdInput build() const& { return input_; }

 private:
  GetIdInput input_;
};

inline GetIdInputBuilder GetIdInput::builder() { return GetIdInputBuilder(); }

class GetIdOutputBuilder;

struct GetIdOutput {
  std::optional<std::string> identity_id;
  std::optional<std::string> _request_id;

  static GetIdOutputBuilder builder();
  const std::optional<std::string>& request_id() const { return _request_id; }
  // GetIdOutput { identity_id: Some(".."), _request_id: Some("..") }
  void fmt_debug(::base::DebugFormatter& f) const;
};

class GetIdOutputBuilder {
 public:
  GetIdOutputBuilder& set_identity_id(std::optional<std::string> v) {
    output_.identity_id = std::move(v);
    return *this;
  }
  GetIdOutputBuilder& _set_request_id(std::optional<std::string> v) {
    output_._request_id = std::move(v);
    return *this;
  }
  GetIdOutput build() && { return std::move(output_); }

 private:
  GetIdOutput output_;
};

inline GetIdOutputBuilder GetIdOutput::builder() { return GetIdOutputBuilder(); }

// The operation's eight modelled errors, then Unhandled.
class GetIdError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          GetIdError, types::error::ExternalServiceException, types::error::InternalErrorException,
          types::error::InvalidParameterException, types::error::LimitExceededException,
          types::error::NotAuthorizedException, types::error::ResourceConflictException,
          types::error::ResourceNotFoundException, types::error::TooManyRequestsException> {
 public:
  explicit GetIdError(Kind kind) : OperationError(std::move(kind)) {}
};

// The operation for the request orchestrator: unsigned ("noAuth"), service "Pelvane Identity".
struct GetId {
  using Input = GetIdInput;
  using Output = GetIdOutput;
  using Error = GetIdError;
  using AuthParams = config::auth::Params;
  using EndpointParamsBuilder = config::endpoint::ParamsBuilder;
  static constexpr std::string_view NAME = "GetId";
  static constexpr std::string_view SERVICE = "Pelvane Identity";
  static constexpr std::string_view TARGET = "NXRPelvaneIdentityService.GetId";
  static constexpr std::string_view INPUT_NAME = "GetIdInput";
  static constexpr std::string_view ENDPOINT_INTERCEPTOR = "GetIdEndpointParamsInterceptor";
  static constexpr bool SIGNED = false;
  // The answer holds only an identity id.
  static constexpr bool SENSITIVE_OUTPUT = false;
  static constexpr std::string_view SERIALIZER = "GetIdRequestSerializer";
  static constexpr std::string_view DESERIALIZER = "GetIdResponseDeserializer";
  static constexpr std::string_view SPAN = "Pelvane Identity.GetId";
  static constexpr std::string_view LOG_TARGET = "nxr_sdk_pelvaneidentity::operation::get_id";
  static std::expected<nxr_trelk_runtime_api::http::Request, ::base::BoxError> serialize(
      Input input, const nxr_trelk_types::config_bag::ConfigBag& bag);
  static std::expected<Output, Error> deserialize(const nxr_trelk_runtime_api::http::Response& response);
  static std::expected<Output, Error> de_http_response(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                                       std::string_view body);
  static Error de_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);
  void fmt_debug(::base::DebugFormatter& f) const { f.write("GetId"); }
};

using GetIdRuntimePlugin = nxr_runtime::generated_operation::OperationRuntimePlugin<GetId>;
using GetIdRequestSerializer = nxr_runtime::generated_operation::OperationSerializer<GetId>;
using GetIdResponseDeserializer = nxr_runtime::generated_operation::OperationDeserializer<GetId>;
using GetIdEndpointParamsInterceptor = nxr_runtime::generated_operation::EndpointParamsInterceptor<GetId>;

using SendResult =
    std::expected<GetIdOutput, nxr_trelk_runtime_api::client::result::SdkError<GetIdError, nxr_trelk_runtime_api::http::Response>>;

namespace builders {

// The request of one call, bound to a client: client.get_id().identity_pool_id(id).send()
class GetIdFluentBuilder {
 public:
  using Handle = nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>::Handle;
  explicit GetIdFluentBuilder(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}

  GetIdFluentBuilder identity_pool_id(std::string_view v) && {
    inner_.set_identity_pool_id(std::string(v));
    return std::move(*this);
  }
  GetIdFluentBuilder account_id(std::string v) && {
    inner_.set_account_id(std::move(v));
    return std::move(*this);
  }
  GetIdFluentBuilder logins(Logins v) && {
    inner_.set_logins(std::move(v));
    return std::move(*this);
  }
  const GetIdInputBuilder& as_input() const { return inner_; }

  // The call, inside the debug span "Pelvane Identity.GetId" (rpc.service, rpc.method,
  // rpc.system and a random 7-digit sdk_invocation_id).
  ::base::awaitable<SendResult> send() &&;

 private:
  std::shared_ptr<const Handle> handle_;
  GetIdInputBuilder inner_;
};

}  // namespace builders

using builders::GetIdFluentBuilder;

}  // namespace nxr_sdk_pelvaneidentity::operation::get_id
