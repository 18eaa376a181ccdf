#pragma once
// The operation pipeline of the JSON 1.0 clients (the completion service's two clients): the
// operation object (a runtime plugin with its layer and components), the request serializer
// (POST "/" with "application/x-orv-json-1.0" and "x-orv-target"), the response deserializer
// (2xx through the operation's reader, anything else through its error reader), the
// endpoint-parameters interceptor, the plugins of one call and the call itself.
//
// What sets one operation apart is its description `Op`:
//
//   struct ListThingsOp {
//     using Input = ListThingsInput;  using InputBuilder = ListThingsInputBuilder;
//     using Output = ListThingsOutput;  using Error = ListThingsError;
//     static constexpr OperationNames names{...};
//     static SerializedBody ser_input(const Input&);          // the JSON body, or why it cannot be written
//     static std::expected<Output, Error> de_response(std::uint16_t, const Headers&, std::string_view);
//     static Error de_error(std::uint16_t, const Headers&, std::string_view);
//   };
//   auto out = co_await call<ListThingsOp>(client_handle, std::move(input), std::nullopt);
//
// An operation of another JSON protocol (a path of its own, another content type) names its own
// pieces instead of ser_input, de_response and de_error: `using Serializer = …; using
// Deserializer = …;`, and `using EndpointParams = …;` for a parameter record of its own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "nxr_runtime/auth.hpp"
#include "nxr_runtime/client_plugins.hpp"
#include "nxr_runtime/generated_client.hpp"
#include "nxr_runtime/retries/classifiers.hpp"
#include "nxr_trelk_runtime/client/orchestrator.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime/client/stalled_stream_protection.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/client/ser_de.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_trelk_types/error/operation.hpp"
#include "nxr_types/request_id.hpp"

namespace nxr_runtime::json_operation {

using nxr_trelk_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef;
using nxr_trelk_runtime_api::client::interceptors::HookResult;
using nxr_trelk_runtime_api::client::interceptors::context::Error;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::Output;
using nxr_trelk_runtime_api::client::interceptors::context::OutputOrError;
using nxr_trelk_runtime_api::client::orchestrator::OrchestratorError;
using nxr_trelk_runtime_api::client::result::SdkError;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugin;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::FrozenLayer;
using HttpRequest = nxr_trelk_runtime_api::http::Request;
using HttpResponse = nxr_trelk_runtime_api::http::Response;
using nxr_trelk_runtime_api::http::Headers;

inline constexpr std::string_view JSON_1_0_CONTENT_TYPE = "application/x-orv-json-1.0";

// A request body, or the serialization error that keeps the request from being made (it fails
// the call as a construction failure, before anything is sent).
using SerializedBody = std::expected<nxr_trelk_types::body::SdkBody, nxr_trelk_types::error::operation::SerializationError>;

// The fixed names and choices of one operation.
struct OperationNames {
  std::string_view operation;          // layer, components and operation name
  std::string_view service;            // the service name in Metadata and for the orchestrator
  std::string_view target;             // the "x-orv-target" value
  std::string_view auth_option;        // the single default auth scheme option
  std::string_view log_target;         // the module the response's debug event is logged under
  std::string_view serializer;         // debug forms and names of the pieces
  std::string_view deserializer;
  std::string_view endpoint_interceptor;
  std::string_view input_type;         // "failed to downcast to <input_type>"
  bool signed_operation = false;       // stores the NXR4 operation signing configuration
};

// The endpoint parameters of both completion-service clients: empty.
struct Params {
  void fmt_debug(::base::DebugFormatter& f) const { f.write("Params"); }
};

template <class Op>
class RequestSerializer final : public nxr_trelk_runtime_api::client::ser_de::SerializeRequest {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(Op::names.serializer); }
  std::expected<HttpRequest, ::base::BoxError> serialize_input(Input input, ConfigBag& bag) const override {
    const auto* typed = input.template downcast_ref<typename Op::Input>();
    if (typed == nullptr) ::base::panic("correct type");
    const auto settings = client_plugins::HeaderSerializationSettings::from_bag(bag);
    SerializedBody body = Op::ser_input(*typed);
    if (!body) return std::unexpected(::base::BoxError(std::move(body).error()));
    HttpRequest request{std::move(*body)};
    request.set_method(nxr_trelk_runtime_api::http::Method::POST);
    if (!request.set_uri(std::string_view("/"))) ::base::panic("valid request");
    settings.set_default_header(request, "content-type", JSON_1_0_CONTENT_TYPE);
    settings.set_default_header(request, "x-orv-target", Op::names.target);
    if (auto length = request.body().content_length()) {
      settings.set_default_header(request, "content-length", std::to_string(*length));
    }
    return request;
  }
};

