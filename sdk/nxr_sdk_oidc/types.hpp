#pragma once
// The OIDC service's enumerations of error reasons. A text that names no variant (any other
// case, the empty text) is kept in `Unknown`.

#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_sdk_oidc::types {

// A reason text the enumeration does not know, kept as received.
struct UnknownVariantValue {
  std::string value;
  bool operator==(const UnknownVariantValue&) const = default;
};

class AccessDeniedExceptionReason {
 public:
  enum class Kind { KeystoreAccessDenied, Unknown };
  // "KEYSTORE_AccessDeniedException" gives KeystoreAccessDenied; any other text Unknown.
  static AccessDeniedExceptionReason from(std::string_view text);
  Kind kind() const { return kind_; }
  // The wire text (the kept text for Unknown).
  std::string_view as_str() const;
  bool operator==(const AccessDeniedExceptionReason&) const = default;
  // KeystoreAccessDenied / Unknown(UnknownVariantValue("..."))
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  Kind kind_ = Kind::Unknown;
  UnknownVariantValue unknown_;
};

class InvalidRequestExceptionReason {
 public:
  enum class Kind { KeystoreDisabledKey, KeystoreInvalidKeyUsage, KeystoreInvalidState, KeystoreKeyNotFound, Unknown };
  static InvalidRequestExceptionReason from(std::string_view text);
  Kind kind() const { return kind_; }
  std::string_view as_str() const;
  bool operator==(const InvalidRequestExceptionReason&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  Kind kind_ = Kind::Unknown;
  UnknownVariantValue unknown_;
};

}  // namespace nxr_sdk_oidc::types
