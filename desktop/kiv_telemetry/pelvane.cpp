#include "kiv_telemetry/pelvane.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "kiv_auth/mavrin_id/deployment.hpp"
#include "kiv_nxr_common/app_name.hpp"
#include "kiv_nxr_common/http_client.hpp"
#include "nxr_sdk_pelvaneidentity/client.hpp"

namespace kiv_telemetry {

namespace {

constexpr std::string_view log_target = "kiv_telemetry::pelvane";

// The loopback service a test variable names, or none (a value that is not one is warned about).
std::optional<std::string> test_endpoint(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr) return std::nullopt;
  auto url = kiv_auth::mavrin_id::loopback_endpoint(value);
  if (!url) KIV_WARN("Ignoring {}: not a loopback service URL", variable);
  return url;
}

}  // namespace

TelemetryStage TelemetryStage::prod() {
  return TelemetryStage{
      .name = "prod",
      .endpoint = test_endpoint(METRICS_TEST_ENDPOINT_VARIABLE).value_or(std::string(PROD_ENDPOINT)),
      .pelvane_pool_id = std::string(PROD_PELVANE_POOL_ID),
      .region = nxr_types::region::Region::from_static(PROD_REGION),
      .pelvane_endpoint = test_endpoint(PELVANE_TEST_ENDPOINT_VARIABLE),
  };
}

void TelemetryStage::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("TelemetryStage")
      .field("name", name)
      .field("endpoint", endpoint)
      .field("pelvane_pool_id", pelvane_pool_id)
      .field("region", region)
      .field("pelvane_endpoint", pelvane_endpoint)
      .finish();
}

}  // namespace kiv_telemetry

namespace kiv_telemetry::pelvane {

namespace {

std::unexpected<CredentialsError> fail(std::string_view text) {
  return std::unexpected(CredentialsError::provider_error(text));
}

nxr_sdk_pelvaneidentity::Client identity_pool_client(const TelemetryStage& stage) {
  using nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion;
  // Through the shared HTTPS client, as the metrics client beside it: the custom certificate,
  // the proxies and the time-outs of every other request apply.
  auto builder = nxr_sdk_pelvaneidentity::config::Builder()
                     .http_client(nxr_trelk_runtime_api::client::http::SharedHttpClient(kiv_nxr_common::http_client::client()))
                     .behavior_version(BehaviorVersion::latest())
                     .region(stage.region)
                     .app_name(kiv_nxr_common::app_name());
  if (stage.pelvane_endpoint) builder.set_endpoint_url(stage.pelvane_endpoint);
  return nxr_sdk_pelvaneidentity::Client::from_conf(std::move(builder).build());
}

}  // namespace

base::awaitable<std::expected<Credentials, CredentialsError>> get_pelvane_credentials_send(TelemetryStage stage) {
  const auto client = identity_pool_client(stage);

  auto asking_id = client.get_id().identity_pool_id(stage.pelvane_pool_id).send();
  auto id = co_await std::move(asking_id);
  if (!id) co_return std::unexpected(CredentialsError::provider_error(std::move(id).error()));
  if (!id->identity_id) co_return fail(NO_IDENTITY_ID);

  auto asking_credentials = client.get_credentials_for_identity().identity_id(*id->identity_id).send();
  auto answer = co_await std::move(asking_credentials);
  if (!answer) co_return std::unexpected(CredentialsError::provider_error(std::move(answer).error()));
  if (!answer->credentials) co_return fail(NO_CREDENTIALS);

  const auto& c = *answer->credentials;
  if (!c.access_key_id) co_return fail(NO_ACCESS_KEY_ID);
  if (!c.secret_key) co_return fail(NO_SECRET_KEY);
  std::optional<std::chrono::system_clock::time_point> expiry;
  if (c.expiration) {
    if (auto t = c.expiration->to_system_time()) expiry = *t;
  }
  std::optional<std::string_view> session_token;
  if (c.session_token) session_token = *c.session_token;
  co_return Credentials(*c.access_key_id, *c.secret_key, session_token, expiry, "");
}

base::awaitable<std::expected<Credentials, CredentialsError>> get_pelvane_credentials(TelemetryStage stage) {
  return get_pelvane_credentials_send(std::move(stage));
}

void PelvaneProvider::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("PelvaneProvider").field("telemetry_stage", telemetry_stage_).finish();
}

nxr_credential_types::provider::future::ProvideCredentials PelvaneProvider::provide_credentials() const {
  return get_pelvane_credentials(telemetry_stage_);
}

}  // namespace kiv_telemetry::pelvane
