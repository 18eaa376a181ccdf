#pragma once
// Operations built by hand from plain functions, for the small endpoints that have no generated
// client (the metadata service, container credential endpoints). They run through the same
// orchestrator, with the default plugins.
//
//   auto op = Operation<>::builder()
//                 .service_name("metadata")
//                 .operation_name("get_token")
//                 .endpoint_url("http://169.254.169.254")
//                 .no_auth()
//                 .no_retry()
//                 .serializer<std::string>([](std::string path) { return make_request(path); })
//                 .deserializer<Token, TokenError>([](const Response& r) { return parse(r); })
//                 .build();
//   auto token = co_await op.invoke(std::string("/latest/api/token"));
//
// An operation is immutable once built and may be invoked any number of times, concurrently.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_async.hpp"
#include "base/panic.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_runtime/client/auth/no_auth.hpp"
#include "nxr_trelk_runtime/client/defaults.hpp"
#include "nxr_trelk_runtime/client/http/connection_poisoning.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_runtime/client/orchestrator.hpp"
#include "nxr_trelk_runtime/client/orchestrator/endpoints.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime/client/retries/strategy/never.hpp"
#include "nxr_trelk_runtime/client/retries/strategy/standard.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_runtime_api/client/ser_de.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_trelk_types/timeout.hpp"

namespace nxr_trelk_runtime::client::orchestrator::operation {

using nxr_trelk_runtime_api::client::interceptors::context::Error;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::Output;
using nxr_trelk_runtime_api::client::interceptors::context::OutputOrError;
using nxr_trelk_runtime_api::client::interceptors::context::Request;
using nxr_trelk_runtime_api::client::interceptors::context::Response;
using nxr_trelk_runtime_api::client::orchestrator::OrchestratorError;
using nxr_trelk_runtime_api::client::result::SdkError;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins;
using nxr_trelk_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
using nxr_trelk_types::config_bag::Layer;

// The parameters of an operation that has none (endpoint, auth option resolution).
struct EmptyParams {
  void fmt_debug(base::DebugFormatter& f) const { f.write("()"); }
};

// The input, output and error types of a builder before they are given.
struct Unset {
  std::string message() const { return "unset"; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("()"); }
};

template <class I>
class FnSerializer final : public nxr_trelk_runtime_api::client::ser_de::SerializeRequest {
 public:
  using Fn = std::function<std::expected<Request, base::BoxError>(I)>;
  explicit FnSerializer(Fn f) : f_(std::move(f)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("FnSerializer"); }
  std::expected<Request, base::BoxError> serialize_input(Input input, nxr_trelk_types::config_bag::ConfigBag&) const override {
    auto typed = std::move(input).template downcast<I>();
    if (!typed) base::panic("correct type");
    return f_(std::move(*typed));
  }

 private:
  Fn f_;
};

template <class O, class E>
class FnDeserializer final : public nxr_trelk_runtime_api::client::ser_de::DeserializeResponse {
 public:
  using Fn = std::function<std::expected<O, OrchestratorError<E>>(const Response&)>;
  explicit FnDeserializer(Fn f) : f_(std::move(f)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("FnDeserializer"); }
  OutputOrError deserialize_nonstreaming(const Response& response) const override {
    auto result = f_(response);
    if (result) return Output::erase(std::move(*result));
    return std::unexpected(std::move(result).error().map_operation_error([](E e) { return Error::erase(std::move(e)); }));
  }

 private:
  Fn f_;
};

template <class I = Unset, class O = Unset, class E = Unset>
class OperationBuilder;

template <class I = Unset, class O = Unset, class E = Unset>
class Operation {
 public:
  using Result = std::expected<O, SdkError<E, Response>>;

  static OperationBuilder<> builder();

  const std::string& service_name() const { return service_name_; }
  const std::string& operation_name() const { return operation_name_; }
  const RuntimePlugins& runtime_plugins() const { return runtime_plugins_; }

