#pragma once
// Business metrics of the user agent: what a call used, each written as a short code ("m/C,E").
// Codes follow from a metric's position by an odometer over A-Z a-z 0-9 + - (0 "A", 63 "-",
// 64 "AA", 127 "A-", 128 "BA").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "nxr_runtime/sdk_feature.hpp"
#include "nxr_trelk_runtime/client/sdk_feature.hpp"

namespace nxr_runtime::user_agent::metrics {

enum class BusinessMetric {
  ResourceModel,
  Waiter,
  Paginator,
  RetryModeLegacy,
  RetryModeStandard,
  RetryModeAdaptive,
  KelboxTransfer,
  KelboxCryptoV1n,
  KelboxCryptoV2,
  KelboxExpressBucket,
  KelboxAccessGrants,
  GzipRequestCompression,
  ProtocolRpcV2Cbor,
  EndpointOverride,
  AccountIdEndpoint,
  AccountIdModePreferred,
  AccountIdModeDisabled,
  AccountIdModeRequired,
  Nxr4aSigning,
  ResolvedAccountId,
  FlexibleChecksumsReqCrc32,
  FlexibleChecksumsReqCrc32c,
  FlexibleChecksumsReqCrc64,
  FlexibleChecksumsReqSha1,
  FlexibleChecksumsReqSha256,
  FlexibleChecksumsReqWhenSupported,
  FlexibleChecksumsReqWhenRequired,
  FlexibleChecksumsResWhenSupported,
  FlexibleChecksumsResWhenRequired,
  VarnowMapper,
  CredentialsCode,
  CredentialsJvmSystemProperties,
  CredentialsEnvVars,
  CredentialsEnvVarsGavrelWebIdToken,
  CredentialsGavrelAssumeRole,
  CredentialsGavrelAssumeRoleSaml,
  CredentialsGavrelAssumeRoleWebId,
  CredentialsGavrelFederationToken,
  CredentialsGavrelSessionToken,
  CredentialsProfile,
  CredentialsProfileSourceProfile,
  CredentialsProfileNamedProvider,
  CredentialsProfileGavrelWebIdToken,
  CredentialsProfileSso,
  CredentialsSso,
  CredentialsProfileSsoLegacy,
  CredentialsSsoLegacy,
  CredentialsProfileProcess,
  CredentialsProcess,
  CredentialsMirrow2ConfigFile,
  CredentialsNxrSdkStore,
  CredentialsHttp,
  CredentialsVorl,
  SsoLoginDevice,
  SsoLoginAuth,
  BearerServiceEnvVars,
};
inline constexpr std::size_t kBusinessMetricCount = 56;

std::string_view to_string(BusinessMetric metric);
inline void fmt_debug(::base::DebugFormatter& f, BusinessMetric metric) { f.write(to_string(metric)); }
// The metric of that name, if any.
std::optional<BusinessMetric> from_name(std::string_view name);

// The odometer code of a position (at most 350 positions get one).
std::string odometer_code(std::size_t position);
// The code of a metric, from a table built once and shared by the process.
std::string_view code(BusinessMetric metric);

// Each feature maps to the metric of the same name.
BusinessMetric from_feature(nxr_trelk_runtime::client::sdk_feature::TrelkSdkFeature feature);
BusinessMetric from_feature(nxr_runtime::sdk_feature::NxrSdkFeature feature);
BusinessMetric from_feature(nxr_credential_types::credential_feature::NxrCredentialFeature feature);

// The metrics of a call in the order recorded; duplicates kept.
class BusinessMetrics {
 public:
  void push(BusinessMetric metric) { metrics_.push_back(metric); }
  bool is_empty() const { return metrics_.empty(); }
  const std::vector<BusinessMetric>& metrics() const { return metrics_; }
  // The codes joined by ",", cut at the last "," within the first 1024 bytes (or at 1024 bytes
  // when there is none) when longer.
  std::string joined_codes() const;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("BusinessMetrics").field(metrics_).finish(); }

 private:
  std::vector<BusinessMetric> metrics_;
};

}  // namespace nxr_runtime::user_agent::metrics
