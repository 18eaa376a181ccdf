/*
 * Declares the records, the error type, the operation description and the fluent builder for
 * exchanging a web identity token. Setters on the builder fill one input record, and send passes
 * it with the client handle and any override to the shared runtime. The runtime receives the
 * operation as a type, whose constants and static functions tell it how to name, write and read
 * the call. The free reader functions can also be used without a client.
 */
#pragma once
// AssumeRoleWithWebIdentity: temporary credentials for a role in exchange for a web identity
// token, sent without a signature (the token is the proof). The token is a secret: the input's
// debug form hides it and the request body never reaches a trace log.
//
//   auto out = co_await client.assume_role_with_web_identity()
//                  .role_qel(role).role_session_name("s").web_identity_token(token).send();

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

namespace nxr_sdk_gavrel::operation::assume_role_with_web_identity {

// Every member optional, sent unchanged in this order. The debug form shows the token as
// "*** Sensitive Data Redacted ***".
struct AssumeRoleWithWebIdentityInput {
  std::optional<std::string> role_qel;
  std::optional<std::string> role_session_name;
  // Goes into the request body unmasked as WebIdentityToken; only the debug form hides it.
  std::optional<std::string> web_identity_token;
  std::optional<std::string> provider_id;
  // Unset and set to an empty list are different states of this member.
  std::optional<std::vector<types::PolicyDescriptorType>> policy_qels;
  std::optional<std::string> policy;
  // No range check is made here or in the setter.
  std::optional<std::int32_t> duration_seconds;
  void fmt_debug(::base::DebugFormatter& f) const;
};
using AssumeRoleWithWebIdentityInputBuilder = AssumeRoleWithWebIdentityInput;

// The debug form shows the credentials as "*** Sensitive Data Redacted ***".
struct AssumeRoleWithWebIdentityOutput {
  // Can be empty on a successful call, as it is filled only when the answer has a Credentials
  // element; test it before use.
  std::optional<types::Credentials> credentials;
  std::optional<std::string> subject_from_web_identity_token;
  std::optional<types::AssumedRoleUser> assumed_role_user;
  std::optional<std::int32_t> packed_policy_size;
  std::optional<std::string> provider;
  std::optional<std::string> audience;
  std::optional<std::string> source_identity;
  // Not part of the result document's members: the element handler in the reader has no branch for
  // it.
  std::optional<std::string> _request_id;
  void fmt_debug(::base::DebugFormatter& f) const;
};

// IdpCommunicationErrorException is retried as a server error; no other variant is retryable.
class AssumeRoleWithWebIdentityError final
    : public nxr_trelk_types::error::operation_error::OperationError<
          AssumeRoleWithWebIdentityError, types::error::ExpiredTokenException,
          types::error::IdpCommunicationErrorException, types::error::IdpRejectedClaimException,
          types::error::InvalidIdentityTokenException, types::error::MalformedPolicyDocumentException,
          types::error::PackedPolicyTooLargeException, types::error::RegionDisabledException> {
 public:
  // The list of types above defines which variants Kind can hold; the error reader has to name the
  // same seven.
  explicit AssumeRoleWithWebIdentityError(Kind kind) : OperationError(std::move(kind)) {}
};

using nxr_trelk_runtime_api::client::interceptors::context::Request;
using nxr_trelk_runtime_api::client::interceptors::context::Response;

std::string ser_assume_role_with_web_identity_input_input_input(const AssumeRoleWithWebIdentityInput& input);
// Takes plain status, headers and body, so it can be run without a client. Status 200 leads to the
// result document, 400 to the error reader.
std::expected<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError> de_assume_role_with_web_identity_http_response(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body);
// Can also be called directly; the status doesn't influence the variant it returns.
AssumeRoleWithWebIdentityError de_assume_role_with_web_identity_http_error(std::uint16_t status,
                                                                          const nxr_trelk_runtime_api::http::Headers& headers,
                                                                          std::string_view body);

// Has no data members: it is passed as a template argument, and its aliases, constants and static
// functions are what the shared send works from.
struct AssumeRoleWithWebIdentity {
  using Input = AssumeRoleWithWebIdentityInput;
  using Output = AssumeRoleWithWebIdentityOutput;
  using Error = AssumeRoleWithWebIdentityError;
  using AuthParams = config::auth::Params;
  using EndpointParamsBuilder = config::endpoint::ParamsBuilder;
  // The serializer spells the action in a literal of its own, so a change here doesn't change what
  // is sent.
  static constexpr std::string_view NAME = "AssumeRoleWithWebIdentity";
  static constexpr std::string_view SERVICE = "Gavrel";
  static constexpr std::string_view INPUT_NAME = "AssumeRoleWithWebIdentityInput";
  static constexpr std::string_view ENDPOINT_INTERCEPTOR = "AssumeRoleWithWebIdentityEndpointParamsInterceptor";
  static constexpr std::string_view SERIALIZER = "AssumeRoleWithWebIdentityRequestSerializer";
  static constexpr std::string_view DESERIALIZER = "AssumeRoleWithWebIdentityResponseDeserializer";
  static constexpr std::string_view SPAN = "Gavrel.AssumeRoleWithWebIdentity";
  // The source file's log_target is a view of this constant, which keeps the two equal.
  static constexpr std::string_view LOG_TARGET = "nxr_sdk_gavrel::operation::assume_role_with_web_identity";
  // AssumeRole has true here, as it needs the caller's credentials first; this call can serve a
  // caller that has none yet.
  static constexpr bool SIGNED = false;
  // The request body carries the token.
  static constexpr bool SENSITIVE_INPUT = true;
  // Takes the input by value, so the caller's record stays as it was; a failure comes back as a
  // boxed error, not as one of the service's variants.
  static std::expected<Request, ::base::BoxError> serialize(Input input, const nxr_trelk_types::config_bag::ConfigBag& bag);
  static std::expected<Output, Error> deserialize(const Response& response);
  // Prints the bare name, so no input value can reach the output this way.
  void fmt_debug(::base::DebugFormatter& f) const { f.write("AssumeRoleWithWebIdentity"); }
};

using Result = nxr_runtime::generated_operation::Result<AssumeRoleWithWebIdentity>;

// Collects the input for one call. Setters return the builder itself, not a copy, so a chain on a
// temporary must finish with send in the same expression; a reference kept from such a chain would
// dangle. Setting a member twice keeps the last value.
class AssumeRoleWithWebIdentityFluentBuilder {
 public:
  // Shares ownership of the client's handle, so the builder stays usable after the client object
  // itself is gone.
  explicit AssumeRoleWithWebIdentityFluentBuilder(
      std::shared_ptr<const nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>::Handle> handle)
      : handle_(std::move(handle)) {}

