#pragma once
// The operation side of the rule-tree clients (token service, portal): the per-operation
// runtime plugin, the interceptor that fills the endpoint parameters from the configuration, the
// auth-option resolver with its per-operation overrides, and `send`, which runs one operation
// through the orchestrator with the client's plugins and returns its typed output or error.
//
// An operation is described by a record of types and names:
//
//   struct AssumeRoleOperation {
//     using Input = AssumeRoleInput; using Output = AssumeRoleOutput; using Error = AssumeRoleError;
//     using AuthParams = config::auth::Params;
//     using EndpointParamsBuilder = config::endpoint::ParamsBuilder;
//     static constexpr std::string_view NAME = "AssumeRole", SERVICE = "Gavrel",
//         INPUT_NAME = "AssumeRoleInput", ENDPOINT_INTERCEPTOR = "AssumeRoleEndpointParamsInterceptor";
//     static constexpr bool SIGNED = true;
//     static constexpr std::string_view SERIALIZER = "AssumeRoleRequestSerializer",
//         DESERIALIZER = "AssumeRoleResponseDeserializer", SPAN = "Gavrel.AssumeRole",
//         LOG_TARGET = "nxr_sdk_gavrel::operation::assume_role";
//     static std::expected<Request, base::BoxError> serialize(Input, const ConfigBag&);
//     static std::expected<Output, Error> deserialize(const Response&);   // body loaded
//   };
//   auto out = co_await send<AssumeRoleOperation, SERVICE_TRAITS>(client.handle(), input, override);

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/log_async.hpp"
#include "base/panic.hpp"
#include "base/random.hpp"
#include "nxr_runtime/auth.hpp"
#include "nxr_runtime/generated_client.hpp"
#include "nxr_runtime/retries/classifiers.hpp"
#include "nxr_trelk_runtime/client/orchestrator.hpp"
#include "nxr_trelk_runtime/client/orchestrator/operation.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime/client/stalled_stream_protection.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"
#include "nxr_trelk_runtime_api/client/ser_de.hpp"
#include "nxr_types/endpoint_config.hpp"
#include "nxr_types/region.hpp"

namespace nxr_runtime::generated_operation {

using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
using nxr_trelk_runtime_api::client::auth::AuthSchemeOption;
using nxr_trelk_runtime_api::client::auth::AuthSchemeOptionResolverParams;
using nxr_trelk_runtime_api::client::auth::AuthSchemeOptionsFuture;
using nxr_trelk_runtime_api::client::interceptors::context::Response;
using nxr_trelk_runtime_api::client::result::SdkError;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugin;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::FrozenLayer;

// The auth-option parameters of one client: the operation's name. `Tag` makes each client's
// record its own type, so parameters of another client are never taken for its own.
template <class Tag>
struct AuthParams {
  std::string operation_name;
  // Params { operation_name: "AssumeRole" }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("Params").field("operation_name", operation_name).finish(); }
};

// The client's scheme options: the service default, unless the operation has an override.
// Nothing else is consulted.
template <class Tag>
class DefaultAuthSchemeResolver {
 public:
  DefaultAuthSchemeResolver(std::vector<AuthSchemeOption> service_defaults,
                            std::map<std::string, std::vector<AuthSchemeOption>, std::less<>> operation_overrides)
      : service_defaults_(std::move(service_defaults)), operation_overrides_(std::move(operation_overrides)) {}

  std::vector<AuthSchemeOption> resolve_auth_scheme(const AuthParams<Tag>& params) const {
    if (auto it = operation_overrides_.find(params.operation_name); it != operation_overrides_.end()) return it->second;
    return service_defaults_;
  }
  // DefaultAuthSchemeResolver { service_defaults: [..], operation_overrides: {..} }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("DefaultAuthSchemeResolver")
        .field("service_defaults", service_defaults_)
        .field("operation_overrides", operation_overrides_)
        .finish();
  }

 private:
  std::vector<AuthSchemeOption> service_defaults_;
  std::map<std::string, std::vector<AuthSchemeOption>, std::less<>> operation_overrides_;
};

// The resolver of "nxr4" by default and "noAuth" for the listed operations.
template <class Tag>
DefaultAuthSchemeResolver<Tag> nxr4_resolver_with_no_auth_for(std::initializer_list<std::string_view> no_auth_operations) {
  std::map<std::string, std::vector<AuthSchemeOption>, std::less<>> overrides;
  for (std::string_view name : no_auth_operations) overrides.emplace(std::string(name), std::vector{AuthSchemeOption("noAuth")});
  return DefaultAuthSchemeResolver<Tag>({AuthSchemeOption("nxr4")}, std::move(overrides));
}

