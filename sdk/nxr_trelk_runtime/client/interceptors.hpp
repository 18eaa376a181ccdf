#pragma once
// The hook runners: each runs one hook over the interceptors that apply at its point of the
// call, in list order, skipping those whose enable check says no. A failing hook never stops the
// later ones; the last failure is returned as an InterceptorError of the hook's kind, and every
// earlier one is logged at DEBUG just before it is replaced.
//
//   auto r = Interceptors(components.interceptors()).modify_before_signing(ctx, components, bag);
//
// A value runs one hook once (its runners consume it).

#include <expected>
#include <optional>

#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/error.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::client::interceptors {

using nxr_trelk_runtime_api::client::interceptors::SharedInterceptor;
using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_runtime_api::client::interceptors::error::InterceptorError;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_runtime_api::client::runtime_components::TrackedValues;
using nxr_trelk_types::config_bag::ConfigBag;

using RunResult = std::expected<void, InterceptorError>;

// One element's turn: the interceptor, handed out only when the bag enables it. It borrows the
// element (no reference count moves on the hook path); the components holding it outlive the run.
class ConditionallyEnabledInterceptor {
 public:
  explicit ConditionallyEnabledInterceptor(const SharedInterceptor& interceptor) : interceptor_(&interceptor) {}
  const SharedInterceptor* if_enabled(const ConfigBag& bag) const {
    return interceptor_->enabled(bag) ? interceptor_ : nullptr;
  }

 private:
  const SharedInterceptor* interceptor_;
};

class Interceptors {
 public:
  explicit Interceptors(TrackedValues<SharedInterceptor> interceptors) : interceptors_(interceptors) {}

  // `operation`: false for the client's builder, true for the operation's. No components exist
  // yet, and none are passed to the hook.
  RunResult read_before_execution(bool operation, const InterceptorContext& ctx, ConfigBag& bag) &&;

  RunResult modify_before_serialization(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_before_serialization(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_after_serialization(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult modify_before_retry_loop(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_before_attempt(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult modify_before_signing(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_before_signing(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_after_signing(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult modify_before_transmit(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_before_transmit(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_after_transmit(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult modify_before_deserialization(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_before_deserialization(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_after_deserialization(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult modify_before_attempt_completion(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_after_attempt(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult modify_before_completion(InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;
  RunResult read_after_execution(const InterceptorContext& ctx, const RuntimeComponents& rc, ConfigBag& bag) &&;

 private:
  TrackedValues<SharedInterceptor> interceptors_;
};

}  // namespace nxr_trelk_runtime::client::interceptors
