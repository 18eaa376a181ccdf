/*
 * Supplies the parts a signer combines: translation of an operation's options into signer
 * settings, reading of overrides from the endpoint's property document, and transfer of the
 * finished signing instructions onto the request. The extractors go through endpoint_property and
 * keep three outcomes apart: a value, no value so that the caller can fall back, and an error for
 * a wrong type. apply_signing_instructions comes last and prepares header values and URI before it
 * touches the request.
 */
#include "nxr_runtime/auth.hpp"

#include "nxr_trelk_http/query_writer.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace nxr_runtime::auth {

namespace settings_ns = nxr_signer::http_request::settings;
using nxr_trelk_runtime_api::http::headers::HeaderValue;

std::string_view to_string(HttpSignatureType v) {
  return v == HttpSignatureType::HttpRequestHeaders ? "HttpRequestHeaders" : "HttpRequestQueryParams";
}

void fmt_debug(::base::DebugFormatter& f, HttpSignatureType v) { f.write(to_string(v)); }

void SigningOptions::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("SigningOptions")
      .field("double_uri_encode", double_uri_encode)
      .field("content_sha256_header", content_sha256_header)
      .field("normalize_uri_path", normalize_uri_path)
      .field("omit_session_token", omit_session_token)
      .field("payload_override", payload_override)
      .field("signature_type", signature_type)
      .field("signing_optional", signing_optional)
      .field("expires_in", expires_in)
      .finish();
}

void Nxr4OperationSigningConfig::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("Nxr4OperationSigningConfig")
      .field("region", region)
      .field("region_set", region_set)
      .field("name", name)
      .field("signing_options", signing_options)
      .finish();
}

std::string Nxr4SigningError::message() const {
  switch (kind_) {
    case Kind::MissingOperationSigningConfig: return "missing operation signing config";
    case Kind::MissingSigningRegion: return "missing signing region";
    case Kind::MissingSigningName: return "missing signing name";
    case Kind::WrongIdentityType:
      // identity_ is set only by wrong_identity_type, the factory that makes this kind, so the
      // dereference relies on errors being built through the factories.
      return "wrong identity type for Nxr4/nxr4a. Expected NXR credentials but got `" +
             ::base::debug_string(*identity_) + "`";
    case Kind::BadTypeInEndpointAuthSchemeConfig:
      return "unexpected type for `" + std::string(property_) + "` in endpoint auth scheme config";
  }
  // Reached only for a value outside the enumerators; with no default label, compilers can warn
  // when a new kind lacks a case.
  return {};
}

void Nxr4SigningError::fmt_debug(::base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::MissingOperationSigningConfig: f.write("MissingOperationSigningConfig"); return;
    case Kind::MissingSigningRegion: f.write("MissingSigningRegion"); return;
    case Kind::MissingSigningName: f.write("MissingSigningName"); return;
    case Kind::WrongIdentityType: f.debug_tuple("WrongIdentityType").field(*identity_).finish(); return;
    case Kind::BadTypeInEndpointAuthSchemeConfig:
      f.debug_tuple("BadTypeInEndpointAuthSchemeConfig").field(property_).finish();
      return;
  }
}

// Translates the options into the signer's modes. payload_override is not part of the settings, so
// the signer reads it from the options itself; settings not assigned here keep their defaults.
SigningSettings settings(const Nxr4OperationSigningConfig& operation_config) {
  const auto& o = operation_config.signing_options;
  SigningSettings s;
  s.percent_encoding_mode = o.double_uri_encode ? settings_ns::PercentEncodingMode::Double
                                                : settings_ns::PercentEncodingMode::Single;
  s.payload_checksum_kind = o.content_sha256_header ? settings_ns::PayloadChecksumKind::XOrvSha256
                                                    : settings_ns::PayloadChecksumKind::NoHeader;
  s.uri_path_normalization_mode = o.normalize_uri_path ? settings_ns::UriPathNormalizationMode::Enabled
                                                       : settings_ns::UriPathNormalizationMode::Disabled;
  s.session_token_mode =
      o.omit_session_token ? settings_ns::SessionTokenMode::Exclude : settings_ns::SessionTokenMode::Include;
  s.signature_location = o.signature_type == HttpSignatureType::HttpRequestHeaders
                             ? settings_ns::SignatureLocation::Headers
                             : settings_ns::SignatureLocation::QueryParams;
  s.expires_in = o.expires_in;
  return s;
}

