#include "nxr_config/http_credential_provider.hpp"

#include <variant>
#include <vector>

#include "base/utf8.hpp"
#include "nxr_config/json_credentials.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "nxr_trelk_runtime/client/metrics.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_trelk_types/timeout.hpp"

namespace nxr_config::http_credential_provider {

namespace {

using nxr_trelk_runtime::client::orchestrator::operation::Request;
using nxr_trelk_runtime_api::client::orchestrator::OrchestratorError;
using nxr_trelk_runtime_api::client::retries::classifiers::RetryAction;
using nxr_trelk_runtime_api::http::Response;
using LoadError = OrchestratorError<CredentialsError>;
using CallError = nxr_trelk_runtime_api::client::result::SdkError<CredentialsError, Response>;

constexpr auto kConnectTimeout = std::chrono::seconds(2);
constexpr auto kReadTimeout = std::chrono::seconds(5);
// The read limit covers the whole answer, not each read: an endpoint that trickles its answer
// ends the attempt when connecting and reading have had their time.
constexpr auto kAttemptTimeout = kConnectTimeout + kReadTimeout;
constexpr std::uint32_t kMaxAttempts = 3;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::expected<Request, base::BoxError> serialize(const std::string& path, HttpProviderAuth input) {
  Request request;
  if (auto set = request.set_uri(path); !set) return std::unexpected(base::BoxError(std::move(set).error()));
  if (auto accept = request.headers_mut().insert("accept", "application/json"); !accept) {
    return std::unexpected(base::BoxError(std::move(accept).error()));
  }
  if (input.auth) {
    HeaderValue value = std::move(*input.auth);
    value.set_sensitive(true);
    if (auto set = request.headers_mut().insert("authorization", std::move(value)); !set) {
      return std::unexpected(base::BoxError(std::move(set).error()));
    }
  }
  return request;
}

}  // namespace

void HttpProviderAuth::fmt_debug(base::DebugFormatter& f) const {
  std::optional<base::DebugRaw> shown;
  if (auth) shown = base::DebugRaw{"\"** redacted **\""};
  f.debug_struct("HttpProviderAuth").field("auth", shown).finish();
}

RetryAction HttpCredentialRetryClassifier::classify_retry(
    const nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext& context) const {
  const auto* outcome = context.output_or_error();
  if (outcome == nullptr || outcome->has_value()) return RetryAction::no_action_indicated();
  const auto* erased = outcome->error().as_operation_error();
  const CredentialsError* error = erased == nullptr ? nullptr : erased->downcast_ref<CredentialsError>();
  if (error == nullptr || error->kind() != CredentialsError::Kind::Unhandled) return RetryAction::no_action_indicated();
  const Response* response = context.response();
  if (response != nullptr && is_success(response->status().as_u16())) return RetryAction::server_error();
  return RetryAction::no_action_indicated();
}

std::expected<Credentials, LoadError> parse_response(std::string_view provider_name, const Response& response) {
  if (!is_success(response.status().as_u16())) {
    return std::unexpected(LoadError::operation(CredentialsError::provider_error(
        "Non-success status from HTTP credential provider: " + base::debug_string(response.status()))));
  }
  const std::optional<std::string_view> body = response.body().bytes();
  if (!body) base::panic("the orchestrator hands the deserializer a buffered body");
  if (auto valid = base::utf8::validate(*body); !valid) {
    return std::unexpected(LoadError::operation(CredentialsError::unhandled(valid.error().message())));
  }
  auto document = json_credentials::parse_json_credentials(*body);
  if (!document) return std::unexpected(LoadError::operation(CredentialsError::unhandled(std::move(document).error())));
  if (const auto* error = std::get_if<json_credentials::ErrorAnswer>(&*document)) {
    return std::unexpected(LoadError::operation(CredentialsError::provider_error(
        "failed to load credentials [" + std::string(error->code.view()) + "]: " + std::string(error->message.view()))));
  }
  const auto& doc = std::get<json_credentials::CredentialsAnswer>(*document).credentials;
  auto builder = Credentials::builder()
                     .access_key_id(doc.access_key_id.view())
                     .secret_access_key(doc.secret_access_key.view())
                     .session_token(doc.session_token.view())
                     .expiry(doc.expiration)
                     .provider_name(provider_name);
  if (doc.account_id) builder = std::move(builder).account_id(doc.account_id->view());
  return std::move(builder).build();
}

base::awaitable<CredentialsResult> HttpCredentialProvider::credentials(std::optional<HeaderValue> auth) const {
  auto call = operation_.invoke(HttpProviderAuth{std::move(auth)});
  auto result = co_await std::move(call);
  if (result) {
    Credentials creds = std::move(*result);
    creds.get_property_mut_or_default<std::vector<nxr_credential_types::credential_feature::NxrCredentialFeature>>().push_back(
        nxr_credential_types::credential_feature::NxrCredentialFeature::CredentialsHttp);
    co_return creds;
  }
  CallError error = std::move(result).error();
  if (error.as_service_error() != nullptr) {
    auto variant = std::move(error).into_variant();
    auto& service = std::get<nxr_trelk_runtime_api::client::result::ServiceError<CredentialsError, Response>>(variant);
    co_return std::unexpected(std::move(service.source).into_inner());
  }
  co_return std::unexpected(CredentialsError::unhandled(std::move(error)));
}

void HttpCredentialProvider::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("HttpCredentialProvider").field("operation", operation_).finish();
}

