#pragma once
// The preferred auth schemes from "NXR_AUTH_SCHEME_PREFERENCE" or the profile's
// "auth_scheme_preference": a comma-separated list of names, white space removed, of each item
// the part after its last "#", "no_auth" spelled "noAuth".
//
//   parse_auth_scheme_names("x#alpha, y#no_auth");   // [alpha, noAuth]
//   parse_auth_scheme_names("a, ,b");                // InvalidAuthSchemeNamesCsv

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"

namespace nxr_config::default_provider::auth_scheme_preference {

using nxr_trelk_runtime_api::client::auth::AuthSchemePreference;

class InvalidAuthSchemeNamesCsv {
 public:
  explicit InvalidAuthSchemeNamesCsv(std::string value) : value_(std::move(value)) {}
  const std::string& value() const { return value_; }
  // "Not a valid comma-separated auth scheme names: " + value
  std::string message() const { return "Not a valid comma-separated auth scheme names: " + value_; }
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("InvalidAuthSchemeNamesCsv").field("value", value_).finish(); }

 private:
  std::string value_;
};

// An empty item (an empty text is one) makes the whole list invalid: "Empty name found in `…`.".
std::expected<AuthSchemePreference, InvalidAuthSchemeNamesCsv> parse_auth_scheme_names(std::string_view csv);

// The looked-up preference; an invalid one gives the warning "invalid value for
// `AuthSchemePreference`" and none.
base::awaitable<std::optional<AuthSchemePreference>> auth_scheme_preference_provider(const provider_config::ProviderConfig& config);

}  // namespace nxr_config::default_provider::auth_scheme_preference
