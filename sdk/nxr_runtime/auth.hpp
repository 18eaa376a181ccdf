#pragma once
// Request signing in the runtime: the signing configuration an NXR4 operation stores, its
// options, the errors of the per-attempt signer, and the helpers the signer is made of (the
// settings of an operation, the endpoint's overrides, applying the instructions).

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_signer/http_request/settings.hpp"
#include "nxr_signer/http_request/sign.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_types/region.hpp"

namespace nxr_trelk_runtime_api::http {
class Request;
}

namespace nxr_runtime::auth {

using nxr_signer::http_request::settings::SigningSettings;
using nxr_signer::http_request::sign::SignableBody;
using nxr_signer::http_request::sign::SigningInstructions;
using nxr_trelk_runtime_api::client::auth::AuthSchemeEndpointConfig;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_types::SigningName;
using nxr_types::region::SigningRegion;

// Where the signature goes.
enum class HttpSignatureType { HttpRequestHeaders, HttpRequestQueryParams };
std::string_view to_string(HttpSignatureType v);
void fmt_debug(::base::DebugFormatter& f, HttpSignatureType v);

// The signing options of an operation; the defaults are what every NXR4 operation of the
// generated clients stores.
struct SigningOptions {
  bool double_uri_encode = true;
  bool content_sha256_header = false;
  bool normalize_uri_path = true;
  bool omit_session_token = false;
  // Used instead of the request's own body. Its bytes, when it has any, must outlive every
  // request it signs.
  std::optional<SignableBody> payload_override;
  HttpSignatureType signature_type = HttpSignatureType::HttpRequestHeaders;
  // Not read by the signer.
  bool signing_optional = false;
  // Lifetime of a query signature.
  std::optional<std::chrono::nanoseconds> expires_in;

  void fmt_debug(::base::DebugFormatter& f) const;
};

// What an NXR4 operation stores in its configuration: no region and no name of its own in the
// generated clients (the bag's SigningRegion and SigningName apply), and the options. A bag
// item.
struct Nxr4OperationSigningConfig {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<Nxr4OperationSigningConfig>;

  std::optional<SigningRegion> region;
  // Not read by this scheme.
  std::optional<std::vector<std::string>> region_set;
  std::optional<SigningName> name;
  SigningOptions signing_options;

  void fmt_debug(::base::DebugFormatter& f) const;
};

class Nxr4SigningError {
 public:
  enum class Kind {
    MissingOperationSigningConfig,
    MissingSigningRegion,
    MissingSigningName,
    WrongIdentityType,
    BadTypeInEndpointAuthSchemeConfig,
  };

  static Nxr4SigningError missing_operation_signing_config() { return Nxr4SigningError(Kind::MissingOperationSigningConfig); }
  static Nxr4SigningError missing_signing_region() { return Nxr4SigningError(Kind::MissingSigningRegion); }
  static Nxr4SigningError missing_signing_name() { return Nxr4SigningError(Kind::MissingSigningName); }
  static Nxr4SigningError wrong_identity_type(Identity identity) {
    Nxr4SigningError e(Kind::WrongIdentityType);
    e.identity_ = std::move(identity);
    return e;
  }
  // `property` is static text ("signingRegion").
  static Nxr4SigningError bad_type_in_endpoint_auth_scheme_config(std::string_view property) {
    Nxr4SigningError e(Kind::BadTypeInEndpointAuthSchemeConfig);
    e.property_ = property;
    return e;
  }

  Kind kind() const { return kind_; }
  const std::optional<Identity>& identity() const { return identity_; }
  std::string_view property() const { return property_; }

  // "missing operation signing config", "missing signing region", "missing signing name",
  // "wrong identity type for Nxr4/nxr4a. Expected NXR credentials but got `<identity>`",
  // "unexpected type for `<property>` in endpoint auth scheme config".
  std::string message() const;
  std::string to_string() const { return message(); }
  // MissingSigningRegion / WrongIdentityType(Identity { .. }) /
  // BadTypeInEndpointAuthSchemeConfig("signingRegion")
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  explicit Nxr4SigningError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<Identity> identity_;
  std::string_view property_;
};

// The default signing settings with the operation's options applied.
SigningSettings settings(const Nxr4OperationSigningConfig& operation_config);

// The endpoint's "signingName": none when the endpoint config is absent, not a map, or has no
// such property; a property that is not a string is BadTypeInEndpointAuthSchemeConfig.
std::expected<std::optional<SigningName>, Nxr4SigningError> extract_endpoint_auth_scheme_signing_name(
    AuthSchemeEndpointConfig endpoint_config);
// The endpoint's "signingRegion", under the same rules.
std::expected<std::optional<SigningRegion>, Nxr4SigningError> extract_endpoint_auth_scheme_signing_region(
    AuthSchemeEndpointConfig endpoint_config);
// `options` with the endpoint's "disableDoubleEncoding" and "disableNormalizePath" (booleans)
// applied; none when the endpoint has neither.
std::expected<std::optional<SigningOptions>, Nxr4SigningError> extract_endpoint_auth_scheme_signing_options(
    AuthSchemeEndpointConfig endpoint_config, const SigningOptions& options);

// Sets each instruction header on the request (replacing earlier values of its name, with the
// instruction's sensitive flag), then appends the query parameters, percent-encoded, after the
// request's own. A header value that cannot be sent (a control byte in the access key id) fails
// before anything is changed.
std::expected<void, ::base::BoxError> apply_signing_instructions(SigningInstructions instructions,
                                                                 nxr_trelk_runtime_api::http::Request& request);

}  // namespace nxr_runtime::auth
