#pragma once
// The identity-pool client's wire functions: the JSON 1.1 request bodies, the one-pass readers
// of the success bodies, and the error side (the metadata, the nine exception readers and each
// operation's dispatch).
//
//   std::string body = shape_get_id::ser_get_id_input(input);        // {"IdentityPoolId":".."}
//   auto out = shape_get_id::de_get_id_http_response(status, headers, body);
//   GetIdError e = shape_get_id::de_get_id_http_error(status, headers, body);
//
// Success readers: an empty body reads as "{}"; keys are unescaped and compared exactly; other
// members are skipped whole; a later duplicate wins; nothing may follow the object. A reading
// error is the operation error's `unhandled` with the JSON error as its source.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nxr_sdk_pelvaneidentity/operation/get_credentials_for_identity.hpp"
#include "nxr_sdk_pelvaneidentity/operation/get_id.hpp"
#include "nxr_sdk_pelvaneidentity/types.hpp"
#include "nxr_sdk_pelvaneidentity/types/error.hpp"
#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_json/serialize.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_types/error/metadata.hpp"

namespace nxr_sdk_pelvaneidentity::protocol_serde {

using nxr_trelk_json::deserialize::DeserializeError;
using nxr_trelk_json::deserialize::PeekableTokens;
using nxr_trelk_runtime_api::http::Headers;

inline constexpr std::string_view CONTENT_TYPE = "application/x-orv-json-1.1";

// The body, or "{}" when it is empty.
std::string_view or_empty_doc(std::string_view body);

// The code and message of a failed response (the status is not consulted).
std::expected<nxr_trelk_types::error::metadata::Builder, DeserializeError> parse_http_error_metadata(
    std::uint16_t status, const Headers& headers, std::string_view body);

namespace shape_credentials {
// Null gives none; an object its members ("AccessKeyId", "SecretKey", "SessionToken" and the
// epoch-seconds "Expiration"); anything else "expected start object or null".
std::expected<std::optional<types::Credentials>, DeserializeError> de_credentials(PeekableTokens& tokens);
}  // namespace shape_credentials

namespace shape_get_id_input {
void ser_get_id_input_input(nxr_trelk_json::serialize::JsonObjectWriter& object, const operation::get_id::GetIdInput& input);
}  // namespace shape_get_id_input

namespace shape_get_id {
std::string ser_get_id_input(const operation::get_id::GetIdInput& input);
std::expected<operation::get_id::GetIdOutputBuilder, DeserializeError> de_get_id(std::string_view body,
                                                                                 operation::get_id::GetIdOutputBuilder builder);
std::expected<operation::get_id::GetIdOutput, operation::get_id::GetIdError> de_get_id_http_response(
    std::uint16_t status, const Headers& headers, std::string_view body);
operation::get_id::GetIdError de_get_id_http_error(std::uint16_t status, const Headers& headers, std::string_view body);
}  // namespace shape_get_id

namespace shape_get_credentials_for_identity_input {
void ser_get_credentials_for_identity_input_input(
    nxr_trelk_json::serialize::JsonObjectWriter& object,
    const operation::get_credentials_for_identity::GetCredentialsForIdentityInput& input);
}  // namespace shape_get_credentials_for_identity_input

namespace shape_get_credentials_for_identity {
using operation::get_credentials_for_identity::GetCredentialsForIdentityError;
using operation::get_credentials_for_identity::GetCredentialsForIdentityOutput;
using operation::get_credentials_for_identity::GetCredentialsForIdentityOutputBuilder;
std::string ser_get_credentials_for_identity_input(
    const operation::get_credentials_for_identity::GetCredentialsForIdentityInput& input);
std::expected<GetCredentialsForIdentityOutputBuilder, DeserializeError> de_get_credentials_for_identity(
    std::string_view body, GetCredentialsForIdentityOutputBuilder builder);
std::expected<GetCredentialsForIdentityOutput, GetCredentialsForIdentityError> de_get_credentials_for_identity_http_response(
    std::uint16_t status, const Headers& headers, std::string_view body);
GetCredentialsForIdentityError de_get_credentials_for_identity_http_error(std::uint16_t status, const Headers& headers,
                                                                          std::string_view body);
}  // namespace shape_get_credentials_for_identity

// The readers of the nine exceptions: "message" (lower case only, a string or null) of the body
// into the builder; an empty body reads as "{}".
#define NXR_PELVANE_EXCEPTION_READER_DECL(Type, snake)                                                        \
  namespace shape_##snake {                                                                                   \
  std::expected<types::error::Type##Builder, DeserializeError> de_##snake##_json_err(std::string_view body,  \
                                                                                   types::error::Type##Builder builder); \
  }
NXR_PELVANE_EXCEPTIONS(NXR_PELVANE_EXCEPTION_READER_DECL)
#undef NXR_PELVANE_EXCEPTION_READER_DECL

}  // namespace nxr_sdk_pelvaneidentity::protocol_serde