  // The call, inside the DEBUG span "invoke" (rpc.service, rpc.method). The operation must
  // outlive the awaited call.
  base::awaitable<Result> invoke(I input) const {
    auto running = orchestrator::invoke(service_name_, operation_name_, Input::erase(std::move(input)), runtime_plugins_);
    constexpr std::string_view log_target = "nxr_trelk_runtime::client::orchestrator::operation";
    if (base::log::enabled(log_target, base::log::Level::Debug)) {
      running = base::log::instrument(
          base::log::Span(log_target, base::log::Level::Debug, "invoke",
                          {{"rpc.service", service_name_}, {"rpc.method", operation_name_}}),
          std::move(running));
    }
    CallResult outcome = co_await std::move(running);
    if (outcome) {
      auto output = std::move(*outcome).template downcast<O>();
      if (!output) base::panic("correct type");
      co_return std::move(*output);
    }
    co_return std::unexpected(std::move(outcome).error().map_service_error([](Error e) {
      auto typed = std::move(e).template downcast<E>();
      if (!typed) base::panic("correct type");
      return std::move(*typed);
    }));
  }

  // Operation { service_name: "..", operation_name: "..", runtime_plugins: .. }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("Operation")
        .field("service_name", service_name_)
        .field("operation_name", operation_name_)
        .field("runtime_plugins", runtime_plugins_)
        .finish();
  }

 private:
  template <class, class, class>
  friend class OperationBuilder;
  Operation(std::string service, std::string operation, RuntimePlugins plugins)
      : service_name_(std::move(service)), operation_name_(std::move(operation)), runtime_plugins_(std::move(plugins)) {}

  std::string service_name_;
  std::string operation_name_;
  RuntimePlugins runtime_plugins_;
};

template <class I, class O, class E>
class OperationBuilder {
 public:
  OperationBuilder() : config_("operation"), components_("operation") {}

  OperationBuilder service_name(std::string name) && {
    service_name_ = std::move(name);
    return std::move(*this);
  }
  OperationBuilder operation_name(std::string name) && {
    operation_name_ = std::move(name);
    return std::move(*this);
  }
  OperationBuilder http_client(nxr_trelk_runtime_api::client::http::SharedHttpClient client) && {
    components_.set_http_client(std::optional(std::move(client)));
    return std::move(*this);
  }
  // Every call goes to `url`. An empty URL fails each call with the endpoint builder's error.
  OperationBuilder endpoint_url(std::string url) && {
    config_.store_put(nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams(EmptyParams{}));
    components_.set_endpoint_resolver(endpoints::StaticUriEndpointResolver::uri(std::move(url)));
    return std::move(*this);
  }
  OperationBuilder no_retry() && {
    components_.set_retry_strategy(retries::strategy::never::NeverRetryStrategy());
    return std::move(*this);
  }
  OperationBuilder standard_retry(const nxr_trelk_types::retry::RetryConfig& config) && {
    config_.store_put(config);
    components_.set_retry_strategy(std::optional(nxr_trelk_runtime_api::client::retries::SharedRetryStrategy(
        std::make_shared<const retries::strategy::standard::StandardRetryStrategy>())));
    return std::move(*this);
  }
  template <class C>
  OperationBuilder retry_classifier(C classifier) && {
    components_.push_retry_classifier(std::move(classifier));
    return std::move(*this);
  }
  // A response body read into memory may hold at most `max_bytes`: a longer one fails the
  // attempt at once (ResponseBodyTooLarge) and is not retried.
  OperationBuilder response_body_limit(std::uint64_t max_bytes) && {
    config_.store_put(nxr_trelk_runtime_api::client::orchestrator::ResponseBodyLimit(max_bytes));
    components_.push_retry_classifier(retries::classifiers::ResponseBodyLimitClassifier());
    return std::move(*this);
  }
  OperationBuilder timeout_config(nxr_trelk_types::timeout::TimeoutConfig config) && {
    config_.store_put(std::move(config));
    return std::move(*this);
  }
  OperationBuilder sleep_impl(std::optional<nxr_trelk_async::rt::sleep::SharedAsyncSleep> sleep) && {
    components_.set_sleep_impl(std::move(sleep));
    return std::move(*this);
  }
  template <class T>
  OperationBuilder interceptor(T interceptor) && {
    components_.push_interceptor(std::move(interceptor));
    return std::move(*this);
  }
  OperationBuilder with_connection_poisoning() && {
    return std::move(*this).interceptor(
        nxr_trelk_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor());
  }
  template <class P>
  OperationBuilder runtime_plugin(P plugin) && {
    runtime_plugins_.push_back(nxr_trelk_runtime_api::shared::maybe_shared<SharedRuntimePlugin>(std::move(plugin)));
    return std::move(*this);
  }
  OperationBuilder no_auth() && {
    using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
    config_.store_put(nxr_trelk_runtime_api::client::auth::AuthSchemeOptionResolverParams(EmptyParams{}));
    components_.set_auth_scheme_option_resolver(
        nxr_trelk_runtime_api::client::auth::StaticAuthSchemeOptionResolver({auth::no_auth::NO_AUTH_SCHEME_ID()}));
    components_.push_auth_scheme(nxr_trelk_runtime_api::client::auth::SharedAuthScheme(auth::no_auth::NoAuthScheme()));
    components_.set_identity_cache(std::optional(identity::cache::IdentityCache::no_cache()));
    components_.set_identity_resolver(auth::no_auth::NO_AUTH_SCHEME_ID(), auth::no_auth::NoAuthIdentityResolver());
    return std::move(*this);
  }
  template <class I2>
  OperationBuilder<I2, O, E> serializer(typename FnSerializer<I2>::Fn f) && {
    config_.store_put(nxr_trelk_runtime_api::client::ser_de::SharedRequestSerializer(FnSerializer<I2>(std::move(f))));
    return std::move(*this).template retype<I2, O, E>();
  }
  template <class O2, class E2>
  OperationBuilder<I, O2, E2> deserializer(typename FnDeserializer<O2, E2>::Fn f) && {
    config_.store_put(
        nxr_trelk_runtime_api::client::ser_de::SharedResponseDeserializer(FnDeserializer<O2, E2>(std::move(f))));
    return std::move(*this).template retype<I, O2, E2>();
  }

