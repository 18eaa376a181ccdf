#pragma once
// The errors of signing: why no canonical request could be built, and why a request could not
// be signed.

#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace nxr_signer::http_request::error {

class CanonicalRequestError {
 public:
  enum class Kind {
    InvalidHeaderName,
    InvalidHeaderValue,
    InvalidUri,
    UnsupportedIdentityType,
    // The caller broke the signer's contract (query signing without an expiry, a URI without
    // an authority or a host): an error value, so a worker never stops for it.
    ContractBreach,
  };

  static CanonicalRequestError invalid_header_name(::base::BoxError source) {
    return CanonicalRequestError(Kind::InvalidHeaderName, std::move(source));
  }
  static CanonicalRequestError invalid_header_value(::base::BoxError source) {
    return CanonicalRequestError(Kind::InvalidHeaderValue, std::move(source));
  }
  static CanonicalRequestError invalid_uri(::base::BoxError source) {
    return CanonicalRequestError(Kind::InvalidUri, std::move(source));
  }
  static CanonicalRequestError unsupported_identity_type() {
    return CanonicalRequestError(Kind::UnsupportedIdentityType, std::nullopt);
  }
  // `text` is static: "presigning requires expires_in", "request uri authority must be set
  // for signing", "request uri host must be set for signing".
  static CanonicalRequestError contract_breach(std::string_view text) {
    CanonicalRequestError e(Kind::ContractBreach, std::nullopt);
    e.breach_ = text;
    return e;
  }

  Kind kind() const { return kind_; }
  // "invalid header name", "invalid header value", "the uri was invalid", "only NXR
  // credentials are supported for signing", or the breach's own text.
  std::string message() const;
  std::string to_string() const { return message(); }
  const ::base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  // CanonicalRequestError { kind: InvalidHeaderValue { source: .. } }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  CanonicalRequestError(Kind kind, std::optional<::base::BoxError> source) : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  std::optional<::base::BoxError> source_;
  std::string_view breach_;
};

class SigningError {
 public:
  enum class Kind { FailedToCreateCanonicalRequest, UnsupportedIdentityType };

  SigningError(CanonicalRequestError source)
      : kind_(Kind::FailedToCreateCanonicalRequest), source_(std::in_place, std::move(source)) {}
  static SigningError unsupported_identity_type() { return SigningError(); }

  Kind kind() const { return kind_; }
  // The canonical-request error of the first kind, else null.
  const CanonicalRequestError* canonical_request_error() const { return source_ ? &source_->get() : nullptr; }
  // "failed to create canonical request" / "only 'NXR credentials' are supported for signing"
  std::string message() const;
  std::string to_string() const { return message(); }
  const ::base::DynError* source() const { return source_ ? &source_->as_dyn() : nullptr; }
  // SigningError { kind: FailedToCreateCanonicalRequest { source: CanonicalRequestError { .. } } }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  SigningError() : kind_(Kind::UnsupportedIdentityType) {}
  Kind kind_;
  std::optional<::base::TypedBoxError<CanonicalRequestError>> source_;
};

}  // namespace nxr_signer::http_request::error

BASE_FMT_DISPLAY(nxr_signer::http_request::error::CanonicalRequestError);
BASE_FMT_DISPLAY(nxr_signer::http_request::error::SigningError);
