#include "nxr_trelk_runtime/client/orchestrator.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "base/log_async.hpp"
#include "base/panic.hpp"
#include "nxr_trelk_runtime/client/http/body/minimum_throughput.hpp"
#include "nxr_trelk_runtime/client/interceptors.hpp"
#include "nxr_trelk_runtime/client/orchestrator/auth.hpp"
#include "nxr_trelk_runtime/client/orchestrator/endpoints.hpp"
#include "nxr_trelk_runtime/client/orchestrator/http.hpp"
#include "nxr_trelk_runtime/client/timeout.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"
#include "nxr_trelk_runtime_api/client/retries.hpp"
#include "nxr_trelk_runtime_api/client/ser_de.hpp"
#include "nxr_trelk_types/timeout.hpp"

namespace nxr_trelk_runtime::client::orchestrator {

namespace {

constexpr std::string_view log_target = "nxr_trelk_runtime::client::orchestrator";

using base::log::Level;
using nxr_trelk_runtime::client::http::body::minimum_throughput::MaybeUploadThroughputCheckFuture;
using nxr_trelk_runtime::client::interceptors::Interceptors;
using nxr_trelk_runtime::client::interceptors::RunResult;
using nxr_trelk_runtime::client::timeout::MaybeTimeoutConfig;
using nxr_trelk_runtime::client::timeout::TimeoutKind;
using nxr_trelk_runtime_api::client::http::HttpConnectorSettings;
using nxr_trelk_runtime_api::client::interceptors::context::OutputOrError;
using nxr_trelk_runtime_api::client::interceptors::context::Request;
using nxr_trelk_runtime_api::client::interceptors::context::RewindOutcome;
using nxr_trelk_runtime_api::client::interceptors::error::InterceptorError;
using nxr_trelk_runtime_api::client::retries::RequestAttempts;
using nxr_trelk_runtime_api::client::retries::ShouldAttempt;
using nxr_trelk_runtime_api::client::ser_de::SharedRequestSerializer;
using nxr_trelk_runtime_api::client::ser_de::SharedResponseDeserializer;
using nxr_trelk_types::timeout::MergeTimeoutConfig;
using nxr_trelk_types::timeout::TimeoutConfig;
namespace items = nxr_trelk_runtime_api::client::orchestrator;

using OrchestratorError = nxr_trelk_runtime_api::client::orchestrator::OrchestratorError<Error>;

bool debug_enabled() { return base::log::enabled(log_target, Level::Debug); }

// A DEBUG span around a part of the call, only when DEBUG events of the module are wanted (an
// instrumented part runs as a child task, which costs an allocation or two).
template <class T>
base::awaitable<T> in_span(std::string_view name, std::optional<std::uint32_t> attempt, base::awaitable<T> task) {
  if (!debug_enabled()) return task;
  std::vector<base::log::Field> fields;
  if (attempt) fields.emplace_back("attempt", *attempt);
  return base::log::instrument(base::log::Span(log_target, Level::Debug, name, std::move(fields)), std::move(task));
}

// The same for a part that does not suspend.
class SyncSpan {
 public:
  explicit SyncSpan(std::string_view name) {
    if (debug_enabled()) entered_.emplace(base::log::Span(log_target, Level::Debug, name).data());
  }

