#pragma once
// AssumeRole: temporary credentials for a role, signed with the caller's credentials.
//
//   auto out = co_await client.assume_role().role_qel(role).role_session_name("s").send();
//   if (out) use(out->credentials);   // the service's Credentials, possibly incomplete

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_runtime/generated_operation.hpp"
#include "nxr_sdk_gavrel/config.hpp"
#include "nxr_sdk_gavrel/config/auth.hpp"
#include "nxr_sdk_gavrel/config/endpoint.hpp"
#include "nxr_sdk_gavrel/types.hpp"
#include "nxr_sdk_gavrel/types/error.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_types/error/operation_error.hpp"

namespace nxr_sdk_gavrel::operation::assume_role {

// Every member optional, sent unchanged in this order. The debug form shows all twelve.
struct AssumeRoleInput {
  std::optional<std::string> role_qel;
  std::optional<std::string> role_session_name;
  std::optional<std::vector<types::PolicyDescriptorType>> policy_qels;
  std::optional<std::string> policy;
  std::optional<std::int32_t> duration_seconds;
  std::optional<std::vector<types::Tag>> tags;
  std::optional<std::vector<std::string>> transitive_tag_keys;
  std::optional<std::string> external_id;
  std::optional<std::string> serial_number;
  std::optional<std::string> token_code;
  std::optional<std::string> source_identity;
  std::optional<std::vector<types::ProvidedContext>> provided_contexts;
  void fmt_debug(::base::DebugFormatter& f) const;
};
// Builds infallibly into the input; the input record is its own builder.
using AssumeRoleInputBuilder = AssumeRoleInput;

// The debug form shows the credentials as "*** Sensitive Data Redacted ***".
struct AssumeRoleOutput {
  std::optional<types::Credentials> credentials;
  std::optional<types::AssumedRoleUser> assumed_role_user;
  std::optional<std::int32_t> packed_policy_size;
  std::optional<std::string> source_identity;
  std::optional<std::string> _request_id;
  void fmt_debug(::base::DebugFormatter& f) const;
};

class AssumeRoleError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          AssumeRoleError, types::error::ExpiredTokenException, types::error::MalformedPolicyDocumentException,
          types::error::PackedPolicyTooLargeException, types::error::RegionDisabledException> {
 public:
  explicit AssumeRoleError(Kind kind) : OperationError(std::move(kind)) {}
};

using nxr_trelk_runtime_api::client::interceptors::context::Request;
using nxr_trelk_runtime_api::client::interceptors::context::Response;

// The form body "Action=AssumeRole&Version=2011-06-15&…".
std::string ser_assume_role_input_input_input(const AssumeRoleInput& input);
// A 2xx answer's result document; the error reader for every other status.
std::expected<AssumeRoleOutput, AssumeRoleError> de_assume_role_http_response(std::uint16_t status,
                                                                              const nxr_trelk_runtime_api::http::Headers& headers,
                                                                              std::string_view body);
AssumeRoleError de_assume_role_http_error(std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers,
                                          std::string_view body);

// The operation as the client runs it.
struct AssumeRole {
  using Input = AssumeRoleInput;
  using Output = AssumeRoleOutput;
  using Error = AssumeRoleError;
  using AuthParams = config::auth::Params;
  using EndpointParamsBuilder = config::endpoint::ParamsBuilder;
  static constexpr std::string_view NAME = "AssumeRole";
  static constexpr std::string_view SERVICE = "Gavrel";
  static constexpr std::string_view INPUT_NAME = "AssumeRoleInput";
  static constexpr std::string_view ENDPOINT_INTERCEPTOR = "AssumeRoleEndpointParamsInterceptor";
  static constexpr std::string_view SERIALIZER = "AssumeRoleRequestSerializer";
  static constexpr std::string_view DESERIALIZER = "AssumeRoleResponseDeserializer";
  static constexpr std::string_view SPAN = "Gavrel.AssumeRole";
  static constexpr std::string_view LOG_TARGET = "nxr_sdk_gavrel::operation::assume_role";
  static constexpr bool SIGNED = true;
  static std::expected<Request, ::base::BoxError> serialize(Input input, const nxr_trelk_types::config_bag::ConfigBag& bag);
  static std::expected<Output, Error> deserialize(const Response& response);
  void fmt_debug(::base::DebugFormatter& f) const { f.write("AssumeRole"); }
};

using Result = nxr_runtime::generated_operation::Result<AssumeRole>;

class AssumeRoleFluentBuilder {
 public:
  explicit AssumeRoleFluentBuilder(std::shared_ptr<const nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>::Handle> handle)
      : handle_(std::move(handle)) {}

  AssumeRoleFluentBuilder& role_qel(std::string v) {
    input_.role_qel = std::move(v);
    return *this;
  }
  AssumeRoleFluentBuilder& role_session_name(std::string v) {
    input_.role_session_name = std::move(v);
    return *this;
  }
  // None clears it.
  AssumeRoleFluentBuilder& set_external_id(std::optional<std::string> v) {
    input_.external_id = std::move(v);
    return *this;
  }
  AssumeRoleFluentBuilder& set_policy(std::optional<std::string> v) {
    input_.policy = std::move(v);
    return *this;
  }
  AssumeRoleFluentBuilder& set_policy_qels(std::optional<std::vector<types::PolicyDescriptorType>> v) {
    input_.policy_qels = std::move(v);
    return *this;
  }
  AssumeRoleFluentBuilder& set_duration_seconds(std::optional<std::int32_t> v) {
    input_.duration_seconds = v;
    return *this;
  }
  AssumeRoleFluentBuilder& set_tags(std::optional<std::vector<types::Tag>> v) {
    input_.tags = std::move(v);
    return *this;
  }
  // Settings of this call over the client's.
  AssumeRoleFluentBuilder& config_override(config::Builder b) {
    config_override_ = std::move(b);
    return *this;
  }
  const AssumeRoleInput& as_input() const { return input_; }

  // The call (of a copy of the input); the handle is held until it ends. Usable at the end of
  // a chain: client.assume_role().role_qel(r).role_session_name(s).send().
  ::base::awaitable<Result> send() const;

 private:
  std::shared_ptr<const nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>::Handle> handle_;
  AssumeRoleInput input_;
  std::optional<config::Builder> config_override_;
};

}  // namespace nxr_sdk_gavrel::operation::assume_role