namespace {

// The endpoint property `name`: none when the config is absent or not a map, or lacks it.
const nxr_trelk_types::Document* endpoint_property(AuthSchemeEndpointConfig config, std::string_view name) {
  // Callers use the returned pointer after this by-value config is gone, so the document has to
  // live outside it.
  const auto* document = config.as_document();
  if (document == nullptr) return nullptr;
  const auto* object = document->as_object();
  if (object == nullptr) return nullptr;
  const auto it = object->find(std::string(name));
  return it == object->end() ? nullptr : &it->second;
}

// Separates absence from misuse: a missing property is a successful none, while a property of
// another type, such as a number under "signingRegion", is an error. The error keeps only a view
// of name, so callers must pass text that outlives it, as the literals below do.
std::expected<std::optional<std::string>, Nxr4SigningError> string_property(AuthSchemeEndpointConfig config,
                                                                             std::string_view name) {
  const auto* value = endpoint_property(config, name);
  if (value == nullptr) return std::nullopt;
  const auto* text = value->as_string();
  if (text == nullptr) return std::unexpected(Nxr4SigningError::bad_type_in_endpoint_auth_scheme_config(name));
  return *text;
}

// Follows the rules of string_property, so a returned false means that the endpoint said false,
// not that it said nothing.
std::expected<std::optional<bool>, Nxr4SigningError> bool_property(AuthSchemeEndpointConfig config,
                                                                   std::string_view name) {
  const auto* value = endpoint_property(config, name);
  if (value == nullptr) return std::nullopt;
  const auto* flag = value->as_bool();
  if (flag == nullptr) return std::unexpected(Nxr4SigningError::bad_type_in_endpoint_auth_scheme_config(name));
  return *flag;
}

}  // namespace

std::expected<std::optional<SigningName>, Nxr4SigningError> extract_endpoint_auth_scheme_signing_name(
    AuthSchemeEndpointConfig endpoint_config) {
  auto name = string_property(endpoint_config, "signingName");
  // Two layers are unwrapped: the expected holds failure, the optional inside it holds absence,
  // and only the double dereference reaches the text.
  if (!name) return std::unexpected(std::move(name).error());
  if (!*name) return std::nullopt;
  return SigningName(std::move(**name));
}

std::expected<std::optional<SigningRegion>, Nxr4SigningError> extract_endpoint_auth_scheme_signing_region(
    AuthSchemeEndpointConfig endpoint_config) {
  auto region = string_property(endpoint_config, "signingRegion");
  if (!region) return std::unexpected(std::move(region).error());
  if (!*region) return std::nullopt;
  return SigningRegion(std::move(**region));
}

// Both flags are read before either is applied, so a wrong type in the second also fails the call
// and no partly changed options come back.
std::expected<std::optional<SigningOptions>, Nxr4SigningError> extract_endpoint_auth_scheme_signing_options(
    AuthSchemeEndpointConfig endpoint_config, const SigningOptions& options) {
  auto no_double = bool_property(endpoint_config, "disableDoubleEncoding");
  if (!no_double) return std::unexpected(std::move(no_double).error());
  auto no_normalize = bool_property(endpoint_config, "disableNormalizePath");
  if (!no_normalize) return std::unexpected(std::move(no_normalize).error());
  // None tells the caller to keep using the operation's own options.
  if (!*no_double && !*no_normalize) return std::nullopt;
  SigningOptions out = options;
  // One star asks whether the endpoint gave the flag, two stars read it. The flag says disable and
  // the option says enable, hence the inversion: true yields double_uri_encode false, and an
  // explicit false yields true even if the operation had it off.
  if (*no_double) out.double_uri_encode = !**no_double;
  if (*no_normalize) out.normalize_uri_path = !**no_normalize;
  return out;
}

std::expected<void, ::base::BoxError> apply_signing_instructions(SigningInstructions instructions,
                                                                 nxr_trelk_runtime_api::http::Request& request) {
  auto [headers, params] = std::move(instructions).into_parts();

  // Every value is checked before the request changes.
  std::vector<HeaderValue> values;
  // values[i] belongs to headers[i]: the loop adds one value per header in order or returns, and
  // the insertion loop depends on that.
  values.reserve(headers.size());
  for (auto& h : headers) {
    auto value = HeaderValue::from_text(std::move(h.value));
    if (!value) {
      // The header's own error would quote the value; a session token must not show.
      return std::unexpected(::base::BoxError::msg("the signing header `" + std::string(h.name) +
                                                   "` has a value that can't be included in a HTTP header"));
    }
    value->set_sensitive(h.sensitive);
    values.push_back(std::move(*value));
  }
  std::optional<nxr_trelk_runtime_api::http::HttpUri> uri;
  // With no query parameters the URI is neither parsed nor rebuilt and stays exactly as it was.
  if (!params.empty()) {
    auto writer = nxr_trelk_http::query_writer::QueryWriter::new_from_string(request.uri().as_string());
    if (!writer) return std::unexpected(::base::BoxError(std::move(writer).error()));
    for (const auto& p : params) writer->insert(p.name, p.value);
    // The new URI waits in a local, so a failed build returns before any header is set.
    auto built = writer->build_uri();
    if (!built) return std::unexpected(::base::BoxError(std::move(built).error()));
    uri = std::move(*built);
  }

  for (std::size_t i = 0; i < headers.size(); ++i) {
    auto inserted = request.headers_mut().insert(headers[i].name, std::move(values[i]));
    if (!inserted) return std::unexpected(::base::BoxError(std::move(inserted).error()));
  }
  if (uri) request.set_uri(std::move(*uri));
  return {};
}

}  // namespace nxr_runtime::auth