 private:
  std::optional<base::log::Span::Entered> entered_;
};

// Halt: the error ends the phase that met it.
void halt(InterceptorContext& ctx, OrchestratorError error) {
  KIV_DEBUG("encountered orchestrator error; halting");
  ctx.fail(std::move(error));
}

// Continue: the error is recorded and the next step runs.
void continue_on_error(InterceptorContext& ctx, OrchestratorError error) {
  KIV_DEBUG({{"err", base::dbg(error)}}, "encountered orchestrator error; continuing");
  ctx.fail(std::move(error));
}

// A hook's outcome under the halt rule: true when it failed (and the context records it).
bool halted(InterceptorContext& ctx, RunResult result) {
  if (result) return false;
  halt(ctx, OrchestratorError(std::move(result).error()));
  return true;
}

void continued(InterceptorContext& ctx, RunResult result) {
  if (!result) continue_on_error(ctx, OrchestratorError(std::move(result).error()));
}

Interceptors hooks(const RuntimeComponents& components) { return Interceptors(components.interceptors()); }

// The request as the trace shows it: the body left out for an operation whose input is secret.
struct TracedRequest {
  const Request& request;
  bool redact_body;
  void fmt_debug(base::DebugFormatter& f) const {
    if (!redact_body) return request.fmt_debug(f);
    struct Redacted {
      void fmt_debug(base::DebugFormatter& f) const { f.write("** REDACTED **"); }
    };
    f.debug_struct("Request")
        .field("body", Redacted{})
        .field("uri", request.uri())
        .field("method", request.method())
        .field("extensions", request.extensions())
        .field("headers", request.headers())
        .finish();
  }
};

constexpr std::string_view kNoHttpClient =
    "No HTTP client was available to send this request. Enable the default HTTPS client of the SDK's default "
    "plugins, or configure an HTTP client with `http_client`, to fix this.";

// The deserialization block: the streaming deserializer first, else the whole body and the
// non-streaming one. Its parts: the streaming answer (none when it declines), the non-streaming
// one over a body in memory, and the read of the body before that.
std::optional<OutputOrError> deserialize_streaming(Response& response, const SharedResponseDeserializer& deserializer) {
  SyncSpan span("deserialize_streaming");
  return deserializer.deserialize_streaming(response);
}

OutputOrError deserialize_nonstreaming(Response& response, const SharedResponseDeserializer& deserializer,
                                       const ConfigBag& bag) {
  SyncSpan span("deserialize_nonstreaming");
  http::log_response_body(response, bag);
  return deserializer.deserialize_nonstreaming(response);
}

base::awaitable<OutputOrError> read_and_deserialize(Response& response, const SharedResponseDeserializer& deserializer,
                                                    const ConfigBag& bag) {
  auto reading = in_span("read_body", std::nullopt, http::read_body(response, http::response_body_limit(bag)));
  std::expected<void, base::BoxError> read = co_await std::move(reading);
  if (!read) co_return std::unexpected(OrchestratorError::response(std::move(read).error()));
  co_return deserialize_nonstreaming(response, deserializer, bag);
}

// A body already in memory that needs no read (one over the limit is failed by the read).
bool in_memory_within_limit(const Response& response, const ConfigBag& bag) {
  std::optional<std::string_view> bytes = response.body().bytes();
  if (!bytes) return false;
  return bytes->size() <= http::response_body_limit(bag);
}

// The whole block as one task, for its DEBUG span.
base::awaitable<OutputOrError> deserialize(Response& response, const SharedResponseDeserializer& deserializer,
                                           const ConfigBag& bag) {
  if (std::optional<OutputOrError> streamed = deserialize_streaming(response, deserializer)) co_return std::move(*streamed);
  auto rest = read_and_deserialize(response, deserializer, bag);
  co_return co_await std::move(rest);
}

base::awaitable<void> try_attempt_inner(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components,
                                        StopPoint stop_point) {
  if (halted(ctx, hooks(components).read_before_attempt(ctx, components, bag))) co_return;

  // Identity, and on the legacy path the endpoint resolved while choosing the scheme; in place
  // when no resolver has to be awaited.
  auto resolving = auth::start_resolve_identity(components, bag);
  std::optional<std::expected<auth::ResolvedIdentity, base::BoxError>> awaited;
  std::expected<auth::ResolvedIdentity, base::BoxError>* resolution = resolving.ready();
  if (resolution == nullptr) {
    auto rest = std::move(resolving).get();
    awaited.emplace(co_await std::move(rest));
    resolution = &*awaited;
  }
  std::expected<auth::ResolvedIdentity, base::BoxError>& resolved = *resolution;
  if (!resolved) {
    halt(ctx, OrchestratorError::other(std::move(resolved).error()));
    co_return;
  }

  if (resolved->endpoint) {
    auto applied = endpoints::apply_endpoint(*resolved->endpoint, ctx, bag);
    if (!applied) {
      halt(ctx, OrchestratorError::other(base::BoxError(std::move(applied).error())));
      co_return;
    }
    bag.interceptor_state().store_put(std::move(*resolved->endpoint));
  } else {
    auto orchestrating = in_span("orchestrate_endpoint", std::nullopt,
                                 endpoints::orchestrate_endpoint(resolved->identity, ctx, components, bag));
    std::expected<void, base::BoxError> endpoint = co_await std::move(orchestrating);
    if (!endpoint) {
      halt(ctx, OrchestratorError::other(std::move(endpoint).error()));
      co_return;
    }
  }

  if (halted(ctx, hooks(components).modify_before_signing(ctx, components, bag))) co_return;
  if (halted(ctx, hooks(components).read_before_signing(ctx, components, bag))) co_return;

  if (auto signed_ = auth::sign_request(resolved->scheme_id, resolved->identity, ctx, components, bag); !signed_) {
    halt(ctx, OrchestratorError::other(std::move(signed_).error()));
    co_return;
  }

  if (halted(ctx, hooks(components).read_after_signing(ctx, components, bag))) co_return;
  if (halted(ctx, hooks(components).modify_before_transmit(ctx, components, bag))) co_return;
  if (halted(ctx, hooks(components).read_before_transmit(ctx, components, bag))) co_return;

  if (stop_point == StopPoint::BeforeTransmit) {
    KIV_DEBUG("ending orchestration early because the stop point is `BeforeTransmit`");
    co_return;
  }

  // Transmit.
  ctx.enter_transmit_phase();
  std::optional<Request> request = ctx.take_request();
  if (!request) base::panic("set during serialization");
  KIV_TRACE({{"request", base::dbg(TracedRequest{*request, bag.load<items::SensitiveInput>() != nullptr})}},
            "transmitting request");
  std::optional<nxr_trelk_runtime_api::client::http::SharedHttpClient> http_client = components.http_client();
  if (!http_client) {
    halt(ctx, OrchestratorError::other(base::BoxError::msg(std::string(kNoHttpClient))));
    co_return;
  }
  const TimeoutConfig* timeouts = bag.load<TimeoutConfig>();
  if (timeouts == nullptr) base::panic("timeout config must be set");
  auto settings_builder = HttpConnectorSettings::builder();
  settings_builder.set_connect_timeout(timeouts->connect_timeout());
  settings_builder.set_read_timeout(timeouts->read_timeout());
  const HttpConnectorSettings settings = std::move(settings_builder).build();
  auto connector = http_client->http_connector(settings, components);
  auto sending = MaybeUploadThroughputCheckFuture::create(bag, components, connector.call(std::move(*request)));
  request.reset();
  // A connector that answers at once is not awaited (no task for it).
  std::optional<MaybeUploadThroughputCheckFuture::Outcome> response;
  if (auto* now = sending.ready()) {
    response.emplace(std::move(*now));
  } else {
    auto responding = std::move(sending).get();
    response.emplace(co_await std::move(responding));
  }
  if (!*response) {
    halt(ctx, OrchestratorError::connector(std::move(*response).error()));
    co_return;
  }
  // An answer that carries secrets keeps its body out of every log from here on: this trace, the
  // body's own trace, and the raw answer of an error.
  if (!http::bodies_shown(bag)) (*response)->redact_body_in_debug(http::REDACTED_BODY);
  KIV_TRACE({{"response", base::dbg(**response)}}, "received response from service");
  ctx.set_response(std::move(**response));
  ctx.enter_before_deserialization_phase();

  if (halted(ctx, hooks(components).read_after_transmit(ctx, components, bag))) co_return;
  if (halted(ctx, hooks(components).modify_before_deserialization(ctx, components, bag))) co_return;
  if (halted(ctx, hooks(components).read_before_deserialization(ctx, components, bag))) co_return;

  ctx.enter_deserialization_phase();
  {
    Response* in_context = ctx.response_mut();
    if (in_context == nullptr) base::panic("set during transmit");
    const SharedResponseDeserializer* found = bag.load<SharedResponseDeserializer>();
    if (found == nullptr) base::panic("a request deserializer must be in the config bag");
    const SharedResponseDeserializer deserializer = *found;
    std::optional<OutputOrError> outcome;
    if (debug_enabled()) {
      auto deserializing = in_span("deserialization", std::nullopt, deserialize(*in_context, deserializer, bag));
      outcome.emplace(co_await std::move(deserializing));
    } else {
      // Without spans, the parts that do not wait run in place (a body in memory needs no read).
      outcome = deserialize_streaming(*in_context, deserializer);
      if (!outcome && in_memory_within_limit(*in_context, bag)) {
        outcome.emplace(deserialize_nonstreaming(*in_context, deserializer, bag));
      }
      if (!outcome) {
        auto rest = read_and_deserialize(*in_context, deserializer, bag);
        outcome.emplace(co_await std::move(rest));
      }
    }
    KIV_TRACE({{"output_or_error", base::dbg(*outcome)}}, "");
    ctx.set_output_or_error(std::move(*outcome));
  }

  ctx.enter_after_deserialization_phase();
  halted(ctx, hooks(components).read_after_deserialization(ctx, components, bag));
}

// The completion hooks do not suspend: they run in place, and only a span (DEBUG) makes a task
// of them.
void finally_attempt_hooks(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components) {
  continued(ctx, hooks(components).modify_before_attempt_completion(ctx, components, bag));
  continued(ctx, hooks(components).read_after_attempt(ctx, components, bag));
}

base::awaitable<void> finally_attempt_inner(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components) {
  finally_attempt_hooks(ctx, bag, components);
  co_return;
}

void finally_op_hooks(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components) {
  continued(ctx, hooks(components).modify_before_completion(ctx, components, bag));
  continued(ctx, hooks(components).read_after_execution(ctx, components, bag));
}

base::awaitable<void> finally_op_inner(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components) {
  finally_op_hooks(ctx, bag, components);
  co_return;
}

// The outcome of a step run under a timeout: nothing, or the call's error.
using StepOutcome = std::expected<std::monostate, OperationSdkError>;

// One pass of the loop under the attempt timeout: the attempt and its completion hooks.
base::awaitable<StepOutcome> run_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components,
                                            StopPoint stop_point, std::uint32_t attempt) {
  KIV_DEBUG("beginning attempt #{}", attempt);
  auto trying = in_span("try_attempt", attempt, try_attempt(ctx, bag, components, stop_point));
  co_await std::move(trying);
  if (debug_enabled()) {
    auto finishing = in_span("finally_attempt", attempt, finally_attempt(ctx, bag, components));
    co_await std::move(finishing);
  } else {
    finally_attempt_hooks(ctx, bag, components);
  }
  co_return StepOutcome{};
}

// A retry delay asked for by the strategy, its sleep already running.
// The request made from the input, put in the context; false when serialization failed (the
// context is halted). Not part of the coroutine, so that its values stay out of its frame.
bool serialize(InterceptorContext& ctx, ConfigBag& bag) {
  SyncSpan span("serialization");
  const SharedRequestSerializer* found = bag.load<SharedRequestSerializer>();
  if (found == nullptr) base::panic("request serializer must be in the config bag");
  const SharedRequestSerializer serializer = *found;
  std::optional<Input> input = ctx.take_input();
  if (!input) base::panic("input set at this point");
  auto request = serializer.serialize_input(std::move(*input), bag);
  if (!request) {
    halt(ctx, OrchestratorError::other(std::move(request).error()));
    return false;
  }
  ctx.set_request(std::move(*request));
  return true;
}

struct PendingDelay {
  std::chrono::nanoseconds duration;
  nxr_trelk_async::rt::sleep::Sleep sleep;
};

base::awaitable<void> try_op_inner(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components,
                                   StopPoint stop_point) {
  if (halted(ctx, hooks(components).modify_before_serialization(ctx, components, bag))) co_return;
  if (halted(ctx, hooks(components).read_before_serialization(ctx, components, bag))) co_return;

  ctx.enter_serialization_phase();
  if (!serialize(ctx, bag)) co_return;

  if (const items::LoadedRequestBody* loading = bag.load<items::LoadedRequestBody>(); loading && loading->is_requested()) {
    KIV_DEBUG("loading request body into memory");
    Request* request = ctx.request_mut();
    auto collecting = http::collect_body(request->take_body());
    std::expected<base::Bytes, base::BoxError> bytes = co_await std::move(collecting);
    if (!bytes) {
      halt(ctx, OrchestratorError::other(std::move(bytes).error()));
      co_return;
    }
    ctx.request_mut()->body_mut() = nxr_trelk_types::body::SdkBody(*bytes);
    bag.interceptor_state().store_put(items::LoadedRequestBody::loaded(std::move(*bytes)));
  }

  ctx.enter_before_transmit_phase();
  if (halted(ctx, hooks(components).read_after_serialization(ctx, components, bag))) co_return;
  if (halted(ctx, hooks(components).modify_before_retry_loop(ctx, components, bag))) co_return;

  const auto& strategy = components.retry_strategy();
  {
    auto initial = strategy.should_attempt_initial_request(components, bag);
    if (!initial) {
      halt(ctx, OrchestratorError::other(std::move(initial).error()));
      co_return;
    }
    switch (initial->kind()) {
      case ShouldAttempt::Kind::Yes:
        KIV_DEBUG("retry strategy has OKed initial request");
        break;
      case ShouldAttempt::Kind::No:
        halt(ctx, OrchestratorError::other(base::BoxError::msg(
                      "the retry strategy indicates that an initial request shouldn't be made, but it didn't specify why")));
        co_return;
      case ShouldAttempt::Kind::AfterDelay: {
        auto sleep_impl = components.sleep_impl();
        if (!sleep_impl) {
          halt(ctx, OrchestratorError::other(base::BoxError::msg(
                        "the retry strategy requested a delay before sending the initial request, but no 'async sleep' "
                        "implementation was set")));
          co_return;
        }
        KIV_DEBUG("retry strategy has OKed initial request after a {} delay", base::debug_duration(initial->delay()));
        auto waiting = sleep_impl->sleep(initial->delay()).wait();
        co_await std::move(waiting);
        break;
      }
    }
  }

  ctx.save_checkpoint();

  std::optional<PendingDelay> pending;
  for (std::uint32_t attempt = 1;; ++attempt) {
    KIV_TRACE("checking if context can be rewound for attempt #{}", attempt);
    if (ctx.rewind(bag) == RewindOutcome::NotPossible) {
      KIV_DEBUG("request cannot be retried since the request body cannot be cloned");
      break;
    }
    bag.interceptor_state().store_put(RequestAttempts(attempt));
    if (pending) {
      PendingDelay delay = std::move(*pending);
      pending.reset();
      KIV_DEBUG("delaying for {}", base::debug_duration(delay.duration));
      auto waiting = std::move(delay.sleep).wait();
      co_await std::move(waiting);
    }
    MaybeTimeoutConfig attempt_timeout = MaybeTimeoutConfig::create(components, bag, TimeoutKind::OperationAttempt);
    KIV_TRACE({{"attempt_timeout_config", base::dbg(attempt_timeout)}}, "");
    StepOutcome outcome;
    if (!attempt_timeout.bounds() && !debug_enabled()) {
      // Unbounded and without spans, the attempt runs in this task rather than in one of its own.
      auto trying = try_attempt(ctx, bag, components, stop_point);
      co_await std::move(trying);
      finally_attempt_hooks(ctx, bag, components);
    } else {
      auto bounded = timeout::maybe_timeout(run_attempt(ctx, bag, components, stop_point, attempt), std::move(attempt_timeout));
      outcome = co_await std::move(bounded);
    }
    if (!outcome) continue_on_error(ctx, OrchestratorError::timeout(std::move(outcome).error().into_source()));

    auto decision = strategy.should_attempt_retry(ctx, components, bag);
    if (!decision) {
      halt(ctx, OrchestratorError::other(std::move(decision).error()));
      co_return;
    }
    if (decision->kind() == ShouldAttempt::Kind::Yes) continue;
    if (decision->kind() == ShouldAttempt::Kind::No) {
      KIV_DEBUG("a retry is either unnecessary or not possible, exiting attempt loop");
      break;
    }
    auto sleep_impl = components.sleep_impl();
    if (!sleep_impl) {
      halt(ctx, OrchestratorError::other(base::BoxError::msg(
                    "the retry strategy requested a delay before sending the retry request, but no 'async sleep' "
                    "implementation was set")));
      co_return;
    }
    // The sleep starts now and runs while the next pass rewinds.
    pending.emplace(PendingDelay{decision->delay(), sleep_impl->sleep(decision->delay())});
  }
}

using ContextOutcome = std::expected<InterceptorContext, OperationSdkError>;

// The end of the operation: a failed context gives the call's error.
StepOutcome operation_outcome(InterceptorContext& ctx) {
  if (!ctx.is_failed()) return StepOutcome{};
  CallResult failed = std::move(ctx).finalize();
  return std::unexpected(std::move(failed).error());
}

// What runs under the operation timeout. The context stays the caller's: a success leaves it
// there to be finalized or handed out, a failure is given as the call's error.
base::awaitable<StepOutcome> run_operation(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components,
                                              StopPoint stop_point) {
  if (!ctx.is_failed()) {
    auto operating = try_op(ctx, bag, components, stop_point);
    co_await std::move(operating);
  }
  if (debug_enabled()) {
    auto finishing = finally_op(ctx, bag, components);
    co_await std::move(finishing);
  } else {
    finally_op_hooks(ctx, bag, components);
  }
  co_return operation_outcome(ctx);
}

}  // namespace

