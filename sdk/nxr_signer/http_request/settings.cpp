/*
 * Gives the signing settings their printable names, their default header exclusions and their
 * debug form. The enum fmt_debug overloads write the to_string names, so both forms stay the same.
 */
#include "nxr_signer/http_request/settings.hpp"

namespace nxr_signer::http_request::settings {

// The enum versions test for one member and give the other name otherwise, so a third member would
// print under the second name until its function is changed.
std::string_view to_string(PercentEncodingMode v) { return v == PercentEncodingMode::Double ? "Double" : "Single"; }
std::string_view to_string(PayloadChecksumKind v) {
  return v == PayloadChecksumKind::XOrvSha256 ? "XOrvSha256" : "NoHeader";
}
std::string_view to_string(SignatureLocation v) {
  return v == SignatureLocation::Headers ? "Headers" : "QueryParams";
}
std::string_view to_string(UriPathNormalizationMode v) {
  return v == UriPathNormalizationMode::Enabled ? "Enabled" : "Disabled";
}
std::string_view to_string(SessionTokenMode v) { return v == SessionTokenMode::Include ? "Include" : "Exclude"; }

void fmt_debug(::base::DebugFormatter& f, PercentEncodingMode v) { f.write(to_string(v)); }
void fmt_debug(::base::DebugFormatter& f, PayloadChecksumKind v) { f.write(to_string(v)); }
void fmt_debug(::base::DebugFormatter& f, SignatureLocation v) { f.write(to_string(v)); }
void fmt_debug(::base::DebugFormatter& f, UriPathNormalizationMode v) { f.write(to_string(v)); }
void fmt_debug(::base::DebugFormatter& f, SessionTokenMode v) { f.write(to_string(v)); }

// Builds a new vector per call, so one settings object can change its list without touching
// another's. The names must be lower-case: "User-Agent" here would not match "user-agent".
std::vector<std::string> default_excluded_headers() {
  return {"authorization", "user-agent", "x-orvn-trace-id", "transfer-encoding"};
}

// A new setting shows up here only when a field call is added for it.
void SigningSettings::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("SigningSettings")
      .field("percent_encoding_mode", percent_encoding_mode)
      .field("payload_checksum_kind", payload_checksum_kind)
      .field("signature_location", signature_location)
      .field("expires_in", expires_in)
      .field("excluded_headers", excluded_headers)
      .field("uri_path_normalization_mode", uri_path_normalization_mode)
      .field("session_token_mode", session_token_mode)
      .field("session_token_name_override", session_token_name_override)
      .finish();
}

}  // namespace nxr_signer::http_request::settings
