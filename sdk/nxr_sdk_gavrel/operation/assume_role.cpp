/*
 * Turns an AssumeRole input into a form request and the answer back into an output or a typed
 * error. On the way out, serialize builds the form body and lets form_request wrap it with the
 * config bag. On the way back, deserialize passes status, headers and body to the response reader,
 * which hands any status outside 2xx to the error reader. The free functions keep no state, so
 * they can be called directly with plain values.
 */
#include "nxr_sdk_gavrel/operation/assume_role.hpp"

#include "base/log.hpp"
#include "nxr_sdk_gavrel/protocol_serde.hpp"

namespace nxr_sdk_gavrel::operation::assume_role {

namespace {
constexpr std::string_view log_target = AssumeRole::LOG_TARGET;
using namespace types::error;
}  // namespace

// The members are listed by hand, so one added to the struct stays out of the debug form until it
// is added here too.
void AssumeRoleInput::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("AssumeRoleInput")
      .field("role_qel", role_qel)
      .field("role_session_name", role_session_name)
      .field("policy_qels", policy_qels)
      .field("policy", policy)
      .field("duration_seconds", duration_seconds)
      .field("tags", tags)
      .field("transitive_tag_keys", transitive_tag_keys)
      .field("external_id", external_id)
      .field("serial_number", serial_number)
      .field("token_code", token_code)
      .field("source_identity", source_identity)
      .field("provided_contexts", provided_contexts)
      .finish();
}

// The constant stands in for the member, so the text is the same whether credentials are present
// or not.
void AssumeRoleOutput::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("AssumeRoleOutput")
      .field("credentials", types::REDACTED)
      .field("assumed_role_user", assumed_role_user)
      .field("packed_policy_size", packed_policy_size)
      .field("source_identity", source_identity)
      .field("_request_id", _request_id)
      .finish();
}

std::string ser_assume_role_input_input_input(const AssumeRoleInput& in) {
  using namespace protocol_serde;
  // The action name and the keys below are the names used on the wire; they are independent of the
  // C++ member names, and renaming a member must leave them alone.
  return form_body("AssumeRole", [&](QueryWriter& w) {
    write_string(w, "RoleQel", in.role_qel);
    write_string(w, "RoleSessionName", in.role_session_name);
    write_policy_qels(w, "PolicyQels", in.policy_qels);
    write_string(w, "Policy", in.policy);
    write_i32(w, "DurationSeconds", in.duration_seconds);
    write_tags(w, "Tags", in.tags);
    write_strings(w, "TransitiveTagKeys", in.transitive_tag_keys);
    write_string(w, "ExternalId", in.external_id);
    write_string(w, "SerialNumber", in.serial_number);
    write_string(w, "TokenCode", in.token_code);
    write_string(w, "SourceIdentity", in.source_identity);
    write_provided_contexts(w, "ProvidedContexts", in.provided_contexts);
  });
}

std::expected<AssumeRoleOutput, AssumeRoleError> de_assume_role_http_response(std::uint16_t status,
                                                                              const nxr_trelk_runtime_api::http::Headers& headers,
                                                                              std::string_view body) {
  // Both ends of 200 to 299 count as success; 199 or 300, for example, goes to the error reader.
  if (status < 200 || status > 299) return std::unexpected(de_assume_role_http_error(status, headers, body));
  using namespace protocol_serde;
  // The two names are the outer element and the result element inside it. The lambda handles one
  // named element at a time and its return value reports a decoding failure. It doesn't set
  // _request_id.
  return read_output<AssumeRoleOutput, AssumeRoleError>(
      headers, body, "AssumeRoleResponse", "AssumeRoleResult",
      [](AssumeRoleOutput& out, std::string_view name, ScopedDecoder& el) -> std::expected<void, XmlDecodeError> {
        if (name == "Credentials") return set_member(out.credentials, de_credentials(el));
        if (name == "AssumedRoleUser") return set_member(out.assumed_role_user, de_assumed_role_user(el));
        if (name == "PackedPolicySize") return set_member(out.packed_policy_size, read_i32(el));
        if (name == "SourceIdentity") return set_member(out.source_identity, read_text(el));
        // An unknown element counts as success, so an addition to the answer doesn't make the read
        // fail.
        return {};
      });
}

// The status is unnamed because it plays no part in choosing the variant; headers and body decide.
// The four types are the ones AssumeRoleError is declared with, and the two lists have to agree.
AssumeRoleError de_assume_role_http_error(std::uint16_t, const nxr_trelk_runtime_api::http::Headers& headers,
                                          std::string_view body) {
  return protocol_serde::dispatch_error<AssumeRoleError, ExpiredTokenException, MalformedPolicyDocumentException,
                                        PackedPolicyTooLargeException, RegionDisabledException>(headers, body);
}

std::expected<Request, ::base::BoxError> AssumeRole::serialize(Input input, const nxr_trelk_types::config_bag::ConfigBag& bag) {
  return protocol_serde::form_request(bag, ser_assume_role_input_input_input(input));
}

std::expected<AssumeRoleOutput, AssumeRoleError> AssumeRole::deserialize(const Response& response) {
  // Logged before the body is read, so the request id is there even when the reading fails.
  KIV_DEBUG({{"request_id", nxr_types::request_id::request_id(response.headers())}}, "deserializing response");
  return de_assume_role_http_response(response.status().as_u16(), response.headers(), *response.body().bytes());
}

::base::awaitable<Result> AssumeRoleFluentBuilder::send() const {
  return nxr_runtime::generated_operation::send<AssumeRole, config::SERVICE_TRAITS>(
      handle_, input_, config_override_);
}

}  // namespace nxr_sdk_gavrel::operation::assume_role
