/*
 * Turns operation inputs into form-encoded POST requests and reads the XML answers back into typed
 * values or errors. On the way out, form_body lets a callback add members through the write
 * functions, and form_request wraps the finished text. On the way back, read_result checks the two
 * outer elements and hands each child to a callback, which uses the readers here. For a failed
 * response, error_metadata finds the code first, and read_exception_message then parses the same
 * body again for the message of a matching exception. No state is kept between calls, and read
 * failures are returned rather than thrown.
 */
#include "nxr_sdk_gavrel/protocol_serde.hpp"

#include "nxr_runtime/client_plugins.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace nxr_sdk_gavrel::protocol_serde {

using nxr_trelk_xml::decode::Document;

// The writer appends straight into the local string, which is why the string is declared first.
// Action and version are given to its constructor and so precede whatever the callback adds.
std::string form_body(std::string_view action, const std::function<void(QueryWriter&)>& write) {
  std::string out;
  QueryWriter writer(out, action, API_VERSION);
  write(writer);
  return out;
}

std::expected<nxr_trelk_runtime_api::http::Request, ::base::BoxError> form_request(
    const nxr_trelk_types::config_bag::ConfigBag& bag, std::string body) {
  const auto settings = nxr_runtime::client_plugins::HeaderSerializationSettings::from_bag(bag);
  // The length has to be taken before the next line moves the body away. It counts bytes, as
  // Content-Length requires, not characters.
  const std::string length = std::to_string(body.size());
  nxr_trelk_runtime_api::http::Request request{nxr_trelk_types::body::SdkBody(std::move(body))};
  request.set_method(nxr_trelk_runtime_api::http::Method::POST);
  // The path is a constant, so a refusal would be a programming error and not something a caller
  // could handle; hence a panic instead of the error result.
  if (!request.set_uri(std::string_view("/"))) ::base::panic("valid request");
  settings.set_default_header(request, "content-type", "application/x-www-form-urlencoded");
  settings.set_default_header(request, "content-length", length);
  return request;
}

// An absent value leaves the key out entirely, while a present but empty string is still written.
void write_string(QueryWriter& w, std::string_view key, const std::optional<std::string>& value) {
  if (value) w.prefix(key).string(*value);
}

void write_i32(QueryWriter& w, std::string_view key, const std::optional<std::int32_t>& value) {
  if (!value) return;
  // Widening first makes the sign test and the unsigned cast work on 64 bits. For example, 3600
  // goes out as pos_int(3600) and -5 as neg_int(-5); only non-negative values reach the cast.
  const std::int64_t wide = *value;
  w.prefix(key).number(wide < 0 ? nxr_trelk_types::Number::neg_int(wide)
                                : nxr_trelk_types::Number::pos_int(static_cast<std::uint64_t>(wide)));
}

namespace {
// Absent and empty lists differ: an absent one returns before anything is written, while an empty
// one still opens and finishes the list, which gives "&K=". Each item gets its own entry, so a
// struct element's fields share one number, as in K.member.1.Key and K.member.1.Value.
template <class T, class F>
void write_list(QueryWriter& w, std::string_view key, const std::optional<std::vector<T>>& list, F&& element) {
  if (!list) return;
  auto writer = w.prefix(key).start_list(false, std::nullopt);
  for (const T& item : *list) element(writer.entry(), item);
  writer.finish();
}
}  // namespace

void write_strings(QueryWriter& w, std::string_view key, const std::optional<std::vector<std::string>>& list) {
  write_list(w, key, list, [](QueryValueWriter v, const std::string& s) { v.string(s); });
}

// The key is lower-case "qel" here, unlike the capitalised keys of the other shapes, so the first
// policy of a list goes out as K.member.1.qel.
void ser_policy_descriptor_type(QueryValueWriter w, const types::PolicyDescriptorType& value) {
  if (value.qel) w.prefix("qel").string(*value.qel);
}

