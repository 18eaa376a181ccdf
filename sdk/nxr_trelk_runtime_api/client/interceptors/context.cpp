/*
 * Moves one call's state through its phases and backs the accessors of the views that hooks get.
 * The phase steps log and set the phase; the before-transmit step also copies the request into a
 * checkpoint, and rewind copies it back for a retry and clears what the last attempt left. fail
 * records an error as the outcome without touching the phase, and finalize consumes the context
 * and uses that phase to map the error. The outcome must be set before finalize, and the request
 * before the before-transmit step; either one missing is a panic.
 */
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"

namespace nxr_trelk_runtime_api::client::interceptors::context {

namespace {
constexpr std::string_view log_target = "nxr_trelk_runtime_api::client::interceptors::context";
}  // namespace

void fmt_debug(::base::DebugFormatter& f, RewindOutcome outcome) {
  switch (outcome) {
    case RewindOutcome::NotPossible: f.write("NotPossible"); return;
    case RewindOutcome::NotNeeded: f.write("NotNeeded"); return;
    case RewindOutcome::Restored: f.write("Restored"); return;
  }
}

void InterceptorContext::enter(Phase phase, std::string_view message) {
  KIV_DEBUG("{}", message);
  phase_ = phase;
}

void InterceptorContext::enter_serialization_phase() { enter(Phase::Serialization, "entering 'serialization' phase"); }

// Doesn't go through enter, since the checkpoint is taken between the log line and the phase
// change. Changes made to the request after this point are lost on a rewind unless save_checkpoint
// is called again.
void InterceptorContext::enter_before_transmit_phase() {
  KIV_DEBUG("entering 'before transmit' phase");
  if (!request_) ::base::panic("checked above");
  request_->try_clone_into(request_checkpoint_);
  phase_ = Phase::BeforeTransmit;
}

void InterceptorContext::enter_transmit_phase() { enter(Phase::Transmit, "entering 'transmit' phase"); }
void InterceptorContext::enter_before_deserialization_phase() {
  enter(Phase::BeforeDeserialization, "entering 'before deserialization' phase");
}
void InterceptorContext::enter_deserialization_phase() { enter(Phase::Deserialization, "entering 'deserialization' phase"); }
void InterceptorContext::enter_after_deserialization_phase() {
  enter(Phase::AfterDeserialization, "entering 'after deserialization' phase");
}

void InterceptorContext::save_checkpoint() {
  KIV_TRACE("saving request checkpoint...");
  if (request_) {
    request_->try_clone_into(request_checkpoint_);
  } else {
    // Drops the older copy, so that a later rewind can't bring back a request the context no
    // longer holds.
    request_checkpoint_.reset();
  }
  if (request_checkpoint_) {
    KIV_TRACE("successfully saved request checkpoint");
  } else {
    KIV_TRACE("failed to save request checkpoint: request body could not be cloned");
  }
}

// The first call only sets attempted_ and reports NotNeeded. A second call with a checkpoint gives
// Restored, and so does a third; without a checkpoint it gives NotPossible and leaves phase,
// request, response and outcome as they were.
RewindOutcome InterceptorContext::rewind(const nxr_trelk_types::config_bag::ConfigBag&) {
  if (!attempted_) {
    attempted_ = true;
    return RewindOutcome::NotNeeded;
  }
  if (!request_checkpoint_) return RewindOutcome::NotPossible;
  phase_ = Phase::BeforeTransmit;
  // Clones rather than moves, so the checkpoint survives for further retries.
  if (!request_checkpoint_->try_clone_into(request_)) {
    ::base::panic("if the request wasn't cloneable, then we should have already returned from this method.");
  }
  // Without these two resets the new attempt would start with the old response in view and, after
  // an error, with is_failed() still true.
  response_.reset();
  output_or_error_.reset();
  return RewindOutcome::Restored;
}

void InterceptorContext::fail(orchestrator::OrchestratorError<Error> error) {
  if (!is_failed()) {
    KIV_TRACE("orchestrator is transitioning to the 'failure' phase from the '{}' phase", phase::phase_name(phase_));
  }
  std::optional<OutputOrError> previous = std::exchange(output_or_error_, OutputOrError(std::unexpected(std::move(error))));
  // A replaced success is dropped without a message; only a replaced error is logged.
  if (previous && !previous->has_value()) {
    KIV_ERROR(
        "orchestrator context received an error but one was already present; Throwing away previous error: {}",
        ::base::debug_string(previous->error()));
  }
}

CallResult InterceptorContext::finalize() && {
  if (!output_or_error_) ::base::panic("output_or_error must always be set before finalize is called.");
  OutputOrError outcome = std::move(*output_or_error_);
  // Moving from the value leaves the optional engaged, so it is cleared explicitly and the context
  // no longer reports an outcome.
  output_or_error_.reset();
  return std::move(*this).finalize_result(std::move(outcome));
}

CallResult InterceptorContext::finalize_result(OutputOrError outcome) && {
  // Taken on both paths: with an error the response, if there is one, is handed to into_sdk_error,
  // while on success it is destroyed on return.
  std::optional<Response> response = take_response();
  if (outcome) return std::move(*outcome);
  return std::unexpected(std::move(outcome).error().into_sdk_error<Response>(phase_, std::move(response)));
}

// attempted_ and the checkpoint aren't printed; finish_non_exhaustive marks the output as
// incomplete.
void InterceptorContext::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("InterceptorContext")
      .field("input", input_)
      .field("output_or_error", output_or_error_)
      .field("request", request_)
      .field("response", response_)
      .field("phase", phase_)
      .finish_non_exhaustive();
}

