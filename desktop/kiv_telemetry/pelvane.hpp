#pragma once
// The telemetry deployment, and the credentials the metrics client signs with: temporary
// credentials of an unauthenticated identity of the identity pool.
//
//   auto stage = TelemetryStage::prod();
//   SharedCredentialsProvider provider(pelvane::PelvaneProvider(stage));
//   auto creds = co_await pelvane::get_pelvane_credentials_send(stage);   // GetId, then credentials
//
// Every fetch builds its own identity-pool client, asks GetId for an identity of the pool and
// GetCredentialsForIdentity for its credentials, and drops the client again. The credentials
// live only in the metrics client's in-memory identity cache; nothing is written to disk.

#include <optional>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_credential_types/provider/credentials.hpp"
#include "nxr_types/region.hpp"

namespace kiv_telemetry {

// One deployment of the telemetry service. The program uses one, `prod()`; its endpoint and
// identity pool id are values of this build. Tests that run whole processes point both services
// at loopback fakes with the variables below ("http[s]://127.0.0.1:<port>", read when the stage
// is made; anything that is not a loopback URL without a path is ignored with a warning).
struct TelemetryStage {
  std::string name;
  // The base URL of the telemetry metrics service.
  std::string endpoint;
  // The identity pool, region ":" UUID.
  std::string pelvane_pool_id;
  nxr_types::region::Region region;
  // When set, the identity-pool service's URL in place of the one its endpoint rules give.
  std::optional<std::string> pelvane_endpoint;

  static TelemetryStage prod();

  // TelemetryStage { name: "prod", endpoint: "..", pelvane_pool_id: "..", region: Region(..), .. }
  void fmt_debug(base::DebugFormatter& f) const;
};

inline constexpr std::string_view PROD_ENDPOINT = "https://telemetry.orvanecloud.com/prod";
inline constexpr std::string_view PROD_PELVANE_POOL_ID = "us-east-1:5d3c9a71-84e2-4f0b-a6c8-2e19b7d40f53";
inline constexpr std::string_view PROD_REGION = "us-east-1";
inline constexpr std::string_view METRICS_TEST_ENDPOINT_VARIABLE = "TAVI_TELEMETRY_TEST_ENDPOINT";
inline constexpr std::string_view PELVANE_TEST_ENDPOINT_VARIABLE = "TAVI_PELVANE_TEST_ENDPOINT";

// The state row an earlier build kept fetched credentials in; it is deleted, never read.
inline constexpr std::string_view LEGACY_CREDENTIALS_KEY = "telemetry-pelvane-credentials";

}  // namespace kiv_telemetry

namespace kiv_telemetry::pelvane {

using nxr_credential_types::credentials_impl::Credentials;
using nxr_credential_types::provider::error::CredentialsError;

// The texts of the answers that carry no usable credentials.
inline constexpr std::string_view NO_IDENTITY_ID = "no identity_id from get_id";
inline constexpr std::string_view NO_CREDENTIALS = "no credentials from get_credentials_for_identity";
inline constexpr std::string_view NO_ACCESS_KEY_ID = "access key id not found";
inline constexpr std::string_view NO_SECRET_KEY = "secret access key not found";

// One fetch: GetId for the stage's pool, then GetCredentialsForIdentity for that identity. Every
// failure is a provider error: the operation's error as its source, or one of the texts above.
// The credentials carry the session token and expiry the service gave, and no provider name.
base::awaitable<std::expected<Credentials, CredentialsError>> get_pelvane_credentials_send(TelemetryStage stage);

// What the provider answers: a new fetch on every call (the identity cache decides when).
base::awaitable<std::expected<Credentials, CredentialsError>> get_pelvane_credentials(TelemetryStage stage);

class PelvaneProvider final : public nxr_credential_types::provider::credentials::ProvideCredentials {
 public:
  explicit PelvaneProvider(TelemetryStage telemetry_stage) : telemetry_stage_(std::move(telemetry_stage)) {}
  // PelvaneProvider { telemetry_stage: TelemetryStage { .. } }
  void fmt_debug(base::DebugFormatter& f) const override;
  nxr_credential_types::provider::future::ProvideCredentials provide_credentials() const override;

  const TelemetryStage& telemetry_stage() const { return telemetry_stage_; }

 private:
  TelemetryStage telemetry_stage_;
};

}  // namespace kiv_telemetry::pelvane
