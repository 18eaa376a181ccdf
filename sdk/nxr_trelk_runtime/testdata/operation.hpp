/*
 * Builds a complete fake operation that the orchestrator can run without a network, and logs what
 * was done with it. Operation's constructor fills a config layer and a components builder, and
 * `plugins()` moves both into runtime plugins along with two hook recorders. After that, test and
 * fakes meet in three shared records, for connector, strategy and hooks, whose mutexes the fakes
 * hold while they touch a script or log. Layer, components and failing hooks must be settled
 * before `plugins()`; scripts can still change until they are used.
 */
#pragma once
// One operation assembled by hand for the orchestrator's tests: a text serializer and
// deserializer, no-auth, a fixed endpoint, a scripted retry strategy, a scripted connector and
// a recording interceptor. Each fake keeps its log in a shared record the test reads.
//
//   testdata::Operation op;
//   op.connector->script({Reply{500}, Reply{200, "ok"}});
//   op.strategy->retries = {ShouldAttempt::yes(), ShouldAttempt::no()};
//   auto plugins = op.plugins();
//   auto r = base::block_on(orchestrator::invoke("svc", "Op", Input::erase(std::string("in")), plugins));

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/time.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_runtime/client/auth/no_auth.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_runtime/client/orchestrator/endpoints.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/retries.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_runtime_api/client/ser_de.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::testdata::operation {

using namespace nxr_trelk_runtime_api::client;
using interceptors::context::Error;
using interceptors::context::Input;
using interceptors::context::InterceptorContext;
using interceptors::context::Output;
using interceptors::context::OutputOrError;
using nxr_trelk_runtime_api::http::Request;
using nxr_trelk_runtime_api::http::Response;
using nxr_trelk_types::body::SdkBody;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using result::ConnectorError;
using retries::ShouldAttempt;
using runtime_components::RuntimeComponents;
using runtime_components::RuntimeComponentsBuilder;
using OrchError = orchestrator::OrchestratorError<Error>;

// Fills both parameter slots, auth options and endpoint, that Operation puts in its layer; the
// resolvers used here are fixed, so it carries no data.
struct NoParams {
  void fmt_debug(base::DebugFormatter& f) const { f.write("NoParams"); }
};

// The operation's modelled error: the status and body of a response that was not 2xx.
struct ServiceFailure {
  std::uint16_t status;
  std::string body;
  std::string message() const { return "service failure " + std::to_string(status); }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("ServiceFailure").field("status", status).field("body", body).finish();
  }
};

// A body that gives its chunks once and then `error` (when set); it cannot be replayed.
class ScriptedBody final : public nxr_trelk_types::body::HttpBody {
 public:
  // `reads`, when given, counts the calls of next_frame.
  ScriptedBody(std::vector<std::string> chunks, std::optional<std::string> error, std::shared_ptr<int> reads = nullptr)
      : chunks_(chunks.begin(), chunks.end()), error_(std::move(error)), reads_(std::move(reads)) {}
  // Each call gives one item. With chunks "a" and "b" and the error "boom", four calls give a, b,
  // the error and then the end.
  base::awaitable<std::optional<std::expected<nxr_trelk_types::body::Frame, base::BoxError>>> next_frame() override {
    using Result = std::optional<std::expected<nxr_trelk_types::body::Frame, base::BoxError>>;
    // Counted before anything is chosen, so the calls that return the error or the end count too.
    if (reads_) ++*reads_;
    if (!chunks_.empty()) {
      std::string chunk = std::move(chunks_.front());
      chunks_.pop_front();
      co_return Result(nxr_trelk_types::body::Frame(base::Bytes(std::move(chunk))));
    }
    // The exchange empties `error_`, so the error is given once and the call after it reports the
    // end.
    if (error_) co_return Result(std::unexpected(base::BoxError::msg(*std::exchange(error_, std::nullopt))));
    // Set only when the end has been handed out. After the last chunk `is_end_stream` is still
    // false, so a reader that relies on it goes on to meet a pending error.
    ended_ = true;
    co_return std::nullopt;
  }
  bool is_end_stream() const override { return ended_; }
  nxr_trelk_types::body::SizeHint size_hint() const override { return {}; }