void write_policy_qels(QueryWriter& w, std::string_view key, const std::optional<std::vector<types::PolicyDescriptorType>>& list) {
  write_list(w, key, list, [](QueryValueWriter v, const types::PolicyDescriptorType& p) { ser_policy_descriptor_type(v, p); });
}

// Both parts of a tag are plain strings, not optionals, so both are written even when empty.
void write_tags(QueryWriter& w, std::string_view key, const std::optional<std::vector<types::Tag>>& list) {
  write_list(w, key, list, [](QueryValueWriter v, const types::Tag& t) {
    v.prefix("Key").string(t.key);
    v.prefix("Value").string(t.value);
  });
}

void write_provided_contexts(QueryWriter& w, std::string_view key,
                             const std::optional<std::vector<types::ProvidedContext>>& list) {
  write_list(w, key, list, [](QueryValueWriter v, const types::ProvidedContext& c) {
    if (c.provider_qel) v.prefix("ProviderQel").string(*c.provider_qel);
    if (c.context_assertion) v.prefix("ContextAssertion").string(*c.context_assertion);
  });
}

std::expected<std::string, XmlDecodeError> read_text(ScopedDecoder& el) {
  auto text = nxr_trelk_xml::decode::try_data(el);
  if (!text) return std::unexpected(std::move(text).error());
  return std::move(*text).into_string();
}

// The text goes to the parser untrimmed, so " 7" fails, and so does 2147483648, one above the
// 32-bit maximum. Both give the same fixed message, without the offending text.
std::expected<std::int32_t, XmlDecodeError> read_i32(ScopedDecoder& el) {
  auto text = nxr_trelk_xml::decode::try_data(el);
  if (!text) return std::unexpected(std::move(text).error());
  auto v = nxr_trelk_types::primitive::parse_trelk_primitive<std::int32_t>(text->view());
  if (!v) return std::unexpected(XmlDecodeError::custom("expected (integer: `gavrelmodel#nonNegativeIntegerType`)"));
  return *v;
}

// Returns from the enclosing function on failure, so it fits only functions whose error type is
// XmlDecodeError. The do/while makes it a single statement, usable in the if/else chains below.
#define NXR_TRY_SET(target, expr)                         \
  do {                                                    \
    auto v_ = (expr);                                     \
    if (!v_) return std::unexpected(std::move(v_).error()); \
    target = std::move(*v_);                              \
  } while (false)

// Children may come in any order; unknown ones are passed over, and a repeated one overwrites the
// earlier value. Text that cannot be read or a malformed Expiration fails the whole element,
// whereas a missing member does not.
std::expected<types::Credentials, XmlDecodeError> de_credentials(ScopedDecoder& el) {
  types::CredentialsBuilder b;
  while (auto child = el.next_tag()) {
    const auto& start = child->start_el();
    if (start.matches("AccessKeyId")) {
      NXR_TRY_SET(b.access_key_id, read_text(*child));
    } else if (start.matches("SecretAccessKey")) {
      NXR_TRY_SET(b.secret_access_key, read_text(*child));
    } else if (start.matches("SessionToken")) {
      NXR_TRY_SET(b.session_token, read_text(*child));
    } else if (start.matches("Expiration")) {
      auto text = nxr_trelk_xml::decode::try_data(*child);
      if (!text) return std::unexpected(std::move(text).error());
      auto when = types::DateTime::from_str(text->view(), nxr_trelk_types::date_time::TimestampFormat::DateTimeWithOffset);
      if (!when) return std::unexpected(XmlDecodeError::custom("expected (timestamp: `gavrelmodel#dateType`)"));
      b.expiration = *when;
    }
  }
  // credentials_correct_errors: an incomplete element is not an error here; its users refuse
  // empty keys.
  if (!b.access_key_id) b.access_key_id = "";
  if (!b.secret_access_key) b.secret_access_key = "";
  if (!b.session_token) b.session_token = "";
  // The epoch lies in the past, so credentials without an expiration look expired to a check
  // against the current time.
  if (!b.expiration) b.expiration = types::DateTime::from_secs(0);
  auto built = std::move(b).build();
  if (!built) return std::unexpected(XmlDecodeError::custom("missing field"));
  return std::move(*built);
}

