/*
 * Runs one hook over a list of interceptors and reduces their results to a single success or
 * failure. A runner traces its hook, wraps the context in the view which that hook may see, and
 * hands `run` a lambda making the actual call; `run` does the enable checks, the failure
 * bookkeeping and the logging. The context and the bag are the same for the whole loop, so what
 * one interceptor changes there is seen by those after it, even if it then fails.
 */
#include "nxr_trelk_runtime/client/interceptors.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"

namespace nxr_trelk_runtime::client::interceptors {

namespace {

// interceptors_test.cpp filters log records by this exact text, so the two must change together.
constexpr std::string_view log_target = "nxr_trelk_runtime::client::interceptors";

using nxr_trelk_runtime_api::client::interceptors::HookResult;
using nxr_trelk_runtime_api::client::interceptors::error::ErrorKind;
using namespace nxr_trelk_runtime_api::client::interceptors::context::wrappers;

// The failure a run holds: the failing interceptor's name and its error.
struct Pending {
  // Borrowed from the interceptor, which the list's owner keeps alive during the run; it is copied
  // into a string before the error leaves `run`.
  std::string_view name;
  ::base::BoxError error;
};

// Runs `call(interceptor)` over every enabled element, keeping the last failure. `hook` is the
// hook's name as it appears in the log texts.
template <class Call>
RunResult run(TrackedValues<SharedInterceptor> list, std::string_view hook, ErrorKind kind, const ConfigBag& bag_view,
              Call&& call) {
  std::optional<Pending> pending;
  for (const SharedInterceptor& element : list) {
    ConditionallyEnabledInterceptor turn(element);
    // Checked at the element's own turn, not up front. `bag_view` is the same bag that the hooks
    // receive as mutable, so an earlier hook's change to it can count in this check.
    const SharedInterceptor* interceptor = turn.if_enabled(bag_view);
    if (interceptor == nullptr) continue;
    HookResult result = call(*interceptor);
    if (result) continue;
    // With three failures A, B and C, A is logged when B fails, B when C fails, and C is returned
    // without being logged here. This has to come before the emplace, which destroys the old
    // entry.
    if (pending) {
      KIV_DEBUG("{}::{}: {}", pending->name, hook, ::base::DisplayErrorContext(pending->error));
    }
    pending.emplace(Pending{interceptor->name(), std::move(result).error()});
  }
  // Also the result for an empty list and for one whose interceptors are all disabled.
  if (!pending) return {};
  return std::unexpected(InterceptorError(kind, std::string(pending->name), std::move(pending->error)));
}

}  // namespace

// Written out by hand because its hook takes no components and its trace text names the level. The
// lambda may capture locals by reference, since `run` calls it only before returning.
RunResult Interceptors::read_before_execution(bool operation, const InterceptorContext& ctx, ConfigBag& bag) && {
  KIV_TRACE("running {} `read_before_execution` interceptors", operation ? "operation" : "client");
  BeforeSerializationInterceptorContextRef view(ctx);
  return run(interceptors_, "read_before_execution", ErrorKind::ReadBeforeExecution, bag,
             [&](const SharedInterceptor& i) { return i.read_before_execution(view, bag); });
}

// The other eighteen differ only in their hook, its view and the context's access.
#define NXR_RUNNER(hook, Kind, View, Ctx)                                                               \
  RunResult Interceptors::hook(Ctx ctx, const RuntimeComponents& rc, ConfigBag& bag) && {              \
    KIV_TRACE("running `" #hook "` interceptors");                                                     \
    View view(ctx);                                                                                    \
    return run(interceptors_, #hook, ErrorKind::Kind, bag,                                             \
               [&](const SharedInterceptor& i) { return i.hook(view, rc, bag); });                     \
  }

// The first argument serves as method name, hook to call, trace text and log label; the kind must
// be matched to it by hand. The `modify_` hooks pair a Mut view with a mutable context, the
// `read_` hooks a Ref view with a const one. The view follows the stage of the call: from
// read_after_serialization to read_before_transmit it is a BeforeTransmit view, for example, and
// from modify_before_attempt_completion on a Finalizer one.
NXR_RUNNER(modify_before_serialization, ModifyBeforeSerialization, BeforeSerializationInterceptorContextMut, InterceptorContext&)
NXR_RUNNER(read_before_serialization, ReadBeforeSerialization, BeforeSerializationInterceptorContextRef, const InterceptorContext&)
NXR_RUNNER(read_after_serialization, ReadAfterSerialization, BeforeTransmitInterceptorContextRef, const InterceptorContext&)
NXR_RUNNER(modify_before_retry_loop, ModifyBeforeRetryLoop, BeforeTransmitInterceptorContextMut, InterceptorContext&)
NXR_RUNNER(read_before_attempt, ReadBeforeAttempt, BeforeTransmitInterceptorContextRef, const InterceptorContext&)
NXR_RUNNER(modify_before_signing, ModifyBeforeSigning, BeforeTransmitInterceptorContextMut, InterceptorContext&)
NXR_RUNNER(read_before_signing, ReadBeforeSigning, BeforeTransmitInterceptorContextRef, const InterceptorContext&)
NXR_RUNNER(read_after_signing, ReadAfterSigning, BeforeTransmitInterceptorContextRef, const InterceptorContext&)
NXR_RUNNER(modify_before_transmit, ModifyBeforeTransmit, BeforeTransmitInterceptorContextMut, InterceptorContext&)
NXR_RUNNER(read_before_transmit, ReadBeforeTransmit, BeforeTransmitInterceptorContextRef, const InterceptorContext&)
NXR_RUNNER(read_after_transmit, ReadAfterTransmit, BeforeDeserializationInterceptorContextRef, const InterceptorContext&)
NXR_RUNNER(modify_before_deserialization, ModifyBeforeDeserialization, BeforeDeserializationInterceptorContextMut, InterceptorContext&)
NXR_RUNNER(read_before_deserialization, ReadBeforeDeserialization, BeforeDeserializationInterceptorContextRef, const InterceptorContext&)
NXR_RUNNER(read_after_deserialization, ReadAfterDeserialization, AfterDeserializationInterceptorContextRef, const InterceptorContext&)
NXR_RUNNER(modify_before_attempt_completion, ModifyBeforeAttemptCompletion, FinalizerInterceptorContextMut, InterceptorContext&)
NXR_RUNNER(read_after_attempt, ReadAfterAttempt, FinalizerInterceptorContextRef, const InterceptorContext&)
NXR_RUNNER(modify_before_completion, ModifyBeforeCompletion, FinalizerInterceptorContextMut, InterceptorContext&)
NXR_RUNNER(read_after_execution, ReadAfterExecution, FinalizerInterceptorContextRef, const InterceptorContext&)
#undef NXR_RUNNER

}  // namespace nxr_trelk_runtime::client::interceptors