  // The names are required ("service_name required", "operation_name required"). The plugins:
  // the defaults (retry partition named after the service), then this builder's layer and
  // components, then the plugins added here, each kept in its order.
  Operation<I, O, E> build() && {
    if (!service_name_) base::panic("service_name required");
    if (!operation_name_) base::panic("operation_name required");
    config_.store_put(nxr_trelk_runtime_api::client::orchestrator::Metadata(*operation_name_, *service_name_));
    RuntimePlugins plugins;
    for (auto& p : defaults::default_plugins(defaults::DefaultPluginParams().with_retry_partition_name(*service_name_))) {
      plugins = std::move(plugins).with_client_plugin(std::move(p));
    }
    plugins = std::move(plugins).with_client_plugin(nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin()
                                                        .with_config(std::move(config_).freeze())
                                                        .with_runtime_components(std::move(components_)));
    for (auto& p : runtime_plugins_) plugins = std::move(plugins).with_client_plugin(std::move(p));
    return Operation<I, O, E>(std::move(*service_name_), std::move(*operation_name_), std::move(plugins));
  }

 private:
  template <class, class, class>
  friend class OperationBuilder;

  template <class I2, class O2, class E2>
  OperationBuilder<I2, O2, E2> retype() && {
    OperationBuilder<I2, O2, E2> out;
    out.service_name_ = std::move(service_name_);
    out.operation_name_ = std::move(operation_name_);
    out.config_ = std::move(config_);
    out.components_ = std::move(components_);
    out.runtime_plugins_ = std::move(runtime_plugins_);
    return out;
  }

  std::optional<std::string> service_name_;
  std::optional<std::string> operation_name_;
  Layer config_;
  RuntimeComponentsBuilder components_;
  std::vector<SharedRuntimePlugin> runtime_plugins_;
};

template <class I, class O, class E>
OperationBuilder<> Operation<I, O, E>::builder() {
  return OperationBuilder<>();
}

}  // namespace nxr_trelk_runtime::client::orchestrator::operation