void fmt_debug(base::DebugFormatter& f, StopPoint stop_point) {
  f.write(stop_point == StopPoint::None ? "None" : "BeforeTransmit");
}

std::expected<RuntimeComponents, base::BoxError> apply_configuration(InterceptorContext& ctx, ConfigBag& bag,
                                                                     const RuntimePlugins& runtime_plugins) {
  SyncSpan span("apply_configuration");
  auto client = runtime_plugins.apply_client_configuration(bag);
  if (!client) return std::unexpected(std::move(client).error());
  continued(ctx, Interceptors(client->interceptors()).read_before_execution(false, ctx, bag));
  auto operation = runtime_plugins.apply_operation_configuration(bag);
  if (!operation) return std::unexpected(std::move(operation).error());
  continued(ctx, Interceptors(operation->interceptors()).read_before_execution(true, ctx, bag));

  // The merged orchestrator components: the client's, then the operation's over them. Both
  // builders are this call's own: the client's becomes the merged one (a merge of it into an
  // empty builder gives the same components), and the operation's handles are moved rather than
  // copied (a copied handle is a reference count every concurrent call of the client writes).
  nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder& merged = *client;
  merged.merge_from(std::move(*operation));
  auto components = std::move(merged).build();
  if (!components) return std::unexpected(base::BoxError(std::move(components).error()));

  TimeoutConfig timeouts = bag.sourced_get<MergeTimeoutConfig>();
  KIV_DEBUG("timeout settings for this operation: {}", base::debug_string(timeouts));
  bag.interceptor_state().store_put(std::move(timeouts));

  if (auto valid = components->validate_final_config(bag); !valid) return std::unexpected(std::move(valid).error());
  return components;
}

