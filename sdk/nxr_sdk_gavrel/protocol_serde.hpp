#pragma once
// What the token service's two operations share on the wire: the form-query request, the
// readers of the result document and its shapes, the exception readers and the error dispatch.
//
//   auto body = protocol_serde::form_body("AssumeRole", [&](QueryWriter& w) { w.prefix("RoleQel").string(qel); });
//   auto request = protocol_serde::form_request(bag, std::move(body));
//   auto output = protocol_serde::read_result(body, "AssumeRoleResponse", "AssumeRoleResult", on_member);
//   auto error = protocol_serde::dispatch_error<AssumeRoleError, ExpiredTokenException, …>(headers, body);

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "nxr_sdk_gavrel/rest_xml_wrapped_errors.hpp"
#include "nxr_sdk_gavrel/types.hpp"
#include "nxr_sdk_gavrel/types/error.hpp"
#include "nxr_trelk_query/query.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/error/metadata.hpp"
#include "nxr_trelk_xml/decode.hpp"
#include "nxr_types/request_id.hpp"

namespace nxr_sdk_gavrel::protocol_serde {

using nxr_trelk_query::QueryValueWriter;
using nxr_trelk_query::QueryWriter;
using nxr_trelk_types::error::metadata::ErrorMetadata;
using nxr_trelk_xml::decode::ScopedDecoder;
using nxr_trelk_xml::decode::XmlDecodeError;

inline constexpr std::string_view API_VERSION = "2011-06-15";

// The form body: "Action=<action>&Version=2011-06-15", then what `write` adds.
std::string form_body(std::string_view action, const std::function<void(QueryWriter&)>& write);

// POST "/" with the body, and the default Content-Type and Content-Length unless the bag's
// header settings leave them out or the request has them already.
std::expected<nxr_trelk_runtime_api::http::Request, ::base::BoxError> form_request(
    const nxr_trelk_types::config_bag::ConfigBag& bag, std::string body);

// Members of the form: each present value under its key; lists as K.member.N[.M] from 1, an
// empty list as "&K=".
void write_string(QueryWriter& w, std::string_view key, const std::optional<std::string>& value);
void write_i32(QueryWriter& w, std::string_view key, const std::optional<std::int32_t>& value);
void write_strings(QueryWriter& w, std::string_view key, const std::optional<std::vector<std::string>>& list);
void ser_policy_descriptor_type(QueryValueWriter w, const types::PolicyDescriptorType& value);
void write_policy_qels(QueryWriter& w, std::string_view key, const std::optional<std::vector<types::PolicyDescriptorType>>& list);
void write_tags(QueryWriter& w, std::string_view key, const std::optional<std::vector<types::Tag>>& list);
void write_provided_contexts(QueryWriter& w, std::string_view key,
                             const std::optional<std::vector<types::ProvidedContext>>& list);

// The member readers of a result element.
std::expected<std::string, XmlDecodeError> read_text(ScopedDecoder& el);
// Decimal, optional sign, no spaces, within 32 bits; else
// "expected (integer: `gavrelmodel#nonNegativeIntegerType`)".
std::expected<std::int32_t, XmlDecodeError> read_i32(ScopedDecoder& el);
// Missing members become empty text and the epoch.
std::expected<types::Credentials, XmlDecodeError> de_credentials(ScopedDecoder& el);
std::expected<types::AssumedRoleUser, XmlDecodeError> de_assumed_role_user(ScopedDecoder& el);

// Reads `<root><result>…</result>…</root>`: the root's first child must be the result; each of
// its children goes to `member` (local name, reader), which reads it or leaves it to be skipped.
using MemberReader = std::function<std::expected<void, XmlDecodeError>(std::string_view, ScopedDecoder&)>;
std::expected<void, XmlDecodeError> read_result(std::string_view body, std::string_view root_name,
                                                std::string_view result_name, const MemberReader& member);

// Stores what a member reader read, or passes its failure on.
template <class T>
std::expected<void, XmlDecodeError> set_member(std::optional<T>& member, std::expected<T, XmlDecodeError> value) {
  if (!value) return std::unexpected(std::move(value).error());
  member = std::move(*value);
  return {};
}

// An operation's output from its result document, with the response's request id; a document
// that cannot be read is the operation's unhandled error.
template <class Output, class Error, class Members>
std::expected<Output, Error> read_output(const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body,
                                         std::string_view root_name, std::string_view result_name, Members&& members) {
  Output out;
  auto read = read_result(body, root_name, result_name,
                          [&](std::string_view name, ScopedDecoder& el) { return members(out, name, el); });
  if (!read) return std::unexpected(Error::unhandled(::base::BoxError(std::move(read).error())));
  if (auto id = nxr_types::request_id::request_id(headers)) out._request_id = std::string(*id);
  return out;
}

// The message of an exception document: the text of the last lower-case "message" under the
// first "Error" of an "ErrorResponse"; none for an empty body.
std::expected<std::optional<std::string>, XmlDecodeError> read_exception_message(std::string_view body);

template <class Tag>
std::expected<types::error::ExceptionBuilder<Tag>, XmlDecodeError> de_exception_xml_err(
    std::string_view body, types::error::ExceptionBuilder<Tag> builder) {
  auto message = read_exception_message(body);
  if (!message) return std::unexpected(std::move(message).error());
  if (*message) builder.set_message(std::move(*message));
  return builder;
}
#define NXR_GAVREL_EXCEPTION_READER(Type, snake)                                                                     \
  inline std::expected<types::error::Type##Builder, XmlDecodeError> de_##snake##_xml_err(std::string_view body,     \
                                                                                          types::error::Type##Builder b) { \
    return de_exception_xml_err(body, std::move(b));                                                                \
  }
