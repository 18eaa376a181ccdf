/*
 * Links the outcome of an attempt to the connection it ran on, through two hooks that must run in
 * order for the same config bag. The first stores a capture slot in both the request and the bag;
 * the second takes it from the bag, runs the retry classifiers and poisons the published
 * connection if the result calls for it. Both hooks return success on every path, so a connection
 * that can't be found is logged but does not fail the attempt.
 */
#include "nxr_trelk_runtime/client/http/connection_poisoning.hpp"

#include "base/log.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/client/connection.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context/wrappers.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_runtime::client::http::connection_poisoning {

using nxr_trelk_runtime_api::client::connection::CaptureTrelkConnection;
using nxr_trelk_runtime_api::client::retries::classifiers::RetryAction;
using nxr_trelk_types::retry::ErrorKind;
using nxr_trelk_types::retry::ReconnectMode;
using nxr_trelk_types::retry::RetryConfig;

ConnectionPoisoningInterceptor::HookResult ConnectionPoisoningInterceptor::modify_before_transmit(
    nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context, const RuntimeComponents&,
    ConfigBag& bag) const {
  CaptureTrelkConnection capture;
  // The request gets a copy and the bag the original. Copies share one slot, so what is published
  // through the request can be read from the bag afterwards.
  context.request_mut().add_extension(capture);
  bag.interceptor_state().store_put(std::move(capture));
  return {};
}

ConnectionPoisoningInterceptor::HookResult ConnectionPoisoningInterceptor::read_after_deserialization(
    nxr_trelk_runtime_api::client::interceptors::AfterDeserializationInterceptorContextRef context,
    const RuntimeComponents& components, ConfigBag& bag) const {
  const RetryConfig* retry = bag.load<RetryConfig>();
  // Without a RetryConfig in the bag, reconnecting is the default.
  ReconnectMode mode = retry != nullptr ? retry->reconnect_mode() : ReconnectMode::ReconnectOnTransientError;
  const CaptureTrelkConnection* captured = bag.load<CaptureTrelkConnection>();
  RetryAction action = retries::classifiers::run_classifiers_on_ctx(components.retry_classifiers(), context.inner());
  const auto* reason = action.retry_reason();
  bool transient = action.kind() == RetryAction::Kind::RetryIndicated && reason != nullptr &&
                   reason->kind() == ErrorKind::TransientError && !reason->retry_after();
  if (!transient || mode != ReconnectMode::ReconnectOnTransientError) return {};
  KIV_DEBUG("received a transient error, marking the connection for closure...");
  if (captured != nullptr) {
    // Empty when nothing was published into the slot; control then falls through to the error
    // below.
    if (auto metadata = captured->get()) {
      metadata->poison();
      KIV_DEBUG("the connection was marked for closure");
      return {};
    }
  }
  KIV_ERROR(
      "unable to mark the connection for closure because no connection was found! The underlying HTTP connector "
      "never set a connection.");
  return {};
}

}  // namespace nxr_trelk_runtime::client::http::connection_poisoning
