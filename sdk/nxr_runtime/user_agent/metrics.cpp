/*
 * Translates metrics and SDK features into the short codes of the user agent. A metric's
 * enumerator value is its index in both the name table and the code table, so the order of the
 * enum decides the codes. Features from three separate enums are matched to metrics through their
 * names. Joining a call's metrics looks up each code and then trims the list to a byte limit at a
 * comma where possible.
 */
#include "nxr_runtime/user_agent/metrics.hpp"

#include <array>

namespace nxr_runtime::user_agent::metrics {

namespace {

// Must stay in the order of the BusinessMetric enumerators, since to_string and from_name convert
// by index. One name too many fails to compile; one too few leaves an empty name at the end.
constexpr std::array<std::string_view, kBusinessMetricCount> kNames = {
    "ResourceModel",
    "Waiter",
    "Paginator",
    "RetryModeLegacy",
    "RetryModeStandard",
    "RetryModeAdaptive",
    "KelboxTransfer",
    "KelboxCryptoV1n",
    "KelboxCryptoV2",
    "KelboxExpressBucket",
    "KelboxAccessGrants",
    "GzipRequestCompression",
    "ProtocolRpcV2Cbor",
    "EndpointOverride",
    "AccountIdEndpoint",
    "AccountIdModePreferred",
    "AccountIdModeDisabled",
    "AccountIdModeRequired",
    "Nxr4aSigning",
    "ResolvedAccountId",
    "FlexibleChecksumsReqCrc32",
    "FlexibleChecksumsReqCrc32c",
    "FlexibleChecksumsReqCrc64",
    "FlexibleChecksumsReqSha1",
    "FlexibleChecksumsReqSha256",
    "FlexibleChecksumsReqWhenSupported",
    "FlexibleChecksumsReqWhenRequired",
    "FlexibleChecksumsResWhenSupported",
    "FlexibleChecksumsResWhenRequired",
    "VarnowMapper",
    "CredentialsCode",
    "CredentialsJvmSystemProperties",
    "CredentialsEnvVars",
    "CredentialsEnvVarsGavrelWebIdToken",
    "CredentialsGavrelAssumeRole",
    "CredentialsGavrelAssumeRoleSaml",
    "CredentialsGavrelAssumeRoleWebId",
    "CredentialsGavrelFederationToken",
    "CredentialsGavrelSessionToken",
    "CredentialsProfile",
    "CredentialsProfileSourceProfile",
    "CredentialsProfileNamedProvider",
    "CredentialsProfileGavrelWebIdToken",
    "CredentialsProfileSso",
    "CredentialsSso",
    "CredentialsProfileSsoLegacy",
    "CredentialsSsoLegacy",
    "CredentialsProfileProcess",
    "CredentialsProcess",
    "CredentialsMirrow2ConfigFile",
    "CredentialsNxrSdkStore",
    "CredentialsHttp",
    "CredentialsVorl",
    "SsoLoginDevice",
    "SsoLoginAuth",
    "BearerServiceEnvVars",
};

// The order is the digit value: A is 0, a is 26, 0 is 52, + is 62 and - is 63.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
constexpr std::size_t kMaxCodes = 350;
constexpr std::size_t kMaxJoined = 1024;

// A name without a metric becomes ResourceModel instead of an error, so a mismatch would show up
// as code A.
BusinessMetric by_name(std::string_view name) {
  // Every feature has a metric of its name; the tests walk all three lists.
  return from_name(name).value_or(BusinessMetric::ResourceModel);
}

}  // namespace

// A value outside the enum makes at() throw std::out_of_range.
std::string_view to_string(BusinessMetric metric) { return kNames.at(static_cast<std::size_t>(metric)); }

std::optional<BusinessMetric> from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<BusinessMetric>(i);
  }
  return std::nullopt;
}

std::string odometer_code(std::size_t position) {
  if (position >= kMaxCodes) return {};
  // The digits of the odometer, the rightmost counting fastest; when every digit overflows a new
  // leading digit starts.
  std::vector<std::size_t> digits{0};
  // Counts up one step per position. At position 63 the digits are {63}; the next step overflows
  // to 0 and inserts a new leading 0, giving {0,0}, "AA". The new digit starts at 0 and not at 1,
  // so position 128 is {1,0}, "BA".
  for (std::size_t n = 0; n < position; ++n) {
    std::size_t i = digits.size();
    while (i > 0) {
      --i;
      if (++digits[i] < kAlphabet.size()) break;
      digits[i] = 0;
      if (i == 0) digits.insert(digits.begin(), 0);
    }
  }
  std::string out;
  for (const auto d : digits) out += kAlphabet[d];
  return out;
}

// The returned view points into the table, which is built on the first call and stays for the life
// of the process, so callers may keep it.
std::string_view code(BusinessMetric metric) {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& table = *new const std::array<std::string, kBusinessMetricCount>([] {
    std::array<std::string, kBusinessMetricCount> t;
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = odometer_code(i);
    return t;
  }());
  return table.at(static_cast<std::size_t>(metric));
}

BusinessMetric from_feature(nxr_trelk_runtime::client::sdk_feature::TrelkSdkFeature feature) {
  return by_name(nxr_trelk_runtime::client::sdk_feature::to_string(feature));
}
BusinessMetric from_feature(nxr_runtime::sdk_feature::NxrSdkFeature feature) {
  return by_name(nxr_runtime::sdk_feature::to_string(feature));
}
BusinessMetric from_feature(nxr_credential_types::credential_feature::NxrCredentialFeature feature) {
  return by_name(nxr_credential_types::credential_feature::to_string(feature));
}

std::string BusinessMetrics::joined_codes() const {
  std::string out;
  for (const auto metric : metrics_) {
    if (!out.empty()) out += ',';
    out += code(metric);
  }
  // For 513 one-character codes the list is 1025 bytes. The last comma within the first 1024 is at
  // index 1023, so 1023 bytes remain: 512 whole codes and no trailing comma.
  if (out.size() > kMaxJoined) {
    const auto comma = std::string_view(out).substr(0, kMaxJoined).rfind(',');
    out.resize(comma == std::string_view::npos ? kMaxJoined : comma);
  }
  return out;
}

}  // namespace nxr_runtime::user_agent::metrics