HttpCredentialProvider Builder::build(std::string_view provider_name, std::string endpoint, std::string path) && {
  using nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
  ProviderConfig config = provider_config_ ? std::move(*provider_config_) : ProviderConfig::default_();

  auto builder = HttpCredentialProvider::LoadOperation::builder()
                     .service_name("HttpCredentialProvider")
                     .operation_name("LoadCredentials")
                     .with_connection_poisoning()
                     .endpoint_url(std::move(endpoint))
                     .no_auth()
                     .timeout_config(nxr_trelk_types::timeout::TimeoutConfig::builder()
                                         .connect_timeout(kConnectTimeout)
                                         .read_timeout(kReadTimeout)
                                         .operation_attempt_timeout(operation_attempt_timeout_.value_or(kAttemptTimeout))
                                         .build())
                     .response_body_limit(provider_config::kMaxEndpointAnswerBytes);

  nxr_trelk_types::config_bag::Layer sensitive("SensitiveOutput");
  sensitive.store_put(nxr_trelk_runtime_api::client::orchestrator::SensitiveOutput{});
  builder = std::move(builder).runtime_plugin(StaticRuntimePlugin().with_config(std::move(sensitive).freeze()));

  auto metrics = nxr_trelk_runtime::client::metrics::MetricsRuntimePluginBuilder()
                     .with_scope("nxr_config::http_credential_provider")
                     .with_time_source(config.time_source())
                     .with_metadata(nxr_trelk_runtime_api::client::orchestrator::Metadata(path, std::string(provider_name)))
                     .build();
  if (metrics) builder = std::move(builder).runtime_plugin(std::move(*metrics));

  if (config.http_client()) builder = std::move(builder).http_client(*config.http_client());

  if (config.sleep_impl()) {
    using nxr_credential_types::provider::error::CredentialsError;
    builder = std::move(builder)
                  .standard_retry(nxr_trelk_types::retry::RetryConfig::standard()
                                      .with_max_attempts(kMaxAttempts)
                                      .with_initial_backoff(std::chrono::seconds(1))
                                      .with_max_backoff(std::chrono::seconds(20))
                                      .with_use_static_exponential_base(false))
                  .retry_classifier(HttpCredentialRetryClassifier())
                  .retry_classifier(nxr_trelk_runtime::client::retries::classifiers::TransientErrorClassifier<CredentialsError>())
                  .retry_classifier(nxr_trelk_runtime::client::retries::classifiers::HttpStatusCodeClassifier::new_from_codes(
                      {500, 502, 503, 504}))
                  .sleep_impl(config.sleep_impl());
  } else {
    builder = std::move(builder).no_retry();
  }

  std::string owned_path = std::move(path);
  auto operation = std::move(builder)
                       .serializer<HttpProviderAuth>([owned_path](HttpProviderAuth input) { return serialize(owned_path, std::move(input)); })
                       .deserializer<Credentials, CredentialsError>(
                           [provider_name](const Response& response) { return parse_response(provider_name, response); })
                       .build();
  return HttpCredentialProvider(std::move(operation));
}

}  // namespace nxr_config::http_credential_provider