// The runtime's option resolver over the client's: takes the client's parameters out of the
// erased ones. The older, first form of the interface is not supported.
template <class Tag>
class AuthDowncastParams final : public nxr_trelk_runtime_api::client::auth::ResolveAuthSchemeOptions {
 public:
  explicit AuthDowncastParams(DefaultAuthSchemeResolver<Tag> inner) : inner_(std::move(inner)) {}
  // DowncastParams(DefaultAuthSchemeResolver { .. })
  void fmt_debug(::base::DebugFormatter& f) const override {
    f.write("DowncastParams(");
    inner_.fmt_debug(f);
    f.write(")");
  }
  AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(const AuthSchemeOptionResolverParams& params, const ConfigBag&,
                                                         const RuntimeComponents&) const override {
    using Result = std::expected<std::vector<AuthSchemeOption>, ::base::BoxError>;
    const AuthParams<Tag>* typed = params.get<AuthParams<Tag>>();
    if (typed == nullptr) return Result(std::unexpect, ::base::BoxError::msg("params of expected type was not present"));
    return Result(inner_.resolve_auth_scheme(*typed));
  }
  const DefaultAuthSchemeResolver<Tag>& inner() const { return inner_; }

 private:
  DefaultAuthSchemeResolver<Tag> inner_;
};

// The endpoint parameters of every request from the configuration, never from the input:
// region, dual stack, FIPS and the endpoint URL when set (an explicit unset counts as none).
template <class Op>
class EndpointParamsInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  using HookResult = nxr_trelk_runtime_api::client::interceptors::HookResult;
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(Op::ENDPOINT_INTERCEPTOR); }
  std::string_view name() const override { return Op::ENDPOINT_INTERCEPTOR; }

  HookResult read_before_execution(nxr_trelk_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef context,
                                   ConfigBag& bag) const override {
    if (context.input().template downcast_ref<typename Op::Input>() == nullptr) {
      return std::unexpected(::base::BoxError::msg("failed to downcast to " + std::string(Op::INPUT_NAME)));
    }
    typename Op::EndpointParamsBuilder builder;
    if (const auto* region = bag.load<nxr_types::region::Region>()) builder.set_region(std::string(region->as_ref()));
    if (const auto* v = bag.load<nxr_types::endpoint_config::UseDualStack>()) builder.set_use_dual_stack(v->value);
    if (const auto* v = bag.load<nxr_types::endpoint_config::UseFips>()) builder.set_use_fips(v->value);
    if (const auto* v = bag.load<nxr_types::endpoint_config::EndpointUrl>()) builder.set_endpoint(v->url);
    auto params = builder.build();
    if (!params) {
      return std::unexpected(
          ::base::BoxError(::base::Error("endpoint params could not be built").with_source(::base::Error::from(params.error()))));
    }
    bag.interceptor_state().store_put(nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams(std::move(*params)));
    return {};
  }
};

// "Throttling", "ThrottlingException", … and "RequestTimeout", "RequestTimeoutException": the
// codes the operations' error-code classifier retries.
inline const std::vector<std::string>& throttling_codes() { return retries::classifiers::throttling_errors(); }
inline const std::vector<std::string>& transient_codes() { return retries::classifiers::transient_errors(); }

// The operation's request serializer over its own input type.
template <class Op>
class OperationSerializer final : public nxr_trelk_runtime_api::client::ser_de::SerializeRequest {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(Op::SERIALIZER); }
  std::expected<nxr_trelk_runtime_api::client::interceptors::context::Request, ::base::BoxError> serialize_input(
      nxr_trelk_runtime_api::client::interceptors::context::Input input, ConfigBag& bag) const override {
    auto typed = std::move(input).template downcast<typename Op::Input>();
    if (!typed) ::base::panic("correct type");
    return Op::serialize(std::move(*typed), bag);
  }
};

// The operation's response deserializer: the body read in full, the output or the operation's
// error.
template <class Op>
class OperationDeserializer final : public nxr_trelk_runtime_api::client::ser_de::DeserializeResponse {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(Op::DESERIALIZER); }
  nxr_trelk_runtime_api::client::interceptors::context::OutputOrError deserialize_nonstreaming(
      const Response& response) const override {
    using nxr_trelk_runtime_api::client::interceptors::context::Error;
    using nxr_trelk_runtime_api::client::interceptors::context::Output;
    if (!response.body().bytes()) ::base::panic("body loaded");
    auto result = Op::deserialize(response);
    if (result) return Output::erase(std::move(*result));
    return std::unexpected(nxr_trelk_runtime_api::client::orchestrator::OrchestratorError<Error>::operation(
        Error::erase(std::move(result).error())));
  }
};

// The runtime plugin of one operation: a fresh layer and component set on every call.
template <class Op>
class OperationRuntimePlugin final : public RuntimePlugin {
 public:
  // AssumeRole
  void fmt_debug(::base::DebugFormatter& f) const override { f.write(Op::NAME); }

