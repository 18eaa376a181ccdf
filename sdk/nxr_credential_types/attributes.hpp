#pragma once
// Attributes of credentials.
//
//   AccountId id("123456789012");
//   id.as_str();   // "123456789012"

#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_credential_types::attributes {

// The account the credentials belong to. Not a secret: it is shown in debug forms.
class AccountId {
 public:
  explicit AccountId(std::string value) : inner_(std::move(value)) {}
  explicit AccountId(std::string_view value) : inner_(value) {}
  explicit AccountId(const char* value) : inner_(value) {}

  std::string_view as_str() const { return inner_; }
  bool operator==(const AccountId&) const = default;

  // AccountId { inner: "123456789012" }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("AccountId").field("inner", inner_).finish(); }

 private:
  std::string inner_;
};

}  // namespace nxr_credential_types::attributes
