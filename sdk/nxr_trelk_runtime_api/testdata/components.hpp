#pragma once
// The smallest components a RuntimeComponents can be built from, for the tests of the
// components and of what is built on them. Each prints its name as its debug text.

#include <cstdlib>
#include <string>
#include <vector>

#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_types/endpoint.hpp"

namespace nxr_trelk_runtime_api::testdata {

using namespace nxr_trelk_runtime_api::client;
using runtime_components::RuntimeComponents;
using runtime_components::RuntimeComponentsBuilder;
using runtime_components::ValidationResult;
using nxr_trelk_types::config_bag::ConfigBag;

// Minimal components, each named by its debug text.
struct Resolver final : auth::ResolveAuthSchemeOptions {
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Resolver"); }
  std::expected<std::vector<auth::AuthSchemeId>, base::BoxError> resolve_auth_scheme_options(
      const auth::AuthSchemeOptionResolverParams&) const override {
    return std::vector<auth::AuthSchemeId>{"noAuth"};
  }
};
struct Endpoints final : endpoint::ResolveEndpoint {
  std::string name = "Endpoints";
  void fmt_debug(base::DebugFormatter& f) const override { f.write(name); }
  endpoint::EndpointFuture resolve_endpoint(const endpoint::EndpointResolverParams&) const override {
    return std::expected<nxr_trelk_types::endpoint::Endpoint, base::BoxError>(std::unexpected(base::BoxError::msg("none")));
  }
};
struct Signer final : auth::Sign {
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Signer"); }
  std::expected<void, base::BoxError> sign_http_request(nxr_trelk_runtime_api::http::Request&, const identity::Identity&,
                                                        auth::AuthSchemeEndpointConfig, const RuntimeComponents&,
                                                        const ConfigBag&) const override {
    return {};
  }
};
struct Scheme final : auth::AuthScheme {
  std::string id;
  std::string tag;
  Scheme(std::string i, std::string t) : id(std::move(i)), tag(std::move(t)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write(tag); }
  auth::AuthSchemeId scheme_id() const override { return auth::AuthSchemeId(id); }
  std::optional<identity::SharedIdentityResolver> identity_resolver(const auth::GetIdentityResolver& r) const override {
    return r.identity_resolver(scheme_id());
  }
  const auth::Sign& signer() const override { return signer_; }
  Signer signer_;
};
struct Cache final : identity::ResolveCachedIdentity {
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Cache"); }
  identity::IdentityFuture resolve_cached_identity(identity::SharedIdentityResolver r, const RuntimeComponents& c,
                                                   const ConfigBag& bag) const override {
    return r.resolve_identity(c, bag);
  }
};
struct Fixed final : identity::ResolveIdentity {
  std::string tag = "Fixed";
  void fmt_debug(base::DebugFormatter& f) const override { f.write(tag); }
  identity::IdentityFuture resolve_identity(const RuntimeComponents&, const ConfigBag&) const override {
    return std::expected<identity::Identity, base::BoxError>(identity::Identity(std::string("id"), std::nullopt));
  }
};
struct Strategy final : retries::RetryStrategy {
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Strategy"); }
  std::expected<retries::ShouldAttempt, base::BoxError> should_attempt_initial_request(const RuntimeComponents&,
                                                                                      const ConfigBag&) const override {
    return retries::ShouldAttempt::yes();
  }
  std::expected<retries::ShouldAttempt, base::BoxError> should_attempt_retry(const interceptors::context::InterceptorContext&,
                                                                            const RuntimeComponents&,
                                                                            const ConfigBag&) const override {
    return retries::ShouldAttempt::no();
  }
};
struct Classifier final : retries::classifiers::ClassifyRetry {
  std::string tag;
  retries::classifiers::RetryClassifierPriority p;
  Classifier(std::string t, std::int8_t v) : tag(std::move(t)), p(retries::classifiers::RetryClassifierPriority::custom(v)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write(tag); }
  retries::classifiers::RetryAction classify_retry(const interceptors::context::InterceptorContext&) const override {
    return {};
  }
  std::string_view name() const override { return tag; }
  retries::classifiers::RetryClassifierPriority priority() const override { return p; }
};
struct Named final : interceptors::Intercept {
  std::string tag;
  explicit Named(std::string t) : tag(std::move(t)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write(tag); }
  std::string_view name() const override { return tag; }
};
struct CountingHttpClient final : client::http::HttpClient {
  int* asked;
  explicit CountingHttpClient(int* a) : asked(a) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("HttpClient"); }
  client::http::SharedHttpConnector http_connector(const client::http::HttpConnectorSettings&, const RuntimeComponents&) const override {
    std::abort();
  }
  ValidationResult validate_base_client_config(const RuntimeComponentsBuilder&, const ConfigBag&) const override {
    ++*asked;
    return {};
  }
  ValidationResult validate_final_config(const RuntimeComponents&, const ConfigBag&) const override {
    ++*asked;
    return {};
  }
};

inline RuntimeComponentsBuilder complete(std::string_view name) {
  return RuntimeComponentsBuilder(name)
      .with_auth_scheme_option_resolver(Resolver{})
      .with_endpoint_resolver(Endpoints{})
      .with_auth_scheme(Scheme("noAuth", "NoAuthScheme"))
      .with_identity_cache(Cache{})
      .with_identity_resolver("noAuth", Fixed{})
      .with_retry_strategy(Strategy{});
}

}  // namespace nxr_trelk_runtime_api::testdata
