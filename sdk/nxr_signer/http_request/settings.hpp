#pragma once
// The settings that steer every stage of an NXR4 signature.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"

namespace nxr_signer::http_request::settings {

// Whether the path is percent-encoded once more for the canonical URI.
enum class PercentEncodingMode { Double, Single };
// Whether the payload hash is also sent and signed as "x-orv-content-sha256".
enum class PayloadChecksumKind { XOrvSha256, NoHeader };
// Where the signature travels.
enum class SignatureLocation { Headers, QueryParams };
// Whether dot segments and empty segments are removed from the path.
enum class UriPathNormalizationMode { Enabled, Disabled };
// Whether the session token takes part in the signature.
enum class SessionTokenMode { Include, Exclude };

// Each prints as its member name.
std::string_view to_string(PercentEncodingMode v);
std::string_view to_string(PayloadChecksumKind v);
std::string_view to_string(SignatureLocation v);
std::string_view to_string(UriPathNormalizationMode v);
std::string_view to_string(SessionTokenMode v);
void fmt_debug(::base::DebugFormatter& f, PercentEncodingMode v);
void fmt_debug(::base::DebugFormatter& f, PayloadChecksumKind v);
void fmt_debug(::base::DebugFormatter& f, SignatureLocation v);
void fmt_debug(::base::DebugFormatter& f, UriPathNormalizationMode v);
void fmt_debug(::base::DebugFormatter& f, SessionTokenMode v);

// The names that are never signed by default, in this order.
std::vector<std::string> default_excluded_headers();

struct SigningSettings {
  PercentEncodingMode percent_encoding_mode = PercentEncodingMode::Double;
  PayloadChecksumKind payload_checksum_kind = PayloadChecksumKind::NoHeader;
  SignatureLocation signature_location = SignatureLocation::Headers;
  // Lifetime of a query-parameter signature; required with SignatureLocation::QueryParams.
  std::optional<std::chrono::nanoseconds> expires_in;
  // Lower-case names compared byte for byte with the canonical header names.
  std::optional<std::vector<std::string>> excluded_headers = default_excluded_headers();
  UriPathNormalizationMode uri_path_normalization_mode = UriPathNormalizationMode::Enabled;
  SessionTokenMode session_token_mode = SessionTokenMode::Include;
  // Used instead of "x-orv-security-token" (header) and "X-Orv-Security-Token" (query
  // parameter): static text, a valid lower-case header name.
  std::optional<std::string_view> session_token_name_override;

  void fmt_debug(::base::DebugFormatter& f) const;
};

}  // namespace nxr_signer::http_request::settings
