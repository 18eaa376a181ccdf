/*
 * Turns the signer's two error types into text, once as a short message and once as a nested debug
 * form. A local KindForm prints the kind, with its source when there is one, and the outer struct
 * holds it as its kind field. The message leaves the source out, so the whole cause is found by
 * following source().
 */
#include "nxr_signer/http_request/error.hpp"

namespace nxr_signer::http_request::error {

namespace {

std::string_view kind_name(CanonicalRequestError::Kind kind) {
  using K = CanonicalRequestError::Kind;
  switch (kind) {
    case K::InvalidHeaderName: return "InvalidHeaderName";
    case K::InvalidHeaderValue: return "InvalidHeaderValue";
    case K::InvalidUri: return "InvalidUri";
    case K::UnsupportedIdentityType: return "UnsupportedIdentityType";
    case K::ContractBreach: return "ContractBreach";
  }
  return "";
}

}  // namespace

// ContractBreach alone carries its own text, copied out of breach_, a view that must point to
// static storage.
std::string CanonicalRequestError::message() const {
  switch (kind_) {
    case Kind::InvalidHeaderName: return "invalid header name";
    case Kind::InvalidHeaderValue: return "invalid header value";
    case Kind::InvalidUri: return "the uri was invalid";
    case Kind::UnsupportedIdentityType: return "only NXR credentials are supported for signing";
    case Kind::ContractBreach: return std::string(breach_);
  }
  return {};
}

void CanonicalRequestError::fmt_debug(::base::DebugFormatter& f) const {
  struct KindForm {
    const CanonicalRequestError* e;
    void fmt_debug(::base::DebugFormatter& f) const {
      // The source is tested first: the three factories that take one give the nested form, a
      // breach has none and shows its text, and UnsupportedIdentityType prints as a bare name.
      if (e->source_) {
        f.debug_struct(kind_name(e->kind_)).field("source", *e->source_).finish();
      } else if (e->kind_ == Kind::ContractBreach) {
        f.debug_tuple(kind_name(e->kind_)).field(e->breach_).finish();
      } else {
        f.write(kind_name(e->kind_));
      }
    }
  };
  f.debug_struct("CanonicalRequestError").field("kind", KindForm{this}).finish();
}

std::string SigningError::message() const {
  if (kind_ == Kind::FailedToCreateCanonicalRequest) return "failed to create canonical request";
  return "only 'NXR credentials' are supported for signing";
}

void SigningError::fmt_debug(::base::DebugFormatter& f) const {
  struct KindForm {
    const SigningError* e;
    void fmt_debug(::base::DebugFormatter& f) const {
      // Only the constructor that sets FailedToCreateCanonicalRequest fills source_, so its
      // presence alone tells the kind.
      if (e->source_) {
        f.debug_struct("FailedToCreateCanonicalRequest").field("source", e->source_->get()).finish();
      } else {
        f.write("UnsupportedIdentityType");
      }
    }
  };
  f.debug_struct("SigningError").field("kind", KindForm{this}).finish();
}

}  // namespace nxr_signer::http_request::error
