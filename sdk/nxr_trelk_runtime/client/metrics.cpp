/*
 * Times calls and their attempts through hooks that share one MeasurementsContainer in the call's
 * config bag. read_before_execution must run first, since the other hooks panic without the
 * container. On each call config() puts the histograms in a layer of the same bag; the two closing
 * hooks load them, subtract a stored start time from the current time and record the seconds. The
 * interceptor itself holds nothing but the clock, so per-call data stays in the bag.
 */
#include "nxr_trelk_runtime/client/metrics.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "nxr_trelk_observability/attributes.hpp"
#include "nxr_trelk_observability/global.hpp"
#include "nxr_trelk_observability/meter.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"

namespace nxr_trelk_runtime::client::metrics {

namespace interceptors = nxr_trelk_runtime_api::client::interceptors;
using nxr_trelk_observability::attributes::Attributes;
using nxr_trelk_observability::attributes::AttributeValue;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution;

namespace {

// "rpc.service" and "rpc.method" of the newest Metadata of the bag; none without one.
std::optional<Attributes> get_attrs_from_cfg(const ConfigBag& bag) {
  const Metadata* metadata = bag.load<Metadata>();
  if (metadata == nullptr) return std::nullopt;
  // Built anew for each record, so the attempt number added by read_after_attempt does not show up
  // on the call's record.
  Attributes attributes;
  attributes.set("rpc.service", AttributeValue::String(metadata->service()));
  attributes.set("rpc.method", AttributeValue::String(metadata->name()));
  return attributes;
}

const MeasurementsContainer& measurements(const ConfigBag& bag) {
  const MeasurementsContainer* container = bag.load<MeasurementsContainer>();
  // A missing container means the hooks ran out of order, so it panics; missing instruments are a
  // normal state and are not an error.
  if (container == nullptr) base::panic("set in `read_before_execution`");
  return *container;
}

// The instruments, or none when the plugin could not read the telemetry provider.
const OperationTelemetry* instruments(const ConfigBag& bag) {
  const OperationTelemetry* telemetry = bag.load<OperationTelemetry>();
  if (telemetry == nullptr) KIV_DEBUG("no metric instruments for this call (set in RuntimePlugin); not recording");
  return telemetry;
}

}  // namespace

std::optional<double> seconds_between(SystemTime start, SystemTime end) {
  // Equal times pass and give 0, which is still recorded.
  if (end < start) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
  // Whole seconds and the remainder are converted apart: 2 s 250 ms becomes 2 + 250,000,000 / 1e9
  // = 2.25.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  return static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
}

interceptors::HookResult MetricsInterceptor::read_before_execution(interceptors::BeforeSerializationInterceptorContextRef,
                                                                   ConfigBag& bag) const {
  bag.interceptor_state().store_put(MeasurementsContainer{time_source_.now(), SystemTime(), 0});
  return {};
}

interceptors::HookResult MetricsInterceptor::read_before_attempt(interceptors::BeforeTransmitInterceptorContextRef,
                                                                 const RuntimeComponents&, ConfigBag& bag) const {
  MeasurementsContainer* container = bag.get_mut<MeasurementsContainer>();
  if (container == nullptr) base::panic("set in `read_before_execution`");
  // Raised before the attempt runs, so the first is number 1. The orchestrator waits out a retry
  // delay before this hook, so the delay counts towards the call but not towards the attempt.
  container->attempts += 1;
  container->attempt_start = time_source_.now();
  return {};
}

interceptors::HookResult MetricsInterceptor::read_after_attempt(interceptors::FinalizerInterceptorContextRef,
                                                                const RuntimeComponents&, ConfigBag& bag) const {
  const MeasurementsContainer& container = measurements(bag);
  const OperationTelemetry* telemetry = instruments(bag);
  if (telemetry == nullptr) return {};
  const auto elapsed = seconds_between(container.attempt_start, time_source_.now());
  auto attributes = get_attrs_from_cfg(bag);
  if (attributes && elapsed) {
    attributes->set("attempt", AttributeValue::I64(static_cast<std::int64_t>(container.attempts)));
    telemetry->attempt_duration->record(*elapsed, &*attributes, nullptr);
  }
  return {};
}

interceptors::HookResult MetricsInterceptor::read_after_execution(interceptors::FinalizerInterceptorContextRef,
                                                                  const RuntimeComponents&, ConfigBag& bag) const {
  const MeasurementsContainer& container = measurements(bag);
  const OperationTelemetry* telemetry = instruments(bag);
  if (telemetry == nullptr) return {};
  if (auto attributes = get_attrs_from_cfg(bag)) {
    // Measured from call_start, so it spans the attempts and the delays between them. No attempt
    // is needed: a call halted during serialization also gets here.
    if (auto elapsed = seconds_between(container.call_start, time_source_.now())) {
      telemetry->operation_duration->record(*elapsed, &*attributes, nullptr);
    }
  }
  return {};
}

std::optional<FrozenLayer> MetricsRuntimePlugin::config() const {
  auto provider = nxr_trelk_observability::global::get_telemetry_provider();
  // Without this layer the closing hooks find no OperationTelemetry and return early.
  if (!provider) return std::nullopt;
  auto meter = (*provider)->meter_provider()->get_meter(scope_, nullptr);
  // Filled by position: operation_duration, then attempt_duration. Both have the same type, so
  // swapped entries would compile and record under the wrong names.
  OperationTelemetry telemetry{
      meter.create_histogram(std::string(CALL_DURATION))
          .set_units("s")
          .set_description("Overall call duration (including retries and time to send or receive request and response body)")
          .build(),
      meter.create_histogram(std::string(ATTEMPT_DURATION))
          .set_units("s")
          .set_description("The time it takes to connect to the service, send the request, and get back HTTP status code "
                           "and headers (including time queued waiting to be sent)")
          .build(),
  };
  nxr_trelk_types::config_bag::Layer layer("Metrics");
  layer.store_put(std::move(telemetry));
  // Copied, because config() runs again for the next call. The operation's configuration is
  // applied after the client's, so Metadata in its layer takes precedence.
  if (metadata_) layer.store_put(*metadata_);
  return std::move(layer).freeze();
}

ComponentsContribution MetricsRuntimePlugin::runtime_components(const RuntimeComponentsBuilder&) const {
  return RuntimeComponentsBuilder("Metrics").with_interceptor(MetricsInterceptor(time_source_));
}

std::expected<MetricsRuntimePlugin, base::BoxError> MetricsRuntimePluginBuilder::build() && {
  // Checked before anything is moved out of the builder. Metadata may be absent; the names must
  // then come from the operation's layer.
  if (!scope_) return std::unexpected(base::BoxError::msg("Scope is required for MetricsRuntimePlugin."));
  return MetricsRuntimePlugin(std::move(*scope_), time_source_.value_or(SharedTimeSource()), std::move(metadata_));
}

}  // namespace nxr_trelk_runtime::client::metrics
