#pragma once
// Call metrics: a client plugin that records how long each call and each of its attempts take,
// in seconds, on two histograms of the process-wide telemetry provider, with the service and
// operation names (and the attempt's number) as attributes.
//
//   auto plugin = MetricsRuntimePluginBuilder().with_scope("nxr_config::imds").build();
//   plugins = std::move(plugins).with_client_plugin(std::move(*plugin));
//
// The plugin asks the provider for its meter and instruments each time the plugins are applied
// (once per call), so a provider that changes is picked up by the next call. Nothing here fails
// a call: without a provider, without the operation's names, or with a clock that went backwards,
// the measurement is dropped.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_observability/instruments.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::client::metrics {

inline constexpr std::string_view log_target = "nxr_trelk_runtime::client::metrics";

using nxr_trelk_async::time::SharedTimeSource;
using nxr_trelk_async::time::SystemTime;
using nxr_trelk_async::time::TimeSource;
using nxr_trelk_runtime_api::client::orchestrator::Metadata;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::FrozenLayer;

inline constexpr std::string_view CALL_DURATION = "trelk.client.call.duration";
inline constexpr std::string_view ATTEMPT_DURATION = "trelk.client.call.attempt.duration";

// The two instruments of a call, in the plugin's layer.
struct OperationTelemetry {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<OperationTelemetry>;
  std::shared_ptr<const nxr_trelk_observability::instruments::Histogram> operation_duration;
  std::shared_ptr<const nxr_trelk_observability::instruments::Histogram> attempt_duration;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("OperationTelemetry")
        .field("operation_duration", operation_duration)
        .field("attempt_duration", attempt_duration)
        .finish();
  }
};

// The start times of a call and of its current attempt, and the attempts so far; in the call's
// interceptor-state layer.
struct MeasurementsContainer {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<MeasurementsContainer>;
  SystemTime call_start;
  SystemTime attempt_start;  // the clock's epoch until the first attempt
  std::uint32_t attempts = 0;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("MeasurementsContainer")
        .field("call_start", call_start.time_since_epoch())
        .field("attempt_start", attempt_start.time_since_epoch())
        .field("attempts", attempts)
        .finish();
  }
};

// Takes the start times and records the durations; named "MetricsInterceptor".
class MetricsInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  using HookResult = nxr_trelk_runtime_api::client::interceptors::HookResult;
  using RuntimeComponents = nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;

  explicit MetricsInterceptor(SharedTimeSource time_source) : time_source_(std::move(time_source)) {}

  // MetricsInterceptor { time_source: .. }
  void fmt_debug(base::DebugFormatter& f) const override {
    f.debug_struct("MetricsInterceptor").field("time_source", time_source_).finish();
  }
  std::string_view name() const override { return "MetricsInterceptor"; }

  HookResult read_before_execution(nxr_trelk_runtime_api::client::interceptors::BeforeSerializationInterceptorContextRef context,
                                   ConfigBag& bag) const override;
  HookResult read_before_attempt(nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextRef context,
                                 const RuntimeComponents& components, ConfigBag& bag) const override;
  HookResult read_after_attempt(nxr_trelk_runtime_api::client::interceptors::FinalizerInterceptorContextRef context,
                                const RuntimeComponents& components, ConfigBag& bag) const override;
  HookResult read_after_execution(nxr_trelk_runtime_api::client::interceptors::FinalizerInterceptorContextRef context,
                                  const RuntimeComponents& components, ConfigBag& bag) const override;

 private:
  SharedTimeSource time_source_;
};

// A duration as fractional seconds (whole seconds plus nanoseconds / 1e9); none when `end` is
// earlier than `start`.
std::optional<double> seconds_between(SystemTime start, SystemTime end);

class MetricsRuntimePlugin final : public nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  // MetricsRuntimePlugin { scope: "..", time_source: .., metadata: .. }
  void fmt_debug(base::DebugFormatter& f) const override {
    f.debug_struct("MetricsRuntimePlugin")
        .field("scope", scope_)
        .field("time_source", time_source_)
        .field("metadata", metadata_)
        .finish();
  }
  // The layer "Metrics" with the call's instruments (and the plugin's Metadata, when it has
  // one); none when the telemetry provider cannot be read.
  std::optional<FrozenLayer> config() const override;
  // A new builder "Metrics" with one MetricsInterceptor.
  nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution runtime_components(
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder& current) const override;

 private:
  friend class MetricsRuntimePluginBuilder;
  MetricsRuntimePlugin(std::string scope, SharedTimeSource time_source, std::optional<Metadata> metadata)
      : scope_(std::move(scope)), time_source_(std::move(time_source)), metadata_(std::move(metadata)) {}

  std::string scope_;
  SharedTimeSource time_source_;
  std::optional<Metadata> metadata_;
};

class MetricsRuntimePluginBuilder {
 public:
  MetricsRuntimePluginBuilder() = default;

  // The instrumentation scope (required), for example the client's module.
  MetricsRuntimePluginBuilder with_scope(std::string_view scope) && {
    scope_ = std::string(scope);
    return std::move(*this);
  }
  MetricsRuntimePluginBuilder with_metadata(Metadata metadata) && {
    metadata_ = std::move(metadata);
    return std::move(*this);
  }
  // Replaces an earlier time source.
  MetricsRuntimePluginBuilder with_time_source(SharedTimeSource time_source) && {
    time_source_ = std::move(time_source);
    return std::move(*this);
  }
  template <class S>
    requires(std::derived_from<S, TimeSource> && !std::same_as<S, SharedTimeSource>)
  MetricsRuntimePluginBuilder with_time_source(S time_source) && {
    time_source_ = SharedTimeSource(std::move(time_source));
    return std::move(*this);
  }

  // The plugin, or "Scope is required for MetricsRuntimePlugin." without a scope. Without a
  // time source it uses the system clock.
  std::expected<MetricsRuntimePlugin, base::BoxError> build() &&;

 private:
  std::optional<std::string> scope_;
  std::optional<Metadata> metadata_;
  std::optional<SharedTimeSource> time_source_;
};

}  // namespace nxr_trelk_runtime::client::metrics