base::awaitable<void> try_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components,
                             StopPoint stop_point) {
  return in_span("try_op", std::nullopt, try_op_inner(ctx, bag, components, stop_point));
}

base::awaitable<void> finally_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components) {
  return in_span("finally_op", std::nullopt, finally_op_inner(ctx, bag, components));
}

base::awaitable<void> try_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components,
                                  StopPoint stop_point) {
  return try_attempt_inner(ctx, bag, components, stop_point);
}

base::awaitable<void> finally_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components) {
  return finally_attempt_inner(ctx, bag, components);
}

namespace {

// The call itself, ended by `finish` (given the context and the outcome: the context handed out
// as it is, or finalized into the output): one task for the whole call, whichever entry point
// started it.
template <class R, class Finish>
base::awaitable<R> run_call(Input input, const RuntimePlugins& runtime_plugins, StopPoint stop_point, Finish finish) {
  ConfigBag bag = ConfigBag::base();
  InterceptorContext ctx(std::move(input));
  std::expected<RuntimeComponents, base::BoxError> components = apply_configuration(ctx, bag, runtime_plugins);
  if (!components) {
    co_return finish(ctx, StepOutcome(std::unexpected(OperationSdkError::construction_failure(std::move(components).error()))));
  }
  KIV_TRACE({{"runtime_components", base::dbg(*components)}}, "");
  MaybeTimeoutConfig operation_timeout = MaybeTimeoutConfig::create(*components, bag, TimeoutKind::Operation);
  KIV_TRACE({{"operation_timeout_config", base::dbg(operation_timeout)}}, "");
  if (!operation_timeout.bounds() && !debug_enabled()) {
    // Unbounded and without spans, the operation runs in this task rather than in one of its own.
    if (!ctx.is_failed()) {
      auto operating = try_op(ctx, bag, *components, stop_point);
      co_await std::move(operating);
    }
    finally_op_hooks(ctx, bag, *components);
    co_return finish(ctx, operation_outcome(ctx));
  }
  auto bounded = timeout::maybe_timeout(run_operation(ctx, bag, *components, stop_point), std::move(operation_timeout));
  StepOutcome outcome = co_await std::move(bounded);
  co_return finish(ctx, std::move(outcome));
}

}  // namespace

base::awaitable<std::expected<InterceptorContext, OperationSdkError>> invoke_with_stop_point(
    std::string_view, std::string_view, Input input, const RuntimePlugins& runtime_plugins, StopPoint stop_point) {
  return run_call<ContextOutcome>(std::move(input), runtime_plugins, stop_point,
                                  [](InterceptorContext& ctx, StepOutcome outcome) -> ContextOutcome {
                                    if (!outcome) return std::unexpected(std::move(outcome).error());
                                    return std::move(ctx);
                                  });
}

base::awaitable<CallResult> invoke(std::string_view, std::string_view, Input input, const RuntimePlugins& runtime_plugins) {
  return run_call<CallResult>(std::move(input), runtime_plugins, StopPoint::None,
                              [](InterceptorContext& ctx, StepOutcome outcome) -> CallResult {
                                if (!outcome) return std::unexpected(std::move(outcome).error());
                                return std::move(ctx).finalize();
                              });
}

}  // namespace nxr_trelk_runtime::client::orchestrator