// ---- views ----

namespace {
// T is deduced as const or not from the pointer, so one helper serves the reading and the writing
// accessors.
template <class T>
T& required(T* item, const char* message) {
  if (item == nullptr) ::base::panic(message);
  return *item;
}
}  // namespace

namespace wrappers {

const Input& BeforeSerializationInterceptorContextRef::input() const {
  return required(ctx_->input(), "`input` wasn't set in the underlying interceptor context. This is a bug.");
}
const Input& BeforeSerializationInterceptorContextMut::input() const {
  return required(ctx_->input(), "`input` wasn't set in the underlying interceptor context. This is a bug.");
}
// The view itself is const but holds a pointer to a mutable context, so the method can be const
// and still give write access.
Input& BeforeSerializationInterceptorContextMut::input_mut() const {
  return required(ctx_->input_mut(), "`input_mut` wasn't set in the underlying interceptor context. This is a bug.");
}
const Request& BeforeTransmitInterceptorContextRef::request() const {
  return required(ctx_->request(), "`request` wasn't set in the underlying interceptor context. This is a bug.");
}
const Request& BeforeTransmitInterceptorContextMut::request() const {
  return required(ctx_->request(), "`request` wasn't set in the underlying interceptor context. This is a bug.");
}
Request& BeforeTransmitInterceptorContextMut::request_mut() const {
  return required(ctx_->request_mut(), "`request_mut` wasn't set in the underlying interceptor context. This is a bug.");
}
const Response& BeforeDeserializationInterceptorContextRef::response() const {
  return required(ctx_->response(), "`response` wasn't set in the underlying interceptor context. This is a bug.");
}
const Response& BeforeDeserializationInterceptorContextMut::response() const {
  return required(ctx_->response(), "`response` wasn't set in the underlying interceptor context. This is a bug.");
}
Response& BeforeDeserializationInterceptorContextMut::response_mut() const {
  return required(ctx_->response_mut(), "`response_mut` wasn't set in the underlying interceptor context. This is a bug.");
}
const Response& AfterDeserializationInterceptorContextRef::response() const {
  return required(ctx_->response(), "`response` wasn't set in the underlying interceptor context. This is a bug.");
}

// The finalizer accessors don't use required: null passes through to the hook, which has to test
// for it.
const Input* FinalizerInterceptorContextRef::input() const { return ctx_->input(); }
const Request* FinalizerInterceptorContextRef::request() const { return ctx_->request(); }
const Response* FinalizerInterceptorContextRef::response() const { return ctx_->response(); }
const Input* FinalizerInterceptorContextMut::input() const { return ctx_->input(); }
Input* FinalizerInterceptorContextMut::input_mut() const { return ctx_->input_mut(); }
const Request* FinalizerInterceptorContextMut::request() const { return ctx_->request(); }
Request* FinalizerInterceptorContextMut::request_mut() const { return ctx_->request_mut(); }
const Response* FinalizerInterceptorContextMut::response() const { return ctx_->response(); }
Response* FinalizerInterceptorContextMut::response_mut() const { return ctx_->response_mut(); }

}  // namespace wrappers

}  // namespace nxr_trelk_runtime_api::client::interceptors::context
