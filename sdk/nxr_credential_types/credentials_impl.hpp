#pragma once
// STAND-IN for the credentials record of the credential providers, which are not built yet:
// only what request signing needs of it (access key id, secret access key, optional session
// token, optional expiry, provider name, and the debug form). The credential providers' own
// work replaces this file with the whole record (builder, account id, property bag, conversion
// into an Identity) under the same names.
//
//   Credentials creds("AKID", "secret", std::nullopt, std::nullopt, "Static");
//   creds.secret_access_key();   // a view of wiped-on-release storage

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/debug.hpp"
#include "base/zeroizing_string.hpp"

namespace nxr_credential_types::credentials_impl {

using SystemTime = std::chrono::system_clock::time_point;

// Immutable; copies share one core, whose three secret texts are wiped over their whole
// storage when the last copy goes.
class Credentials {
 public:
  Credentials(std::string_view access_key_id, std::string_view secret_access_key,
              std::optional<std::string_view> session_token, std::optional<SystemTime> expires_after,
              std::string_view provider_name);

  std::string_view access_key_id() const { return inner_->access_key_id.view(); }
  std::string_view secret_access_key() const { return inner_->secret_access_key.view(); }
  std::optional<std::string_view> session_token() const {
    if (!inner_->session_token) return std::nullopt;
    return inner_->session_token->view();
  }
  const std::optional<SystemTime>& expiry() const { return inner_->expires_after; }
  std::string_view provider_name() const { return inner_->provider_name; }

  // Credentials { provider_name: "Static", access_key_id: "AKID", secret_access_key:
  // "** redacted **", expires_after: "never" }: the secret is never shown and the session
  // token is left out.
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  struct Inner {
    ::base::ZeroizingString access_key_id;
    ::base::ZeroizingString secret_access_key;
    std::optional<::base::ZeroizingString> session_token;
    std::optional<SystemTime> expires_after;
    std::string_view provider_name;  // static text
  };
  std::shared_ptr<const Inner> inner_;
};

}  // namespace nxr_credential_types::credentials_impl