// Follows the same pattern as de_credentials: the last value wins, and a missing id or qel becomes
// empty text before the builder checks for completeness.
std::expected<types::AssumedRoleUser, XmlDecodeError> de_assumed_role_user(ScopedDecoder& el) {
  types::AssumedRoleUserBuilder b;
  while (auto child = el.next_tag()) {
    if (child->start_el().matches("AssumedRoleId")) {
      NXR_TRY_SET(b.assumed_role_id, read_text(*child));
    } else if (child->start_el().matches("Qel")) {
      NXR_TRY_SET(b.qel, read_text(*child));
    }
  }
  if (!b.assumed_role_id) b.assumed_role_id = "";
  if (!b.qel) b.qel = "";
  auto built = std::move(b).build();
  if (!built) return std::unexpected(XmlDecodeError::custom("missing field"));
  return std::move(*built);
}

#undef NXR_TRY_SET

// The document is a local that the nested decoders read from, so it must stay alive until the last
// child is done. Names are compared by local part, so a namespace prefix makes no difference.
std::expected<void, XmlDecodeError> read_result(std::string_view body, std::string_view root_name,
                                                std::string_view result_name, const MemberReader& member) {
  auto doc = Document::try_from(body);
  if (!doc) return std::unexpected(std::move(doc).error());
  auto root = doc->root_element();
  if (!root) return std::unexpected(std::move(root).error());
  if (root->start_el().local() != root_name) {
    return std::unexpected(XmlDecodeError::custom("invalid root, expected " + std::string(root_name) + " got " +
                                                  ::base::debug_string(root->start_el())));
  }
  // Only the first child is considered. If the metadata came before the result, this would fail
  // with "invalid result" instead of searching on.
  auto result = root->next_tag();
  if (!result) return std::unexpected(XmlDecodeError::custom("expected " + std::string(result_name) + " tag"));
  if (result->start_el().local() != result_name) {
    return std::unexpected(XmlDecodeError::custom("invalid result, expected " + std::string(result_name) + " got " +
                                                  ::base::debug_string(result->start_el())));
  }
  while (auto child = result->next_tag()) {
    const std::string name(child->start_el().local());
    // The first failure stops the reading and becomes the result. Members stored by earlier calls
    // stay stored, so the caller has to discard its partly filled output, as read_output does.
    if (auto read = member(name, *child); !read) return read;
  }
  // Later siblings of the result, such as the response metadata, are not read.
  return {};
}

std::expected<std::optional<std::string>, XmlDecodeError> read_exception_message(std::string_view body) {
  // An empty body is no XML document, so it is answered before parsing. It counts as having no
  // message, while a malformed body is a failure.
  if (body.empty()) return std::optional<std::string>();
  auto doc = Document::try_from(body);
  if (!doc) return std::unexpected(std::move(doc).error());
  auto scope = rest_xml_wrapped_errors::error_scope(*doc);
  if (!scope) return std::unexpected(std::move(scope).error());
  std::optional<std::string> message;
  while (auto child = scope->next_tag()) {
    // The comparison is case-sensitive, so a "Message" element is skipped here. The exception then
    // has no message of its own, and dispatch_error fills in the one from the metadata, if there
    // is one.
    if (child->start_el().local() != "message") continue;
    auto text = read_text(*child);
    if (!text) return std::unexpected(std::move(text).error());
    message = std::move(*text);
  }
  return message;
}

// The request id comes from the headers, not the document, and is added before the metadata is
// built. If the body cannot be parsed, the failure goes back without the id.
std::expected<ErrorMetadata, XmlDecodeError> error_metadata(const nxr_trelk_runtime_api::http::Headers& headers,
                                                            std::string_view body) {
  auto builder = rest_xml_wrapped_errors::parse_error_metadata(body);
  if (!builder) return std::unexpected(std::move(builder).error());
  return nxr_types::request_id::apply_request_id(std::move(*builder), headers).build();
}

}  // namespace nxr_sdk_gavrel::protocol_serde