namespace detail {
// The debug event of a response, under the operation's module: the request id when it has one.
void log_response(std::string_view target, const HttpResponse& response);
}  // namespace detail

template <class Op>
class ResponseDeserializer final : public nxr_trelk_runtime_api::client::ser_de::DeserializeResponse {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(Op::names.deserializer); }
  OutputOrError deserialize_nonstreaming(const HttpResponse& response) const override {
    std::optional<std::string_view> body = response.body().bytes();
    if (!body) ::base::panic("body loaded");
    detail::log_response(Op::names.log_target, response);
    const std::uint16_t status = response.status().as_u16();
    if (status >= 200 && status <= 299) {
      auto output = Op::de_response(status, response.headers(), *body);
      if (output) return Output::erase(std::move(*output));
      return std::unexpected(OrchestratorError<Error>::operation(Error::erase(std::move(output.error()))));
    }
    return std::unexpected(
        OrchestratorError<Error>::operation(Error::erase(Op::de_error(status, response.headers(), *body))));
  }
};

// Stores the (empty) endpoint parameters once the input is known to be the operation's own.
template <class Op>
class EndpointParamsInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(Op::names.endpoint_interceptor); }
  std::string_view name() const override { return Op::names.endpoint_interceptor; }
  HookResult read_before_execution(BeforeSerializationInterceptorContextRef context, ConfigBag& bag) const override {
    if (context.input().template downcast_ref<typename Op::Input>() == nullptr) {
      return std::unexpected(::base::BoxError::msg("failed to downcast to " + std::string(Op::names.input_type)));
    }
    if constexpr (requires { typename Op::EndpointParams; }) {
      bag.interceptor_state().store_put(
          nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams(typename Op::EndpointParams{}));
    } else {
      bag.interceptor_state().store_put(nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams(Params{}));
    }
    return {};
  }
};

// The operation object: its layer (serializer, deserializer, auth option parameters, metadata
// and, when signed, the operation signing configuration) and its components (stalled-stream
// protection, endpoint parameters, the transient, modelled and error-code classifiers). Order
// Overrides; a new layer and builder at every call.
template <class Op>
class OperationPlugin final : public RuntimePlugin {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(Op::names.operation); }
  std::optional<FrozenLayer> config() const override {
    namespace api = nxr_trelk_runtime_api::client;
    nxr_trelk_types::config_bag::Layer layer{nxr_trelk_types::config_bag::LayerName::from_static(Op::names.operation)};
    if constexpr (requires { typename Op::Serializer; }) {
      layer.store_put(api::ser_de::SharedRequestSerializer(typename Op::Serializer()));
    } else {
      layer.store_put(api::ser_de::SharedRequestSerializer(RequestSerializer<Op>()));
    }
    if constexpr (requires { typename Op::Deserializer; }) {
      layer.store_put(api::ser_de::SharedResponseDeserializer(typename Op::Deserializer()));
    } else {
      layer.store_put(api::ser_de::SharedResponseDeserializer(ResponseDeserializer<Op>()));
    }
    layer.store_put(api::auth::AuthSchemeOptionResolverParams(api::auth::StaticAuthSchemeOptionResolverParams{}));
    layer.store_put(api::orchestrator::Metadata(std::string(Op::names.operation), std::string(Op::names.service)));
    if constexpr (Op::names.signed_operation) layer.store_put(nxr_runtime::auth::Nxr4OperationSigningConfig{});
    return std::move(layer).freeze();
  }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    using E = typename Op::Error;
    RuntimeComponentsBuilder components{Op::names.operation};
    components.push_interceptor(nxr_trelk_runtime::client::stalled_stream_protection::StalledStreamProtectionInterceptor());
    components.push_interceptor(EndpointParamsInterceptor<Op>());
    components.push_retry_classifier(nxr_trelk_runtime::client::retries::classifiers::TransientErrorClassifier<E>());
    components.push_retry_classifier(nxr_trelk_runtime::client::retries::classifiers::ModeledAsRetryableClassifier<E>());
    components.push_retry_classifier(retries::classifiers::NxrErrorCodeClassifier<E>());
    return components;
  }
};