  std::optional<FrozenLayer> config() const override {
    nxr_trelk_types::config_bag::Layer layer(nxr_trelk_types::config_bag::LayerName::from_static(Op::NAME));
    layer.store_put(nxr_trelk_runtime_api::client::ser_de::SharedRequestSerializer(
        std::make_shared<const OperationSerializer<Op>>()));
    layer.store_put(nxr_trelk_runtime_api::client::ser_de::SharedResponseDeserializer(
        std::make_shared<const OperationDeserializer<Op>>()));
    layer.store_put(AuthSchemeOptionResolverParams(typename Op::AuthParams{std::string(Op::NAME)}));
    // The response body stays out of the trace log unless the operation says its answer holds
    // no secret (SENSITIVE_OUTPUT = false).
    if constexpr (requires { Op::SENSITIVE_OUTPUT; }) {
      if (Op::SENSITIVE_OUTPUT) layer.store_put(nxr_trelk_runtime_api::client::orchestrator::SensitiveOutput{});
    } else {
      layer.store_put(nxr_trelk_runtime_api::client::orchestrator::SensitiveOutput{});
    }
    // An operation whose request carries a secret keeps its body out of the trace log too.
    if constexpr (requires { Op::SENSITIVE_INPUT; }) {
      if (Op::SENSITIVE_INPUT) layer.store_put(nxr_trelk_runtime_api::client::orchestrator::SensitiveInput{});
    }
    layer.store_put(nxr_trelk_runtime_api::client::orchestrator::Metadata(std::string(Op::NAME), std::string(Op::SERVICE)));
    if constexpr (Op::SIGNED) layer.store_put(auth::Nxr4OperationSigningConfig{});
    return std::move(layer).freeze();
  }

  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override {
    RuntimeComponentsBuilder components(Op::NAME);
    components.push_interceptor(nxr_trelk_runtime::client::stalled_stream_protection::StalledStreamProtectionInterceptor());
    // A client whose endpoint parameters have an interceptor of their own names it
    // (`using EndpointInterceptor = …`).
    if constexpr (requires { typename Op::EndpointInterceptor; }) {
      components.push_interceptor(typename Op::EndpointInterceptor());
    } else {
      components.push_interceptor(EndpointParamsInterceptor<Op>());
    }
    components.push_retry_classifier(nxr_trelk_runtime::client::retries::classifiers::TransientErrorClassifier<typename Op::Error>());
    components.push_retry_classifier(
        nxr_trelk_runtime::client::retries::classifiers::ModeledAsRetryableClassifier<typename Op::Error>());
    components.push_retry_classifier(retries::classifiers::NxrErrorCodeClassifier<typename Op::Error>());
    return components;
  }
};

template <class Op>
using Result = std::expected<typename Op::Output, SdkError<typename Op::Error, Response>>;

// The plugins of one call of `Op`: the client's, the operation's, and an override's.
template <class Op, const generated_client::ServiceTraits& Traits, class OverrideBuilder>
RuntimePlugins operation_runtime_plugins(const RuntimePlugins& client_plugins, const generated_client::BasicConfig<Traits>& conf,
                                         std::optional<OverrideBuilder> config_override) {
  return generated_client::operation_runtime_plugins(Traits, client_plugins,
                                                     nxr_trelk_runtime_api::shared::maybe_shared<generated_client::SharedRuntimePlugin>(
                                                         OperationRuntimePlugin<Op>()),
                                                     conf.config(),
                                                     conf.runtime_components(), std::move(config_override));
}

// Runs one call of `Op` through the orchestrator; the handle is held for the whole call.
template <class Op, const generated_client::ServiceTraits& Traits, class OverrideBuilder>
::base::awaitable<Result<Op>> send(std::shared_ptr<const typename generated_client::BasicClient<Traits>::Handle> handle,
                                   typename Op::Input input, std::optional<OverrideBuilder> config_override) {
  using nxr_trelk_runtime_api::client::interceptors::context::Error;
  const RuntimePlugins plugins =
      operation_runtime_plugins<Op, Traits>(handle->runtime_plugins, handle->conf, std::move(config_override));
  auto running = nxr_trelk_runtime::client::orchestrator::invoke(
      Op::SERVICE, Op::NAME, nxr_trelk_runtime_api::client::interceptors::context::Input::erase(std::move(input)), plugins);
  if (::base::log::enabled(Op::LOG_TARGET, ::base::log::Level::Debug)) {
    // A fresh id in [1000000, 9999999] for each call.
    const auto invocation_id = 1000000 + static_cast<std::int64_t>(::base::random_fraction() * 9000000.0);
    running = ::base::log::instrument(::base::log::Span(Op::LOG_TARGET, ::base::log::Level::Debug, Op::SPAN,
                                                        {{"rpc.service", Op::SERVICE},
                                                         {"rpc.method", Op::NAME},
                                                         {"sdk_invocation_id", invocation_id},
                                                         {"rpc.system", std::string_view("nxr-api")}}),
                                      std::move(running));
  }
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

}  // namespace nxr_runtime::generated_operation