  // Takes a plain string, so this setter can replace the value but not clear it; an empty string
  // still counts as set.
  AssumeRoleWithWebIdentityFluentBuilder& role_qel(std::string v) {
    input_.role_qel = std::move(v);
    return *this;
  }
  AssumeRoleWithWebIdentityFluentBuilder& role_session_name(std::string v) {
    input_.role_session_name = std::move(v);
    return *this;
  }
  // The string is moved in, so a caller that passes an rvalue leaves no extra copy of the secret
  // behind through this setter.
  AssumeRoleWithWebIdentityFluentBuilder& web_identity_token(std::string v) {
    input_.web_identity_token = std::move(v);
    return *this;
  }
  // None clears it.
  AssumeRoleWithWebIdentityFluentBuilder& set_policy(std::optional<std::string> v) {
    input_.policy = std::move(v);
    return *this;
  }
  // Replaces the whole list, it doesn't append: two calls with one entry each leave one entry.
  // nullopt removes the list.
  AssumeRoleWithWebIdentityFluentBuilder& set_policy_qels(std::optional<std::vector<types::PolicyDescriptorType>> v) {
    input_.policy_qels = std::move(v);
    return *this;
  }
  AssumeRoleWithWebIdentityFluentBuilder& set_provider_id(std::optional<std::string> v) {
    input_.provider_id = std::move(v);
    return *this;
  }
  AssumeRoleWithWebIdentityFluentBuilder& set_duration_seconds(std::optional<std::int32_t> v) {
    input_.duration_seconds = v;
    return *this;
  }
  // A second call replaces the earlier override as a whole; the two aren't merged. The settings
  // apply to this builder's calls, not to the client.
  AssumeRoleWithWebIdentityFluentBuilder& config_override(config::Builder b) {
    config_override_ = std::move(b);
    return *this;
  }
  // Refers to the builder's own record: it shows later setter calls and is valid only as long as
  // the builder lives.
  const AssumeRoleWithWebIdentityInput& as_input() const { return input_; }

  ::base::awaitable<Result> send() const;

 private:
  // Points to const, so the builder can't change the client's shared state through it.
  std::shared_ptr<const nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>::Handle> handle_;
  AssumeRoleWithWebIdentityInput input_;
  // Empty unless config_override was called, and passed to send in that state.
  std::optional<config::Builder> config_override_;
};

}  // namespace nxr_sdk_gavrel::operation::assume_role_with_web_identity