NXR_GAVREL_EXCEPTION_READER(ExpiredTokenException, expired_token_exception)
NXR_GAVREL_EXCEPTION_READER(MalformedPolicyDocumentException, malformed_policy_document_exception)
NXR_GAVREL_EXCEPTION_READER(PackedPolicyTooLargeException, packed_policy_too_large_exception)
NXR_GAVREL_EXCEPTION_READER(RegionDisabledException, region_disabled_exception)
NXR_GAVREL_EXCEPTION_READER(IdpCommunicationErrorException, idp_communication_error_exception)
NXR_GAVREL_EXCEPTION_READER(IdpRejectedClaimException, idp_rejected_claim_exception)
NXR_GAVREL_EXCEPTION_READER(InvalidIdentityTokenException, invalid_identity_token_exception)
#undef NXR_GAVREL_EXCEPTION_READER

// The metadata of an error document with the response's request id, or the read failure.
std::expected<ErrorMetadata, XmlDecodeError> error_metadata(const nxr_trelk_runtime_api::http::Headers& headers,
                                                            std::string_view body);

// The operation error of a failed response: the exception of a code among `Exceptions`
// (compared exactly), `generic` over the metadata for another code, `unhandled` without a code
// or when a document cannot be read.
template <class Error, class... Exceptions>
Error dispatch_error(const nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {
  auto meta = error_metadata(headers, body);
  if (!meta) return Error::unhandled(::base::BoxError(std::move(meta).error()));
  if (!meta->code()) return Error::unhandled(::base::BoxError(nxr_trelk_types::error::metadata::MetadataError(*meta)));
  const std::string_view code = *meta->code();
  std::optional<Error> found;
  auto try_one = [&]<class Ex>(std::type_identity<Ex>) {
    if (found || code != Ex::error_code()) return;
    auto builder = de_exception_xml_err(body, Ex::builder());
    if (!builder) {
      found = Error::unhandled(::base::BoxError(std::move(builder).error()));
      return;
    }
    builder->meta(*meta);
    Ex e = std::move(*builder).build();
    if (!e.message_field() && meta->message()) e.set_message(std::string(*meta->message()));
    found = Error::from_shape(std::move(e));
  };
  (try_one(std::type_identity<Exceptions>{}), ...);
  if (found) return std::move(*found);
  return Error::generic(std::move(*meta));
}

}  // namespace nxr_sdk_gavrel::protocol_serde
