/*
 * Inline builders give tests a key-based identity, a token-based identity and signing parameters
 * with a fixed region, name and time, so expected signatures can stay constant.
 */
#pragma once
// Identities and parameters shared by the signer's tests.

#include <chrono>
#include <optional>
#include <string>

#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_signer/http_request/settings.hpp"
#include "nxr_signer/sign/v4.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"

namespace nxr_signer::testdata {

using namespace std::chrono_literals;
using nxr_trelk_runtime_api::client::identity::Identity;
using SystemTime = std::chrono::system_clock::time_point;

// 2015-08-30T12:36:00Z
inline const SystemTime kTime = SystemTime(1440938160s);
// SHA-256 of zero bytes, in the lower-case hex form that sha256_hex_string returns.
inline constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Without an argument the credentials carry no token; the other values stay the same.
inline Identity credentials(std::optional<std::string_view> token = std::nullopt) {
  return Identity(nxr_credential_types::credentials_impl::Credentials(
                      "TESTKEYID", "made+up/secret+key+of+the+tests", token, std::nullopt, "test"),
                  std::nullopt);
}

inline Identity bearer() {
  return Identity(nxr_trelk_runtime_api::client::identity::http::Token("bearer-token", std::nullopt), std::nullopt);
}

// The result points to `identity`, so pass a named object that lives as long as the params: a
// temporary would be gone after the full expression.
inline nxr_signer::sign::v4::SigningParams params(const Identity& identity,
                                                  http_request::settings::SigningSettings settings = {}) {
  // All five items are set, so build() holds a value and can be dereferenced unchecked.
  return *nxr_signer::sign::v4::SigningParams::builder()
              .identity(identity)
              .region("us-east-1")
              .name("svc")
              .time(kTime)
              .settings(std::move(settings))
              .build();
}

}  // namespace nxr_signer::testdata