 private:
  // A deque because chunks are taken from the front.
  std::deque<std::string> chunks_;
  std::optional<std::string> error_;
  std::shared_ptr<int> reads_;
  bool ended_ = false;
};

// Wraps the chunks without a read counter; a test that counts reads builds ScriptedBody itself.
inline SdkBody one_shot(std::vector<std::string> chunks, std::optional<std::string> error = std::nullopt) {
  return SdkBody::from_body(std::make_unique<ScriptedBody>(std::move(chunks), std::move(error)));
}

// Serializes the input text as a POST body to "/op"; `one_shot` makes a body that cannot be
// replayed; `authorization` adds that header.
struct TextSerializer final : ser_de::SerializeRequest {
  explicit TextSerializer(bool one_shot = false, std::optional<std::string> auth = std::nullopt)
      : one_shot_body(one_shot), authorization(std::move(auth)) {}
  bool one_shot_body;
  std::optional<std::string> authorization;
  void fmt_debug(base::DebugFormatter& f) const override { f.write("TextSerializer"); }
  // The input "in" becomes a POST to "/op" with the body "in". There are two ways to fail: an
  // input that is not a std::string, and the reserved text "unserializable", with which a test
  // provokes a serialization error.
  std::expected<Request, base::BoxError> serialize_input(Input input, ConfigBag&) const override {
    auto text = std::move(input).downcast<std::string>();
    if (!text) return std::unexpected(base::BoxError::msg("input is not text"));
    if (*text == "unserializable") return std::unexpected(base::BoxError::msg("cannot serialize"));
    // Here `one_shot` is the function above, not the constructor's flag of that name. The SdkBody
    // made straight from text keeps its bytes in memory.
    Request request(one_shot_body ? one_shot({*text}) : SdkBody(*text));
    request.set_method(nxr_trelk_runtime_api::http::Method::POST);
    (void)request.set_uri("/op");
    if (authorization) (void)request.headers_mut().insert("authorization", *authorization);
    return request;
  }
};

// 2xx: the body text as the output; otherwise a ServiceFailure. `streams` takes over every
// response without reading its body.
struct TextDeserializer final : ser_de::DeserializeResponse {
  explicit TextDeserializer(bool streaming = false) : streams(streaming) {}
  bool streams;
  void fmt_debug(base::DebugFormatter& f) const override { f.write("TextDeserializer"); }
  // Returning nothing passes the response on to `deserialize_nonstreaming`. When `streams` is set
  // the output is "streamed" whatever the status, so a 500 also counts as success.
  std::optional<OutputOrError> deserialize_streaming(Response&) const override {
    if (!streams) return std::nullopt;
    return OutputOrError(Output::erase(std::string("streamed")));
  }
  OutputOrError deserialize_nonstreaming(const Response& response) const override {
    // A body whose bytes are not in memory is not read here; the marker text takes its place in
    // the output or the failure.
    std::string body(response.body().bytes().value_or("<not in memory>"));
    const auto status = response.status().as_u16();
    // 200 to 299 succeed. A 300 or a 404 becomes a ServiceFailure with that status and the body
    // text, wrapped as an operation error rather than a connector or serialization error.
    if (status >= 200 && status < 300) return Output::erase(std::move(body));
    return std::unexpected(OrchError::operation(Error::erase(ServiceFailure{status, std::move(body)})));
  }
};

// What the connector does with one request.
struct Reply {
  // The defaults make `Reply{}` a 200 "ok" and `Reply{500}` a 500 whose body is still "ok". The
  // constructor is not explicit, so a bare status converts to a Reply.
  Reply(std::uint16_t s = 200, std::string b = "ok", std::function<SdkBody()> make = {})
      : status(s), body(std::move(b)), make_body(std::move(make)) {}
  std::uint16_t status;
  std::string body;
  // Called anew for each response, so every reply can have its own streaming body, such as one
  // from `one_shot`.
  std::function<SdkBody()> make_body;  // used instead of `body` when set
};
struct Refuse {
  ConnectorError::Kind kind = ConnectorError::Kind::Io;
  std::string text = "connection reset";
};
// Waits (on the process clock) for `delay` before replying; without a delay, until cancelled.
struct Wait {
  // `Wait{}` never answers in a test's lifetime, while `Wait(std::chrono::seconds(2), Reply{500})`
  // answers 500 after two seconds of the process clock.
  explicit Wait(std::optional<std::chrono::nanoseconds> d = std::nullopt, Reply r = {}) : delay(d), then(std::move(r)) {}
  std::optional<std::chrono::nanoseconds> delay;
  Reply then;
};
using Step = std::variant<Reply, Refuse, Wait>;

