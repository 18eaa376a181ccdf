/*
 * Writes the web identity exchange as a form request and reads its answer as an output or one of
 * seven modelled errors. serialize and deserialize are thin entry points for the runtime: the
 * first joins the form body with the config bag, the second unpacks the response for the reader
 * functions. The status alone decides between success and error reader. The fluent builder's send
 * starts the whole run by naming the operation type as a template argument.
 */
#include "nxr_sdk_gavrel/operation/assume_role_with_web_identity.hpp"

#include "base/log.hpp"
#include "nxr_sdk_gavrel/protocol_serde.hpp"

namespace nxr_sdk_gavrel::operation::assume_role_with_web_identity {

namespace {
constexpr std::string_view log_target = AssumeRoleWithWebIdentity::LOG_TARGET;
using namespace types::error;
}  // namespace

// The token's place is filled with a constant, so a log can't tell a missing token from one that
// is set. A new secret member needs the same treatment, as each field is listed by hand.
void AssumeRoleWithWebIdentityInput::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("AssumeRoleWithWebIdentityInput")
      .field("role_qel", role_qel)
      .field("role_session_name", role_session_name)
      .field("web_identity_token", types::REDACTED)
      .field("provider_id", provider_id)
      .field("policy_qels", policy_qels)
      .field("policy", policy)
      .field("duration_seconds", duration_seconds)
      .finish();
}

// Only the credentials are hidden; the subject, provider and audience read from the answer appear
// in clear.
void AssumeRoleWithWebIdentityOutput::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("AssumeRoleWithWebIdentityOutput")
      .field("credentials", types::REDACTED)
      .field("subject_from_web_identity_token", subject_from_web_identity_token)
      .field("assumed_role_user", assumed_role_user)
      .field("packed_policy_size", packed_policy_size)
      .field("provider", provider)
      .field("audience", audience)
      .field("source_identity", source_identity)
      .field("_request_id", _request_id)
      .finish();
}

// The result holds the token in clear: the hiding in fmt_debug doesn't reach this string, so it
// mustn't be logged.
std::string ser_assume_role_with_web_identity_input_input_input(const AssumeRoleWithWebIdentityInput& in) {
  using namespace protocol_serde;
  // The lambda borrows the input by reference; the order of the calls sets the order of the
  // parameters in the body.
  return form_body("AssumeRoleWithWebIdentity", [&](QueryWriter& w) {
    write_string(w, "RoleQel", in.role_qel);
    write_string(w, "RoleSessionName", in.role_session_name);
    write_string(w, "WebIdentityToken", in.web_identity_token);
    write_string(w, "ProviderId", in.provider_id);
    write_policy_qels(w, "PolicyQels", in.policy_qels);
    write_string(w, "Policy", in.policy);
    write_i32(w, "DurationSeconds", in.duration_seconds);
  });
}

std::expected<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError> de_assume_role_with_web_identity_http_response(
    std::uint16_t status, const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  // A 200 goes on to the result document, while a 400 or a 302 ends here as an error value.
  if (status < 200 || status > 299) return std::unexpected(de_assume_role_with_web_identity_http_error(status, headers, body));
  using namespace protocol_serde;
  using Output = AssumeRoleWithWebIdentityOutput;
  // Both element names belong to this operation; an AssumeRole answer has other ones. Each branch
  // below decodes one element into its member, and a decoding failure is returned through
  // set_member.
  return read_output<Output, AssumeRoleWithWebIdentityError>(
      headers, body, "AssumeRoleWithWebIdentityResponse", "AssumeRoleWithWebIdentityResult",
      [](Output& out, std::string_view name, ScopedDecoder& el) -> std::expected<void, XmlDecodeError> {
        if (name == "Credentials") return set_member(out.credentials, de_credentials(el));
        if (name == "SubjectFromWebIdentityToken") return set_member(out.subject_from_web_identity_token, read_text(el));
        if (name == "AssumedRoleUser") return set_member(out.assumed_role_user, de_assumed_role_user(el));
        // Numeric, so it goes through read_i32 while the text members use read_text.
        if (name == "PackedPolicySize") return set_member(out.packed_policy_size, read_i32(el));
        if (name == "Provider") return set_member(out.provider, read_text(el));
        if (name == "Audience") return set_member(out.audience, read_text(el));
        if (name == "SourceIdentity") return set_member(out.source_identity, read_text(el));
        // Elements not named above are skipped without an error. Members whose element never
        // arrives keep their empty optional, so success doesn't mean that every member is set.
        return {};
      });
}

// The status is ignored here. A modelled error added to the class in the header has to be added to
// this list as well, or the two no longer agree.
AssumeRoleWithWebIdentityError de_assume_role_with_web_identity_http_error(std::uint16_t,
                                                                          const nxr_trelk_runtime_api::http::Headers& headers,
                                                                          std::string_view body) {
  return protocol_serde::dispatch_error<AssumeRoleWithWebIdentityError, ExpiredTokenException, IdpCommunicationErrorException,
                                        IdpRejectedClaimException, InvalidIdentityTokenException,
                                        MalformedPolicyDocumentException, PackedPolicyTooLargeException,
                                        RegionDisabledException>(headers, body);
}

std::expected<Request, ::base::BoxError> AssumeRoleWithWebIdentity::serialize(Input input,
                                                                             const nxr_trelk_types::config_bag::ConfigBag& bag) {
  // The body string is a temporary handed straight on, so no second copy of the token is kept
  // here.
  return protocol_serde::form_request(bag, ser_assume_role_with_web_identity_input_input_input(input));
}

std::expected<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError> AssumeRoleWithWebIdentity::deserialize(
    const Response& response) {
  // Comes before the reading, so an answer that can't be decoded can still be traced by its
  // request id.
  KIV_DEBUG({{"request_id", nxr_types::request_id::request_id(response.headers())}}, "deserializing response");
  // Works on a body already held in memory, as the reader takes one contiguous view of it.
  return de_assume_role_with_web_identity_http_response(response.status().as_u16(), response.headers(),
                                                        *response.body().bytes());
}

::base::awaitable<Result> AssumeRoleWithWebIdentityFluentBuilder::send() const {
  // send is const, so the members are passed without being moved out and the builder keeps its
  // settings for another call.
  return nxr_runtime::generated_operation::send<AssumeRoleWithWebIdentity, config::SERVICE_TRAITS>(
      handle_, input_, config_override_);
}

}  // namespace nxr_sdk_gavrel::operation::assume_role_with_web_identity
