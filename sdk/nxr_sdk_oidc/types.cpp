/*
 * Converts the reason texts of two error shapes to enum values and back. Each enum has a table
 * indexed by Kind: find returns a row number, from casts it to Kind, and as_str and debug use the
 * Kind as a row number again. Rows must therefore follow the enumerators' order from zero, with
 * Unknown right after the last row.
 */
#include "nxr_sdk_oidc/types.hpp"

#include <array>
#include <utility>

namespace nxr_sdk_oidc::types {

namespace {

// Kind is used by no member; it ties a table to its enum, so debug rejects a Kind of the other
// one.
template <class Kind, std::size_t N>
struct Variants {
  std::array<std::pair<std::string_view, std::string_view>, N> texts;  // (wire text, variant name)
};

constexpr Variants<AccessDeniedExceptionReason::Kind, 1> kAccessDenied{{{
    {"KEYSTORE_AccessDeniedException", "KeystoreAccessDenied"},
}}};
// "KEYSTORE_NotFoundException" is row 3, and a text without a row gives 4, which has to be the
// value of Unknown.
constexpr Variants<InvalidRequestExceptionReason::Kind, 4> kInvalidRequest{{{
    {"KEYSTORE_DisabledException", "KeystoreDisabledKey"},
    {"KEYSTORE_InvalidKeyUsageException", "KeystoreInvalidKeyUsage"},
    {"KEYSTORE_InvalidStateException", "KeystoreInvalidState"},
    {"KEYSTORE_NotFoundException", "KeystoreKeyNotFound"},
}}};

// The index of `text` among the wire texts, or N for an unknown text.
template <class Kind, std::size_t N>
std::size_t find(const Variants<Kind, N>& v, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (v.texts[i].first == text) return i;
  }
  return N;
}

template <class Kind, std::size_t N>
void debug(::base::DebugFormatter& f, const Variants<Kind, N>& v, Kind kind, const UnknownVariantValue& unknown) {
  auto i = static_cast<std::size_t>(kind);
  if (i < N) {
    f.write(v.texts[i].second);
  } else {
    f.write("Unknown(UnknownVariantValue(");
    f.write_quoted(unknown.value);
    f.write("))");
  }
}

}  // namespace

AccessDeniedExceptionReason AccessDeniedExceptionReason::from(std::string_view text) {
  AccessDeniedExceptionReason r;
  r.kind_ = static_cast<Kind>(find(kAccessDenied, text));
  // Copies the text, so the result does not depend on the caller's buffer.
  if (r.kind_ == Kind::Unknown) r.unknown_.value = std::string(text);
  return r;
}

std::string_view AccessDeniedExceptionReason::as_str() const {
  // For an unknown reason the view points into this object and must not outlive it.
  return kind_ == Kind::Unknown ? std::string_view(unknown_.value) : kAccessDenied.texts[static_cast<std::size_t>(kind_)].first;
}

void AccessDeniedExceptionReason::fmt_debug(::base::DebugFormatter& f) const { debug(f, kAccessDenied, kind_, unknown_); }

InvalidRequestExceptionReason InvalidRequestExceptionReason::from(std::string_view text) {
  InvalidRequestExceptionReason r;
  r.kind_ = static_cast<Kind>(find(kInvalidRequest, text));
  if (r.kind_ == Kind::Unknown) r.unknown_.value = std::string(text);
  return r;
}

std::string_view InvalidRequestExceptionReason::as_str() const {
  return kind_ == Kind::Unknown ? std::string_view(unknown_.value)
                                : kInvalidRequest.texts[static_cast<std::size_t>(kind_)].first;
}

void InvalidRequestExceptionReason::fmt_debug(::base::DebugFormatter& f) const {
  debug(f, kInvalidRequest, kind_, unknown_);
}

}  // namespace nxr_sdk_oidc::types