// The connector fills this by position as method, uri, body, headers, so the order of the data
// members must be kept.
struct SeenRequest {
  std::string method;
  std::string uri;
  // A streaming body is logged as empty text and is not consumed by the logging.
  std::string body;  // the bytes when in memory
  std::optional<std::string> header(std::string_view) const;
  std::vector<std::pair<std::string, std::string>> headers;
};
inline std::optional<std::string> SeenRequest::header(std::string_view name) const {
  // Names are compared exactly, including case. For a repeated name the first value is returned;
  // the others can be read from `headers`.
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// The connector's script and log. An empty script answers 200 "ok".
struct ConnectorRecord {
  // Guards `steps`, `seen` and `settings`. `cancelled` is atomic instead, because it is raised
  // from a destructor that does not take the lock.
  std::mutex mutex;
  std::deque<Step> steps;
  std::vector<SeenRequest> seen;
  // One entry for each time the client was asked for a connector, not for each request.
  std::vector<http::HttpConnectorSettings> settings;
  std::atomic<int> cancelled{0};

  void script(std::vector<Step> s) {
    std::lock_guard lock(mutex);
    // Replaces whatever is left of an earlier script instead of adding to it; `seen` is kept.
    steps.assign(s.begin(), s.end());
  }
  // Counts requests that arrived, whatever became of them: refused and cancelled ones are
  // included.
  std::size_t calls() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// The status must be one that StatusCode accepts, since the result is dereferenced directly. The
// reply itself is left unchanged, its text being copied.
inline Response make_response(const Reply& reply) {
  SdkBody body = reply.make_body ? reply.make_body() : SdkBody(reply.body);
  return Response(*nxr_trelk_runtime_api::http::StatusCode::try_from(reply.status), std::move(body));
}

class ScriptedConnector final : public http::HttpConnector {
 public:
  explicit ScriptedConnector(std::shared_ptr<ConnectorRecord> record) : record_(std::move(record)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("ScriptedConnector"); }
  http::HttpConnectorFuture call(Request request) const override {
    // Stays in force when the script is empty, which gives the 200 "ok".
    Step step = Reply{};
    {
      // The lock covers the log entry and the taking of the step, so with concurrent calls the nth
      // request seen gets the nth step. It ends before the reply is built, because `make_body` is
      // the test's own code and could lock the same record.
      std::lock_guard lock(record_->mutex);
      SeenRequest seen{std::string(request.method().as_str()), request.uri().as_string(),
                       std::string(request.body().bytes().value_or("")), {}};
      for (const auto& [name, value] : request.headers()) seen.headers.emplace_back(std::string(name), std::string(value));
      // Logged before the step is looked at, so a refused or endless call is in the log as well.
      record_->seen.push_back(std::move(seen));
      if (!record_->steps.empty()) {
        step = std::move(record_->steps.front());
        record_->steps.pop_front();
      }
    }
    using Outcome = std::expected<Response, ConnectorError>;
    // Replies and refusals are ready results; only Wait goes through a coroutine.
    if (auto* reply = std::get_if<Reply>(&step)) return Outcome(make_response(*reply));
    if (auto* refuse = std::get_if<Refuse>(&step)) {
      auto source = base::BoxError::msg(refuse->text);
      // The kind decides which ConnectorError is made; the text becomes its source in each case.
      switch (refuse->kind) {
        case ConnectorError::Kind::Timeout:
          return Outcome(std::unexpected(ConnectorError::timeout(std::move(source))));
        case ConnectorError::Kind::User:
          return Outcome(std::unexpected(ConnectorError::user(std::move(source))));
        case ConnectorError::Kind::Io:
          return Outcome(std::unexpected(ConnectorError::io(std::move(source))));
        case ConnectorError::Kind::Other:
          return Outcome(std::unexpected(ConnectorError::other(std::move(source), std::nullopt)));
      }
    }
    return wait(record_, std::get<Wait>(std::move(step)));
  }

 private:
  // Takes the record by shared_ptr, so the coroutine keeps it alive even if the connector is gone
  // before the wait ends.
  static base::awaitable<std::expected<Response, ConnectorError>> wait(std::shared_ptr<ConnectorRecord> record, Wait step) {
    // Counts a wait that was cut short by its caller.
    struct Guard {
      ConnectorRecord* record;
      bool finished = false;
      // Runs when the coroutine's frame is destroyed. If that happens during the sleep, `finished`
      // is still false and the wait counts as cancelled. The raw pointer is valid here because
      // locals go before the coroutine's parameters.
      ~Guard() {
        if (!finished) ++record->cancelled;
      }
    } guard{record.get()};
    // No delay means 8760 hours, so in practice only dropping the call ends it.
    co_await base::sleep(step.delay.value_or(std::chrono::hours(24 * 365)));
    // Must come after the sleep and before the response is built: from here on the wait counts as
    // completed.
    guard.finished = true;
    co_return make_response(step.then);
  }
  std::shared_ptr<ConnectorRecord> record_;
};

class ScriptedHttpClient final : public http::HttpClient {
 public:
  explicit ScriptedHttpClient(std::shared_ptr<ConnectorRecord> record) : record_(std::move(record)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("ScriptedHttpClient"); }
  http::SharedHttpConnector http_connector(const http::HttpConnectorSettings& settings,
                                           const RuntimeComponents&) const override {
    {
      std::lock_guard lock(record_->mutex);
      record_->settings.push_back(settings);
    }
    // Every connector made here shares the one record, so the script runs on across attempts even
    // if each attempt asks for a new connector.
    return http::SharedHttpConnector(ScriptedConnector(record_));
  }

 private:
  std::shared_ptr<ConnectorRecord> record_;
};

// The strategy's script and log: the initial answer, then one answer per retry question (No
// once the list is used up); the RequestAttempts each question saw.
struct StrategyRecord {
  std::mutex mutex;
  // Answers only the question before the first attempt; it is not used up and does not touch
  // `retries`.
  ShouldAttempt initial = ShouldAttempt::yes();
  std::deque<ShouldAttempt> retries;
  // Grows by one for each retry question, also when `retries` is empty, so its size is the number
  // of questions asked.
  std::vector<std::uint32_t> attempts_seen;
};

class ScriptedStrategy final : public retries::RetryStrategy {
 public:
  explicit ScriptedStrategy(std::shared_ptr<StrategyRecord> record) : record_(std::move(record)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("ScriptedStrategy"); }
  std::expected<ShouldAttempt, base::BoxError> should_attempt_initial_request(const RuntimeComponents&,
                                                                              const ConfigBag&) const override {
    std::lock_guard lock(record_->mutex);
    return record_->initial;
  }
  std::expected<ShouldAttempt, base::BoxError> should_attempt_retry(const InterceptorContext&, const RuntimeComponents&,
                                                                    const ConfigBag& bag) const override {
    std::lock_guard lock(record_->mutex);
    // The count comes from the config bag; 0 is logged when the bag holds no RequestAttempts.
    const auto* attempts = bag.load<retries::RequestAttempts>();
    record_->attempts_seen.push_back(attempts ? attempts->attempts() : 0);
    // With {yes, no} the first question gets yes and the second no, and any further one gets no
    // from here. An empty list therefore means no retries.
    if (record_->retries.empty()) return ShouldAttempt::no();
    ShouldAttempt next = record_->retries.front();
    record_->retries.pop_front();
    return next;
  }

 private:
  std::shared_ptr<StrategyRecord> record_;
};

// Every hook that ran, as "tag:hook", in order; the hooks named in `fail` fail.
struct HookRecord {
  std::mutex mutex;
  std::vector<std::string> ran;
  // Returns a copy, so the test can go through it while hooks are still being added.
  std::vector<std::string> hooks() {
    std::lock_guard lock(mutex);
    return ran;
  }
  // Wants the whole entry with its tag, such as "op:read_before_attempt".
  bool ran_hook(std::string_view entry) {
    std::lock_guard lock(mutex);
    return std::find(ran.begin(), ran.end(), entry) != ran.end();
  }
};

class HookRecorder final : public interceptors::Intercept {
 public:
  // The names in `fail` must match the hook methods' names exactly; a name that matches none has
  // no effect.
  HookRecorder(std::shared_ptr<HookRecord> record, std::string tag, std::set<std::string> fail = {})
      : record_(std::move(record)), tag_(std::move(tag)), fail_(std::move(fail)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write(tag_); }
  // The view points into `tag_`, so it is valid only as long as this recorder.
  std::string_view name() const override { return tag_; }

  // Written out because this hook gets no RuntimeComponents and so does not fit the macro.
  interceptors::HookResult read_before_execution(interceptors::BeforeSerializationInterceptorContextRef, ConfigBag&) const override {
    return note("read_before_execution");
  }
// Defines one override that logs its own name: `#hook` turns the method name into the text for
// `note`, so log entries and method names cannot drift apart.
#define NXR_TEST_HOOK(hook, View)                                                                   \
  interceptors::HookResult hook(interceptors::View, const RuntimeComponents&, ConfigBag&) const override { \
    return note(#hook);                                                                             \
  }
  NXR_TEST_HOOK(modify_before_serialization, BeforeSerializationInterceptorContextMut)
  NXR_TEST_HOOK(read_before_serialization, BeforeSerializationInterceptorContextRef)
  NXR_TEST_HOOK(read_after_serialization, BeforeTransmitInterceptorContextRef)
  NXR_TEST_HOOK(modify_before_retry_loop, BeforeTransmitInterceptorContextMut)
  NXR_TEST_HOOK(read_before_attempt, BeforeTransmitInterceptorContextRef)
  NXR_TEST_HOOK(modify_before_signing, BeforeTransmitInterceptorContextMut)
  NXR_TEST_HOOK(read_before_signing, BeforeTransmitInterceptorContextRef)
  NXR_TEST_HOOK(read_after_signing, BeforeTransmitInterceptorContextRef)
  NXR_TEST_HOOK(modify_before_transmit, BeforeTransmitInterceptorContextMut)
  NXR_TEST_HOOK(read_before_transmit, BeforeTransmitInterceptorContextRef)
  NXR_TEST_HOOK(read_after_transmit, BeforeDeserializationInterceptorContextRef)
  NXR_TEST_HOOK(modify_before_deserialization, BeforeDeserializationInterceptorContextMut)
  NXR_TEST_HOOK(read_before_deserialization, BeforeDeserializationInterceptorContextRef)
  NXR_TEST_HOOK(read_after_deserialization, AfterDeserializationInterceptorContextRef)
  NXR_TEST_HOOK(modify_before_attempt_completion, FinalizerInterceptorContextMut)
  NXR_TEST_HOOK(read_after_attempt, FinalizerInterceptorContextRef)
  NXR_TEST_HOOK(modify_before_completion, FinalizerInterceptorContextMut)
  NXR_TEST_HOOK(read_after_execution, FinalizerInterceptorContextRef)
#undef NXR_TEST_HOOK

 private:
  // Logs first and fails afterwards, so a failing hook is in the log too. With the tag "op" and
  // "read_before_attempt" in `fail`, the log gets "op:read_before_attempt" and the error reads "op
  // refused read_before_attempt".
  interceptors::HookResult note(std::string_view hook) const {
    {
      std::lock_guard lock(record_->mutex);
      record_->ran.push_back(tag_ + ":" + std::string(hook));
    }
    if (fail_.contains(std::string(hook))) return std::unexpected(base::BoxError::msg(tag_ + " refused " + std::string(hook)));
    return {};
  }
  std::shared_ptr<HookRecord> record_;
  std::string tag_;
  std::set<std::string> fail_;
};

// The "noAuth" scheme with a signer that marks the request "x-signed: yes".
class MarkingSigner final : public auth::Sign {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("MarkingSigner"); }
  // Uses neither the identity nor the endpoint's auth config; the header alone tells a test that
  // signing took place.
  std::expected<void, base::BoxError> sign_http_request(Request& request, const identity::Identity&,
                                                        auth::AuthSchemeEndpointConfig, const RuntimeComponents&,
                                                        const ConfigBag&) const override {
    (void)request.headers_mut().insert("x-signed", "yes");
    return {};
  }
};
class MarkingScheme final : public auth::AuthScheme {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("MarkingScheme"); }
  auth::AuthSchemeId scheme_id() const override { return auth::AuthSchemeId("noAuth"); }
  std::optional<identity::SharedIdentityResolver> identity_resolver(const auth::GetIdentityResolver& r) const override {
    // Looks the resolver up under the scheme's own id, which is why Operation registers one under
    // "noAuth".
    return r.identity_resolver(scheme_id());
  }
  // Refers to the member, so the signer lives as long as the scheme.
  const auth::Sign& signer() const override { return signer_; }

 private:
  MarkingSigner signer_;
};

// One operation: its layer and components, changed by the test before `plugins()`.
struct Operation {
  // The three records are created before the constructor body runs, which hands two of them to the
  // fakes. Test and fakes own them together, so logs can still be read after the plugins are gone.
  std::shared_ptr<ConnectorRecord> connector = std::make_shared<ConnectorRecord>();
  std::shared_ptr<StrategyRecord> strategy = std::make_shared<StrategyRecord>();
  std::shared_ptr<HookRecord> hooks = std::make_shared<HookRecord>();
  Layer layer{"operation"};
  RuntimeComponentsBuilder components{"operation"};
  // The client level: the recorder "client" (with its failing hooks) and the plugins' order.
  std::set<std::string> client_failures;
  // Hook names that fail in the "op" recorder; they are copied by `plugins()`, so later changes do
  // not reach it.
  std::set<std::string> operation_failures;

  explicit Operation(TextSerializer serializer = TextSerializer(), TextDeserializer deserializer = TextDeserializer()) {
    layer.store_put(ser_de::SharedRequestSerializer(std::move(serializer)));
    layer.store_put(ser_de::SharedResponseDeserializer(std::move(deserializer)));
    layer.store_put(auth::AuthSchemeOptionResolverParams(NoParams{}));
    layer.store_put(endpoint::EndpointResolverParams(NoParams{}));
    // The option resolver, the scheme and the identity resolver must all use the same id; changing
    // one alone breaks the link between them.
    components.set_auth_scheme_option_resolver(auth::StaticAuthSchemeOptionResolver({auth::AuthSchemeId("noAuth")}));
    components.push_auth_scheme(auth::SharedAuthScheme(MarkingScheme{}));
    components.set_identity_resolver(auth::AuthSchemeId("noAuth"),
                                     nxr_trelk_runtime::client::auth::no_auth::NoAuthIdentityResolver{});
    components.set_identity_cache(std::optional(nxr_trelk_runtime::client::identity::cache::IdentityCache::no_cache()));
    components.set_endpoint_resolver(
        nxr_trelk_runtime::client::orchestrator::endpoints::StaticUriEndpointResolver::uri("https://svc.example/base"));
    // The strategy gets the shared record and not a copy, so `retries` can be filled after this
    // point.
    components.set_retry_strategy(ScriptedStrategy(strategy));
    components.set_http_client(ScriptedHttpClient(connector));
    components.set_sleep_impl(nxr_trelk_async::rt::sleep::default_async_sleep());
  }

  // The client plugin (the "client" recorder) and the operation plugin (the layer, the "op"
  // recorder and the components). Consumes the layer.
  runtime_plugin::RuntimePlugins plugins() {
    // Added here and not in the constructor, so that failures the test sets after construction are
    // included.
    components.push_interceptor(HookRecorder(hooks, "op", operation_failures));
    RuntimeComponentsBuilder client("client");
    client.push_interceptor(HookRecorder(hooks, "client", client_failures));
    // Call this once, after all changes: `layer` and `components` are moved out, while the records
    // stay usable. The client's components hold nothing but its recorder; everything needed to run
    // comes with the operation plugin.
    return runtime_plugin::RuntimePlugins()
        .with_client_plugin(runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(client)))
        .with_operation_plugin(runtime_plugin::StaticRuntimePlugin()
                                   .with_config(std::move(layer).freeze())
                                   .with_runtime_components(std::move(components)));
  }
};

}  // namespace nxr_trelk_runtime::testdata::operation