// The plugins of one call: the client's, the operation object, the default auth option and,
// with a configuration override, the override's plugins and its override plugin. `extra`
// plugins (an operation's own, such as an idempotency-token plugin) come right after the
// operation object.
template <class Op, const generated_client::ServiceTraits& Traits>
RuntimePlugins operation_runtime_plugins(const RuntimePlugins& client_plugins, const generated_client::BasicConfig<Traits>& conf,
                                         std::optional<generated_client::BuilderParts> config_override,
                                         std::vector<generated_client::SharedRuntimePlugin> extra = {}) {
  RuntimePlugins plugins = client_plugins;
  plugins = std::move(plugins).with_operation_plugin(OperationPlugin<Op>());
  for (auto& plugin : extra) plugins = std::move(plugins).with_operation_plugin(std::move(plugin));
  plugins = std::move(plugins).with_client_plugin(
      client_plugins::DefaultAuthOptionsPlugin(
          {nxr_trelk_runtime_api::client::auth::AuthSchemeId(std::string(Op::names.auth_option))}));
  if (config_override) {
    for (auto& plugin : config_override->runtime_plugins) plugins = std::move(plugins).with_operation_plugin(plugin);
    plugins = std::move(plugins).with_operation_plugin(generated_client::ConfigOverrideRuntimePlugin(
        Traits, std::move(*config_override), conf.config(), conf.runtime_components()));
  }
  return plugins;
}

template <class Op>
using OperationResult = std::expected<typename Op::Output, SdkError<typename Op::Error, HttpResponse>>;

// Runs the operation once through the orchestrator with `plugins` (which must outlive the call)
// and gives back the typed output or error.
template <class Op>
base::awaitable<OperationResult<Op>> orchestrate(typename Op::Input input, const RuntimePlugins& plugins) {
  auto running = nxr_trelk_runtime::client::orchestrator::invoke(Op::names.service, Op::names.operation,
                                                                 Input::erase(std::move(input)), plugins);
  auto outcome = co_await std::move(running);
  if (outcome) {
    auto output = std::move(*outcome).template downcast<typename Op::Output>();
    if (!output) ::base::panic("correct output type");
    co_return std::move(*output);
  }
  co_return std::unexpected(std::move(outcome).error().map_service_error([](Error e) {
    auto typed = std::move(e).template downcast<typename Op::Error>();
    if (!typed) ::base::panic("correct error type");
    return std::move(*typed);
  }));
}

// One call of the operation on a client, with an optional configuration override.
template <class Op, const generated_client::ServiceTraits& Traits>
base::awaitable<OperationResult<Op>> call(std::shared_ptr<const typename generated_client::BasicClient<Traits>::Handle> handle,
                                          typename Op::Input input,
                                          std::optional<generated_client::BuilderParts> config_override = std::nullopt,
                                          std::vector<generated_client::SharedRuntimePlugin> extra = {}) {
  const RuntimePlugins plugins =
      operation_runtime_plugins<Op>(handle->runtime_plugins, handle->conf, std::move(config_override), std::move(extra));
  auto running = orchestrate<Op>(std::move(input), plugins);
  co_return co_await std::move(running);
}

}  // namespace nxr_runtime::json_operation
