#pragma once
// Credentials from an HTTP endpoint that answers a GET with the JSON credential document: one
// hand-built operation ("HttpCredentialProvider"/"LoadCredentials") sending GET `path` with
// "accept: application/json" and, when given, an "authorization" header holding exactly the
// value given; 2 s to connect, 5 s to read, 7 s for an attempt as a whole (unless the builder
// sets another), an answer's body of at most kMaxEndpointAnswerBytes (a longer one fails the
// call at once, with no other attempt); with a sleep implementation up to 3 attempts (5xx
// 500/502/503/504, transient failures, and 2xx answers whose body is unusable), else one. The
// provider keeps nothing between calls.
//
//   auto provider = HttpCredentialProvider::builder().configure(provider_config)
//                       .build("ZltContainer", "http://127.0.0.1:8080/", "/creds?id=1");
//   auto creds = co_await provider.credentials(std::nullopt);   // Credentials or CredentialsError

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_credential_types/provider/error.hpp"
#include "nxr_credential_types/provider/future.hpp"
#include "nxr_trelk_runtime/client/orchestrator/operation.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_runtime_api/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"

namespace nxr_config::http_credential_provider {

using nxr_credential_types::credentials_impl::Credentials;
using nxr_credential_types::provider::error::CredentialsError;
using nxr_credential_types::provider::future::CredentialsResult;
using nxr_trelk_runtime_api::client::http::HttpConnectorSettings;
using nxr_trelk_runtime_api::http::HeaderValue;
using provider_config::ProviderConfig;

// The input of one call: the exact "authorization" value to send, if any.
struct HttpProviderAuth {
  std::optional<HeaderValue> auth;
  // HttpProviderAuth { auth: Some("** redacted **") } (or None)
  void fmt_debug(base::DebugFormatter& f) const;
};

// A 2xx answer whose body could not be used (not UTF-8, not a credential document) is worth
// another attempt, as a server error; everything else is left to the other classifiers.
class HttpCredentialRetryClassifier final : public nxr_trelk_runtime_api::client::retries::classifiers::ClassifyRetry {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("HttpCredentialRetryClassifier"); }
  nxr_trelk_runtime_api::client::retries::classifiers::RetryAction classify_retry(
      const nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext& context) const override;
  std::string_view name() const override { return "HttpCredentialRetryClassifier"; }
};

// The operation's deserializer: the status first (outside 2xx a ProviderError "Non-success
// status from HTTP credential provider: StatusCode(N)", body unread), then UTF-8 and the
// credential document (failures Unhandled), an error answer as a ProviderError "failed to load
// credentials [CODE]: MESSAGE", credentials named `provider_name` (a static text).
std::expected<Credentials, nxr_trelk_runtime_api::client::orchestrator::OrchestratorError<CredentialsError>> parse_response(
    std::string_view provider_name, const nxr_trelk_runtime_api::http::Response& response);

class Builder;

class HttpCredentialProvider {
 public:
  using LoadOperation = nxr_trelk_runtime::client::orchestrator::operation::Operation<HttpProviderAuth, Credentials, CredentialsError>;

  static Builder builder();

  // One run of the operation with `auth` as the authorization value; the credentials carry the
  // feature CredentialsHttp. An error the endpoint's answer produced is returned as it is; any
  // other failure (no connection, a time limit, a broken response) is Unhandled with the call's
  // error as its source.
  base::awaitable<CredentialsResult> credentials(std::optional<HeaderValue> auth) const;

  const LoadOperation& operation() const { return operation_; }

  // HttpCredentialProvider { operation: Operation { .. } }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  friend class Builder;
  explicit HttpCredentialProvider(LoadOperation operation) : operation_(std::move(operation)) {}
  LoadOperation operation_;
};

class Builder {
 public:
  Builder configure(const ProviderConfig& config) && {
    provider_config_ = config;
    return std::move(*this);
  }
  // Kept, but the requests always use the limits of 2 s to connect and 5 s to read.
  Builder http_connector_settings(HttpConnectorSettings settings) && {
    http_connector_settings_ = std::move(settings);
    return std::move(*this);
  }
  const std::optional<HttpConnectorSettings>& stored_http_connector_settings() const { return http_connector_settings_; }
  // The limit of an attempt as a whole, 7 s unless set: a test of the connect or the read limit
  // sets a longer one, so that only the limit it is about can end the attempt.
  Builder operation_attempt_timeout(std::chrono::nanoseconds limit) && {
    operation_attempt_timeout_ = limit;
    return std::move(*this);
  }

  // `provider_name` is a static text (the provider name of the credentials and the service of
  // the metrics); `endpoint` is scheme, authority and "/"; `path` is the path and query,
  // starting with "/". Never fails and sends nothing.
  HttpCredentialProvider build(std::string_view provider_name, std::string endpoint, std::string path) &&;

 private:
  std::optional<ProviderConfig> provider_config_;
  std::optional<HttpConnectorSettings> http_connector_settings_;
  std::optional<std::chrono::nanoseconds> operation_attempt_timeout_;
};

inline Builder HttpCredentialProvider::builder() { return Builder(); }

}  // namespace nxr_config::http_credential_provider
