/*
 * Drives calls through invoke and invoke_with_stop_point and checks their outcomes, hook order,
 * retries, timeouts, trace redaction and body limits; read_body and log_response_body are also
 * tested directly. A call test builds an Operation, adjusts its connector script, strategy, layer
 * or components, and takes plugins() after that, then makes the call and looks at what the
 * connector, strategy, hooks and log capture recorded. Where a wait has to be controlled, the call
 * runs on a second thread while the test thread moves a ManualTime clock. One test uses a real
 * connection to a python3 peer, and the last one runs itself again in child processes.
 */
#include "nxr_trelk_runtime/client/orchestrator.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "nxr_trelk_http_client/client.hpp"
#include "nxr_trelk_runtime/client/orchestrator/http.hpp"
#include "nxr_trelk_runtime/client/timeout.hpp"
#include "nxr_trelk_runtime/testdata/channel_body.hpp"
#include "nxr_trelk_runtime/testdata/operation.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"
#include "nxr_trelk_types/timeout.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"

namespace {

using namespace nxr_trelk_runtime::client::orchestrator;
using namespace nxr_trelk_runtime::testdata::operation;
using nxr_trelk_runtime::testdata::ManualTime;
using nxr_trelk_types::timeout::TimeoutConfig;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace items = nxr_trelk_runtime_api::client::orchestrator;

// The input is handed over type-erased, as invoke takes it. The default "hello" is what the tests
// expect to find again as the request body.
Input text_input(std::string text = "hello") { return Input::erase(std::move(text)); }

// Blocks this thread until the call ends, so nobody moves a manual clock meanwhile. A test that
// needs the clock moved uses call_with_clock or puts this on a thread of its own.
CallResult call(const nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins& plugins, Input input = text_input()) {
  return base::block_on(invoke("svc", "Op", std::move(input), plugins));
}

// Runs the call on the runtime while this thread moves the manual clock in `step`s whenever
// something sleeps on it, pausing a little after each step so that what woke up runs (and
// sleeps again, or finishes) before the clock moves on.
// `may_advance` keeps the clock still while it says no (a step taken while an attempt runs would
// count against the attempt's timeout).
CallResult call_with_clock(ManualTime& time, const nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins& plugins,
                           milliseconds step = milliseconds(250), const std::function<bool()>& may_advance = {}) {
  std::optional<CallResult> result;
  std::atomic<bool> done{false};
  // The call needs its own thread because block_on holds the thread it runs on. Capturing by
  // reference is fine here: the thread is joined before any of these locals goes away.
  std::thread caller([&] {
    // The result is stored before done is set, and this thread reads it after the join, so it
    // needs no lock.
    result.emplace(base::block_on(invoke("svc", "Op", text_input(), plugins)));
    done = true;
  });
  // Thirty seconds of real time limit how long the clock is stepped. The join below waits for the
  // call itself.
  const auto give_up = std::chrono::steady_clock::now() + seconds(30);
  while (!done && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(3));
    // may_advance is asked last, when a step is otherwise certain to follow, so a callback may
    // count its "yes" as a step made. With the default 250 ms a 1 s timeout is reached after four
    // steps.
    if (!done && time.clock->sleepers() > 0 && (!may_advance || may_advance())) time.clock->advance(step);
  }
  caller.join();
  return std::move(*result);
}

std::string output_text(const CallResult& r) {
  // Errors are turned into text, so that a failed comparison with the expected output prints the
  // cause.
  if (!r) return "error: " + base::DisplayErrorContext(r.error());
  const auto* text = r->downcast_ref<std::string>();
  return text ? *text : "<not text>";
}

// The messages of the captured records that start with `prefix`.
std::vector<std::string> messages(const base::log::ScopedCapture& capture, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.message.starts_with(prefix)) out.push_back(r.message);
  }
  return out;
}

// Null for a success, for an error of another kind and for a service error that holds another
// type. The pointer leads into `r`, so `r` must outlive it.
const ServiceFailure* service_failure(const CallResult& r) {
  if (r) return nullptr;
  const auto* service = r.error().as_service_error();
  return service ? service->err().downcast_ref<ServiceFailure>() : nullptr;
}

TEST(Invoke, RetriesUntilTheStrategyStopsWithAttemptsCountedWithoutGaps) {
  base::log::ScopedCapture capture;
  Operation op;
  op.connector->script({Reply{500, "busy"}, Reply{500, "busy"}, Reply{200, "done"}});
  // Two decisions to retry allow three attempts, which matches the three scripted answers 500, 500
  // and 200.
  op.strategy->retries = {ShouldAttempt::yes(), ShouldAttempt::yes()};
  auto plugins = op.plugins();
  auto r = call(plugins);
  EXPECT_EQ(output_text(r), "done");
  EXPECT_EQ(op.connector->calls(), 3u);
  EXPECT_EQ(op.strategy->attempts_seen, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(messages(capture, "beginning attempt #"),
            (std::vector<std::string>{"beginning attempt #1", "beginning attempt #2", "beginning attempt #3"}));
  // Every retry starts from the checkpoint: the same signed request each time.
  for (const auto& seen : op.connector->seen) {
    EXPECT_EQ(seen.uri, "https://svc.example/base/op");
    EXPECT_EQ(seen.body, "hello");
    EXPECT_EQ(seen.header("x-signed"), "yes");
  }
  EXPECT_TRUE(capture.contains("a retry is either unnecessary or not possible, exiting attempt loop"));
  // The phases ran in their spans.
  bool attempt_span = false;
  for (const auto& rec : capture.records()) {
    if (rec.message == "beginning attempt #1") {
      // The message is logged before the attempt's own span matters, so it is looked for under
      // try_op. For try_attempt it is enough that one record lies inside it.
      EXPECT_NE(std::find(rec.spans.begin(), rec.spans.end(), "try_op"), rec.spans.end());
    }
    if (std::find(rec.spans.begin(), rec.spans.end(), "try_attempt") != rec.spans.end()) attempt_span = true;
  }
  EXPECT_TRUE(attempt_span);
}

TEST(Invoke, HooksRunInTheirOrderAroundEachAttempt) {
  Operation op;
  op.connector->script({Reply{500}, Reply{200}});
  op.strategy->retries = {ShouldAttempt::yes()};
  auto plugins = op.plugins();
  ASSERT_TRUE(call(plugins));
  std::vector<std::string> ops;
  for (const auto& h : op.hooks->hooks()) {
    // The hook log names the interceptor before the colon. Only the entries of the operation's are
    // compared, with the three characters "op:" cut off.
    if (h.starts_with("op:")) ops.push_back(h.substr(3));
  }
  // The hooks of one attempt, from first to last. The list is used twice below, since the attempt
  // that got a 500 runs the same hooks as the one that got a 200.
  const std::vector<std::string> attempt = {"read_before_attempt",         "modify_before_signing",
                                            "read_before_signing",         "read_after_signing",
                                            "modify_before_transmit",      "read_before_transmit",
                                            "read_after_transmit",         "modify_before_deserialization",
                                            "read_before_deserialization", "read_after_deserialization",
                                            "modify_before_attempt_completion", "read_after_attempt"};
  // The hooks before the loop run once, however many attempts follow. The whole expectation is 5 +
  // 12 + 12 + 2 = 31 entries.
  std::vector<std::string> want = {"read_before_execution", "modify_before_serialization", "read_before_serialization",
                                   "read_after_serialization", "modify_before_retry_loop"};
  want.insert(want.end(), attempt.begin(), attempt.end());
  want.insert(want.end(), attempt.begin(), attempt.end());
  want.insert(want.end(), {"modify_before_completion", "read_after_execution"});
  EXPECT_EQ(ops, want);
}

TEST(Invoke, TheRetryDelayIsWaitedOutsideTheAttemptTimeout) {
  ManualTime time;
  base::log::ScopedCapture capture;
  Operation op;
  // The 1 s attempt timeout is much shorter than the 5 s delay. If the delay counted as part of an
  // attempt, the call would end in a timeout instead of reaching the second answer.
  op.layer.store_put(TimeoutConfig::builder().operation_attempt_timeout(seconds(1)).build());
  op.connector->script({Reply{500}, Reply{200, "second"}});
  op.strategy->retries = {ShouldAttempt::after_delay(seconds(5))};
  auto plugins = op.plugins();
  // The clock moves once, by the delay, while the delay is waited between the attempts.
  auto strategy = op.strategy;
  bool moved = false;
  // The callback runs on the test thread while the call uses the strategy on another, hence the
  // lock.
  auto r = call_with_clock(time, plugins, milliseconds(5000), [strategy, &moved] {
    std::lock_guard lock(strategy->mutex);
    // One entry in attempts_seen means that the strategy has been asked about the first attempt
    // and the second has not been judged. A further step of 5 s could fall into the second attempt
    // and exceed its 1 s, so one step is all it allows.
    if (moved || strategy->attempts_seen.size() != 1) return false;
    moved = true;
    return true;
  });
  EXPECT_EQ(output_text(r), "second");
  EXPECT_EQ(op.connector->calls(), 2u);
  EXPECT_TRUE(capture.contains("delaying for 5s"));
  // An attempt timeout would have been logged with this message, so its absence shows that the
  // delay did not trigger one.
  EXPECT_TRUE(messages(capture, "encountered orchestrator error; continuing").empty());
}

TEST(Invoke, AnAttemptTimeoutOnEveryAttemptEndsInATimeoutError) {
  ManualTime time;
  base::log::ScopedCapture capture;
  Operation op;
  op.layer.store_put(TimeoutConfig::builder().operation_attempt_timeout(seconds(1)).build());
  // A Wait without arguments does not answer, so each of the three attempts can end only through
  // its timeout, after four clock steps of 250 ms.
  op.connector->script({Wait{}, Wait{}, Wait{}});
  op.strategy->retries = {ShouldAttempt::yes(), ShouldAttempt::yes()};
  auto plugins = op.plugins();
  auto r = call_with_clock(time, plugins);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().as_timeout_error(), nullptr) << base::debug_string(r.error());
  EXPECT_EQ(r.error().source()->message(), "operation attempt timeout (single attempt) occurred after 1s");
  // One record per attempt: a timed-out attempt is noted and the loop goes on to the strategy's
  // decision.
  EXPECT_EQ(messages(capture, "encountered orchestrator error; continuing").size(), 3u);
  EXPECT_EQ(op.connector->calls(), 3u);
  // A timeout also drops the pending connector call, which the connector counts as cancelled.
  EXPECT_EQ(op.connector->cancelled.load(), 3);
  // The hooks after the transmission never ran; the completion hooks did.
  EXPECT_FALSE(op.hooks->ran_hook("op:read_after_transmit"));
  EXPECT_TRUE(op.hooks->ran_hook("op:read_after_execution"));
}

TEST(Invoke, TheOperationTimeoutCancelsTheCallAndRunsNoCompletionHook) {
  ManualTime time;
  Operation op;
  // This timeout lies around the whole call, hooks included. When it fires, what is left of the
  // call is dropped, so the completion hooks that still run after an attempt timeout do not run
  // here.
  op.layer.store_put(TimeoutConfig::builder().operation_timeout(seconds(2)).build());
  op.connector->script({Wait{}});
  auto plugins = op.plugins();
  auto r = call_with_clock(time, plugins);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().as_timeout_error(), nullptr);
  EXPECT_EQ(r.error().source()->message(), "operation timeout (all attempts including retries) occurred after 2s");
  // Even though the call is abandoned from outside, the waiting connector call is cancelled with
  // it.
  EXPECT_EQ(op.connector->cancelled.load(), 1);
  EXPECT_FALSE(op.hooks->ran_hook("op:modify_before_attempt_completion"));
  EXPECT_FALSE(op.hooks->ran_hook("op:modify_before_completion"));
  EXPECT_FALSE(op.hooks->ran_hook("op:read_after_execution"));
}

TEST(Invoke, InitialDecisionsThatStopTheCall) {
  struct Case {
    ShouldAttempt initial;
    // False takes the sleep implementation away, so that the requested delay cannot be waited and
    // the call has to fail.
    bool with_sleep;
    std::string_view text;
  };
  const Case cases[] = {
      {ShouldAttempt::no(), true,
       "the retry strategy indicates that an initial request shouldn't be made, but it didn't specify why"},
      {ShouldAttempt::after_delay(seconds(1)), false,
       "the retry strategy requested a delay before sending the initial request, but no 'async sleep' implementation "
       "was set"},
  };
  for (const auto& c : cases) {
    Operation op;
    op.strategy->initial = c.initial;
    // The sleep is removed before plugins() is taken, since the call gets its components from
    // there.
    if (!c.with_sleep) op.components.set_sleep_impl(std::nullopt);
    auto plugins = op.plugins();
    auto r = call(plugins);
    ASSERT_FALSE(r);
    EXPECT_NE(base::DisplayErrorContext(r.error()).find(c.text), std::string::npos) << output_text(r);
    // The strategy is asked before the first attempt, so nothing is sent. The stop is still an
    // ordinary failure of the call, and the completion hooks below run for it.
    EXPECT_EQ(op.connector->calls(), 0u);
    EXPECT_TRUE(op.hooks->ran_hook("op:modify_before_completion"));
    EXPECT_TRUE(op.hooks->ran_hook("op:read_after_execution"));
  }
}

TEST(Invoke, AnInitialDelayIsWaited) {
  ManualTime time;
  base::log::ScopedCapture capture;
  Operation op;
  // With the default step the 1.5 s are over after six steps, and the message prints them as
  // "1.5s". The connector has no script here and answers "ok".
  op.strategy->initial = ShouldAttempt::after_delay(milliseconds(1500));
  auto plugins = op.plugins();
  EXPECT_EQ(output_text(call_with_clock(time, plugins)), "ok");
  EXPECT_TRUE(capture.contains("retry strategy has OKed initial request after a 1.5s delay"));
}

TEST(Invoke, ABodyThatCannotBeClonedIsNotRetried) {
  base::log::ScopedCapture capture;
  // The `true` makes the serializer give a body that cannot be cloned, so no checkpoint of the
  // request can be kept for a second attempt.
  Operation op(TextSerializer(true));
  op.connector->script({Reply{503, "first"}, Reply{200}});
  // The strategy would allow a retry and a 200 is waiting, so the single connector call is due to
  // the body alone.
  op.strategy->retries = {ShouldAttempt::yes()};
  auto plugins = op.plugins();
  auto r = call(plugins);
  EXPECT_TRUE(capture.contains("request cannot be retried since the request body cannot be cloned"));
  // The caller gets the service's 503 with its body, not an error about cloning.
  ASSERT_NE(service_failure(r), nullptr) << output_text(r);
  EXPECT_EQ(service_failure(r)->status, 503);
  EXPECT_EQ(service_failure(r)->body, "first");
  EXPECT_EQ(op.connector->calls(), 1u);
}

TEST(Invoke, ALoadedBodyIsReadOnceAndCanBeRetried) {
  Operation op(TextSerializer(true));
  // The same uncloneable body as in the test above, but with this request in the config it is read
  // into memory first. The loaded bytes can then be sent again, which is why both attempts carry
  // "hello".
  op.layer.store_put(items::LoadedRequestBody::requested());
  op.connector->script({Reply{503}, Reply{200}});
  op.strategy->retries = {ShouldAttempt::yes()};
  auto plugins = op.plugins();
  EXPECT_EQ(output_text(call(plugins)), "ok");
  ASSERT_EQ(op.connector->calls(), 2u);
  EXPECT_EQ(op.connector->seen[0].body, "hello");
  EXPECT_EQ(op.connector->seen[1].body, "hello");
}

TEST(Invoke, ReadBeforeExecutionFailuresAreLoggedAndTheOperationsIsKept) {
  base::log::ScopedCapture capture;
  Operation op;
  // Both interceptors fail in the same hook. The failure of the first does not keep the second
  // from running, both are logged, and the operation's, which comes later, replaces the client's.
  op.client_failures = {"read_before_execution"};
  op.operation_failures = {"read_before_execution"};
  auto plugins = op.plugins();
  auto r = call(plugins);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().as_construction_failure(), nullptr) << base::debug_string(r.error());
  EXPECT_NE(base::DisplayErrorContext(r.error()).find("op refused read_before_execution"), std::string::npos);
  EXPECT_EQ(messages(capture, "encountered orchestrator error; continuing").size(), 2u);
  // The error stops the call before serialization, yet the completion hooks run.
  EXPECT_FALSE(op.hooks->ran_hook("op:modify_before_serialization"));
  EXPECT_TRUE(op.hooks->ran_hook("op:modify_before_completion"));
  EXPECT_TRUE(op.hooks->ran_hook("op:read_after_execution"));
}

TEST(Invoke, AComponentsBuildFailureRunsNoHook) {
  Operation op;
  op.client_failures = {"read_before_execution"};
  // A client hook failure is set up as well, so this also covers an error that is already present
  // when building the components fails.
  op.components.set_retry_strategy(std::nullopt);  // a required component
  auto plugins = op.plugins();
  auto r = call(plugins);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().as_construction_failure(), nullptr);
  // read_before_execution can come before the components are built, so entries for it are
  // accepted. Any other entry, completion hooks included, fails the test; an empty log passes.
  for (const auto& h : op.hooks->hooks()) EXPECT_TRUE(h.ends_with("read_before_execution")) << h;
}

TEST(Invoke, ASerializerFailureHaltsBeforeAnyAttempt) {
  Operation op;
  auto plugins = op.plugins();
  // This input text makes the test serializer refuse with "cannot serialize".
  auto r = call(plugins, text_input("unserializable"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().as_construction_failure(), nullptr);
  EXPECT_EQ(base::DisplayErrorContext(r.error()).find("cannot serialize") == std::string::npos, false);
  EXPECT_EQ(op.connector->calls(), 0u);
  // The hook after serialization needs a serialized request, so it is left out when there is none.
  EXPECT_FALSE(op.hooks->ran_hook("op:read_after_serialization"));
}

TEST(InvokeWithStopPoint, BeforeTransmitSignsButSendsNothing) {
  Operation op;
  auto plugins = op.plugins();
  // The call gives back its context here instead of an output, so the test can look at the request
  // as it would have been sent.
  auto r = base::block_on(invoke_with_stop_point("svc", "Op", text_input(), plugins, StopPoint::BeforeTransmit));
  ASSERT_TRUE(r) << base::debug_string(r.error());
  EXPECT_FALSE(r->is_failed());
  ASSERT_NE(r->request(), nullptr);
  EXPECT_EQ(r->request()->headers().get("x-signed"), "yes");
  EXPECT_EQ(r->request()->uri().as_string(), "https://svc.example/base/op");
  EXPECT_EQ(r->response(), nullptr);
  // Neither a response nor an output exists at this point, and still the context does not count as
  // failed.
  EXPECT_EQ(r->output_or_error(), nullptr);
  EXPECT_EQ(op.connector->calls(), 0u);
  // The stop comes after this hook, so what the hooks changed is part of the request that is
  // handed back.
  EXPECT_TRUE(op.hooks->ran_hook("op:read_before_transmit"));
}

TEST(InvokeWithStopPoint, AServiceErrorFailsTheCall) {
  Operation op;
  op.connector->script({Reply{404, "missing"}});
  auto plugins = op.plugins();
  // Without a stop point the call runs to its end, and a 404 comes back as the error of the
  // result, not as a context that holds a failure.
  auto r = base::block_on(invoke_with_stop_point("svc", "Op", text_input(), plugins, StopPoint::None));
  ASSERT_FALSE(r);
  const auto* service = r.error().as_service_error();
  ASSERT_NE(service, nullptr) << base::debug_string(r.error());
  EXPECT_EQ(service->raw_response().status().as_u16(), 404);
  EXPECT_TRUE(op.hooks->ran_hook("op:read_after_deserialization"));
}

TEST(Attempt, AFailingModifyBeforeSigningSkipsSigningAndRunsTheFinalHooks) {
  Operation op;
  // The refusal comes in the last hook before signing. The attempt then jumps to its final hooks,
  // which run however the attempt ended.
  op.operation_failures = {"modify_before_signing"};
  auto plugins = op.plugins();
  auto r = call(plugins);
  ASSERT_FALSE(r);
  EXPECT_NE(base::DisplayErrorContext(r.error()).find("op refused modify_before_signing"), std::string::npos);
  EXPECT_FALSE(op.hooks->ran_hook("op:read_before_signing"));
  EXPECT_FALSE(op.hooks->ran_hook("op:read_after_signing"));
  EXPECT_TRUE(op.hooks->ran_hook("op:modify_before_attempt_completion"));
  EXPECT_TRUE(op.hooks->ran_hook("op:read_after_attempt"));
  EXPECT_EQ(op.connector->calls(), 0u);
}

TEST(Attempt, BothFinalAttemptHooksRunAndTheLaterErrorIsKept) {
  Operation op;
  // The first refusal does not skip the second hook, and the error of the hook that runs later
  // takes its place.
  op.operation_failures = {"modify_before_attempt_completion", "read_after_attempt"};
  auto plugins = op.plugins();
  auto r = call(plugins);
  ASSERT_FALSE(r);
  EXPECT_NE(base::DisplayErrorContext(r.error()).find("op refused read_after_attempt"), std::string::npos);
}

TEST(Attempt, WithoutAnHttpClientTheCallFailsWithTheHint) {
  Operation op;
  // The missing client is noticed at transmission, so the call fails as a dispatch failure and not
  // during construction.
  op.components.set_http_client(std::nullopt);
  auto plugins = op.plugins();
  auto r = call(plugins);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().as_dispatch_failure(), nullptr) << base::debug_string(r.error());
  EXPECT_NE(base::DisplayErrorContext(r.error()).find("No HTTP client was available to send this request."),
            std::string::npos);
  EXPECT_FALSE(op.hooks->ran_hook("op:read_after_transmit"));
}

TEST(Attempt, AConnectorErrorIsADispatchFailure) {
  Operation op;
  op.connector->script({Refuse{}});
  auto plugins = op.plugins();
  auto r = call(plugins);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().as_dispatch_failure(), nullptr);
  // The kind of the connector's error survives the wrapping, so a caller can still see that it was
  // an I/O error.
  EXPECT_TRUE(r.error().as_dispatch_failure()->as_connector_error().is_io());
}

TEST(Attempt, ConnectorSettingsTakeOnlySetTimeouts) {
  Operation op;
  // One timeout is set and one switched off. A switched-off timeout reaches the connector as no
  // value, the same as one that was not set.
  op.layer.store_put(TimeoutConfig::builder().read_timeout(seconds(7)).disable_connect_timeout().build());
  auto plugins = op.plugins();
  ASSERT_TRUE(call(plugins));
  ASSERT_EQ(op.connector->settings.size(), 1u);
  EXPECT_EQ(op.connector->settings[0].connect_timeout(), std::nullopt);
  EXPECT_EQ(op.connector->settings[0].read_timeout(), seconds(7));
}

// With DEBUG events wanted the deserialization runs as a task in its span; without, its parts
// that do not wait run in place. Both ways give the same outcome.
TEST(Attempt, ABodyFailingMidwayIsAResponseErrorAndTheLastHookStillRuns) {
  for (bool traced : {true, false}) {
    std::optional<base::log::ScopedCapture> capture;
    // The capture exists in the traced round and is left empty in the other, and its presence is
    // what makes DEBUG events wanted.
    if (traced) capture.emplace();
    Operation op;
    // The status is 200 and two chunks arrive before the error, so the failure can come only from
    // reading the body.
    op.connector->script({Reply{200, "", [] { return one_shot({"a", "b"}, "stream broke"); }}});
    auto plugins = op.plugins();
    auto r = call(plugins);
    ASSERT_FALSE(r) << traced;
    ASSERT_NE(r.error().as_response_error(), nullptr) << base::debug_string(r.error());
    EXPECT_EQ(r.error().source()->message(), "stream broke");
    EXPECT_TRUE(op.hooks->ran_hook("op:read_after_deserialization"));
    if (capture) {
      // This event belongs to a body that was read whole, so a broken one must not produce it.
      EXPECT_FALSE(capture->contains("read HTTP response body"));
    }
  }
}

TEST(Attempt, AStreamingResultIsNeitherReadNorLogged) {
  for (bool traced : {true, false}) {
    std::optional<base::log::ScopedCapture> capture;
    if (traced) capture.emplace();
    // This deserializer takes the response before its body is loaded and gives "streamed" as its
    // output.
    Operation op(TextSerializer(), TextDeserializer(true));
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto [feeder, body] = nxr_trelk_runtime::testdata::channel_body(reads);
    // The body can be moved out once, while the reply's function may be copied along with the
    // reply. The copies share this one holder, which is enough for a single attempt.
    auto shared_body = std::make_shared<std::optional<SdkBody>>(std::move(body));
    op.connector->script({Reply{200, "", [shared_body] { return std::move(**shared_body); }}});
    auto plugins = op.plugins();
    EXPECT_EQ(output_text(call(plugins)), "streamed") << traced;
    // Nothing is fed to the channel, so the call can finish only if the orchestrator leaves the
    // body alone.
    EXPECT_EQ(reads->load(), 0);
    if (capture) {
      EXPECT_FALSE(capture->contains("read HTTP response body"));
    }
  }
}

TEST(Attempt, TheSensitiveInputMarkerKeepsTheBodyOutOfTheTrace) {
  for (bool marked : {false, true}) {
    base::log::ScopedCapture capture;
    // The second argument gives the request an authorization header, to check that its value is
    // hidden whether or not the input is marked.
    Operation op(TextSerializer(false, "Bearer sekrit-token"));
    if (marked) op.layer.store_put(items::SensitiveInput{});
    auto plugins = op.plugins();
    ASSERT_TRUE(call(plugins, text_input("password=hunter2")));
    std::string traced;
    for (const auto& rec : capture.records()) {
      if (rec.message == "transmitting request") traced = rec.field("request");
    }
    ASSERT_FALSE(traced.empty());
    // The password must show exactly when the input is unmarked. An unmarked row that hid it would
    // fail as well, which keeps the marked row meaningful.
    EXPECT_EQ(traced.find("hunter2") != std::string::npos, !marked) << traced;
    EXPECT_EQ(traced.find("sekrit"), std::string::npos) << traced;
    EXPECT_NE(traced.find("\"authorization\": Sensitive"), std::string::npos) << traced;
    if (marked) {
      EXPECT_NE(traced.find("body: ** REDACTED **"), std::string::npos) << traced;
    }
  }
}

// An answer marked as carrying secrets shows its body in no event, whether the connector hands
// it over in memory or as a stream, unless LOG_SENSITIVE_BODIES asks for it; an unmarked one is
// traced as it came.
TEST(Attempt, TheSensitiveOutputMarkerKeepsTheBodyOutOfEveryEvent) {
  struct Row {
    bool marked;
    std::optional<std::string> variable;
    bool shown;
  };
  // Unmarked bodies show without the variable. For marked ones "True" opens them, so case does not
  // matter, while "1" does not.
  const Row rows[] = {
      {false, std::nullopt, true}, {true, std::nullopt, false}, {true, "1", false}, {true, "True", true},
  };
  for (const auto& row : rows) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(::testing::Message() << row.marked << " " << row.variable.value_or("<unset>") << " " << streamed);
      test_support::ScopedEnv variable("LOG_SENSITIVE_BODIES", row.variable);
      base::log::ScopedCapture capture;
      Operation op;
      if (row.marked) op.layer.store_put(items::SensitiveOutput{});
      if (streamed) {
        // The searched word lies whole within one chunk, so it would also be found in an event
        // that logs single chunks.
        op.connector->script({Reply{200, "", [] { return one_shot({"token=", "SENTINEL"}); }}});
      } else {
        op.connector->script({Reply{200, "token=SENTINEL"}});
      }
      auto plugins = op.plugins();
      // The marker changes what the events show, not what the caller receives.
      EXPECT_EQ(output_text(call(plugins)), "token=SENTINEL");
      std::string arrived;
      bool anywhere = false;
      for (const auto& rec : capture.records()) {
        if (rec.message == "received response from service") arrived = rec.field("response");
        // Messages are searched as well as fields. The deserializer's own event is skipped only
        // after its message has been looked at.
        if (rec.message.find("SENTINEL") != std::string::npos) anywhere = true;
        // The output itself is the test deserializer's, shown by its own trace.
        if (rec.message.empty() && rec.fields.size() == 1 && rec.fields[0].name == "output_or_error") continue;
        for (const auto& f : rec.fields) anywhere = anywhere || f.value.find("SENTINEL") != std::string::npos;
      }
      ASSERT_FALSE(arrived.empty());
      EXPECT_EQ(anywhere, row.shown);
      EXPECT_EQ(arrived.find("body: ** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true") != std::string::npos,
                !row.shown)
          << arrived;
      EXPECT_NE(arrived.find("status: StatusCode(200)"), std::string::npos) << arrived;
    }
  }
}

// Many calls at once on the multi-threaded runtime, each with its own random attempt and
// operation timeouts against random connector delays: every call ends, with its own outcome.
TEST(Invoke, ConcurrentCallsWithRandomTimeouts) {
  constexpr int kCalls = 100;
  std::vector<Operation> ops(kCalls);
  // Filled completely before the first call starts, because the tasks hold references to its
  // elements and a growing vector would move them.
  std::vector<nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins> plugins;
  // The fixed seed gives the same sequence of random numbers in each run. The timing of the calls
  // still varies.
  std::mt19937 rng(1234);
  for (auto& op : ops) {
    const auto delay = milliseconds(std::uniform_int_distribution<int>(0, 30)(rng));
    op.layer.store_put(TimeoutConfig::builder()
                           .operation_attempt_timeout(milliseconds(std::uniform_int_distribution<int>(1, 30)(rng)))
                           .operation_timeout(milliseconds(std::uniform_int_distribution<int>(5, 60)(rng)))
                           .build());
    // Both answers take the same delay. With 20 ms and an attempt timeout of 10 ms neither
    // arrives; with 5 ms both can, if the operation timeout leaves room for the retry.
    op.connector->script({Wait{delay, Reply{503}}, Wait{delay, Reply{200}}});
    op.strategy->retries = {ShouldAttempt::after_delay(milliseconds(1))};
    plugins.push_back(op.plugins());
  }
  auto all = [&]() -> base::awaitable<int> {
    std::vector<base::JoinHandle<int>> handles;
    for (auto& p : plugins) {
      auto one = [&p]() -> base::awaitable<int> {
        auto r = co_await invoke("svc", "Op", text_input(), p);
        co_return r ? 1 : 0;
      };
      handles.push_back(base::spawn_joinable(one(), "call"));
    }
    int ok = 0;
    for (auto& h : handles) {
      auto joining = h.join();
      auto v = co_await std::move(joining);
      ok += v.value_or(0);
    }
    co_return ok;
  };
  const int ok = base::block_on(all());
  // How many calls succeed depends on real scheduling, so only the bounds are checked. The main
  // point is that every join above returns, that is, no call hangs.
  EXPECT_GE(ok, 0);
  EXPECT_LE(ok, kCalls);
  // One retry is allowed per operation, so a third connector call would mean that a loop went on
  // after its end.
  for (auto& op : ops) EXPECT_LE(op.connector->calls(), 2u);
}

// The real pooled connector against a python3 peer that takes the request and never answers:
// the attempt timeout ends the call with a timeout error and the peer sees its socket closed.
// The timeout runs on the manual clock, moved only once the peer has the request (on a loaded
// machine the first connection can take longer than any fixed timeout).
TEST(Invoke, AnAttemptTimeoutClosesTheRealConnection) {
  base::process::Command cmd("/usr/bin/python3");
  cmd.args({std::string(KIV_SOURCE_DIR) + "/sdk/nxr_trelk_runtime/testdata/sleeping_server.py"});
  // The peer reports over stdout, which therefore has to be piped.
  cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Piped).set_stderr(base::process::Stdio::Null);
  auto spawned = cmd.spawn();
  ASSERT_TRUE(spawned);
  // Kills and reaps the peer on every way out of the test, including the early returns of the
  // ASSERT macros.
  struct Reaped {
    base::process::Child child;
    ~Reaped() {
      (void)child.kill();
      (void)child.wait_blocking();
    }
  } server{std::move(*spawned)};
  auto out = server.child.take_stdout();
  std::string seen;  // what the peer printed and was not read yet
  // The peer's next line, waiting at most 20 s of real time; empty when it said nothing.
  auto next_line = [&]() -> std::string {
    // A line may come in pieces, and one read may bring several lines. The loop gathers until a
    // newline is there, and what follows that newline stays in `seen` for the next call.
    while (seen.find('\n') == std::string::npos) {
      pollfd p{out->fd(), POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0) return "";
      char buf[256];
      const ssize_t n = ::read(out->fd(), buf, sizeof buf);
      // Zero means that the peer closed its output and a negative value means a failed read. Both
      // count as having said nothing.
      if (n <= 0) return "";
      seen.append(buf, static_cast<std::size_t>(n));
    }
    const auto end = seen.find('\n');
    std::string line = seen.substr(0, end);
    seen.erase(0, end + 1);
    return line;
  };
  const std::string listening = next_line();
  ASSERT_TRUE(listening.starts_with("PORT ")) << listening;

  ManualTime time;
  Operation op;
  op.layer.store_put(TimeoutConfig::builder().operation_attempt_timeout(seconds(1)).build());
  // The peer picks its port and prints it. From "PORT 8123" substr(5) leaves "8123" for the URL.
  op.components.set_endpoint_resolver(
      nxr_trelk_runtime::client::orchestrator::endpoints::StaticUriEndpointResolver::uri("http://127.0.0.1:" +
                                                                                        listening.substr(5)));
  // Replaces the scripted connector with the default one, as only a real socket can be seen
  // closing by the peer.
  op.components.set_http_client(std::optional(
      nxr_trelk_http_client::client::Builder().build_with_connector_fn(nxr_trelk_http_client::client::default_connector_fn(
          nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::latest()))));
  auto plugins = op.plugins();
  std::optional<CallResult> result;
  // The call blocks its thread until the clock moves, so this thread has to stay free to listen to
  // the peer.
  std::thread caller([&] { result.emplace(call(plugins)); });
  // Waits until the request has arrived. If nothing came, the clock is moved all the same, so that
  // the call ends and the thread can be joined; the line is checked after that.
  const std::string request = next_line();
  time.clock->advance(seconds(2));  // past the attempt timeout
  caller.join();
  EXPECT_EQ(request, "REQUEST");
  ASSERT_TRUE(result && !*result);
  EXPECT_TRUE(result->error().as_timeout_error() != nullptr) << base::DisplayErrorContext(result->error());
  // The peer prints this when its socket is closed, which shows that the timeout does not leave
  // the connection open or hand it back to the pool.
  EXPECT_EQ(next_line(), "CLOSED");
  EXPECT_EQ(op.strategy->attempts_seen, std::vector<std::uint32_t>{1});
}

TEST(ReadBody, CollectsEveryChunkOrKeepsThePlaceholder) {
  using nxr_trelk_runtime::client::orchestrator::http::read_body;
  {
    Response empty = make_response(Reply{200, ""});
    ASSERT_TRUE(base::block_on(read_body(empty)));
    EXPECT_EQ(empty.body().bytes(), "");
  }
  {
    // The empty chunk in the middle must not be taken for the end of the body.
    Response chunks = make_response(Reply{200, "", [] { return one_shot({"ab", "", "cd", "e"}); }});
    ASSERT_TRUE(base::block_on(read_body(chunks)));
    EXPECT_EQ(chunks.body().bytes(), "abcde");
    // Once read, the body is held in memory and can be cloned, unlike the stream it came from.
    EXPECT_TRUE(chunks.body().try_clone().has_value());
  }
  {
    Response broken = make_response(Reply{200, "", [] { return one_shot({"a", "b"}, "reset"); }});
    auto r = base::block_on(read_body(broken));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "reset");
    // After a failed read the response holds the placeholder. The bytes that had arrived, "ab",
    // are not kept as if they were the whole body.
    EXPECT_EQ(base::debug_string(broken.body()), base::debug_string(SdkBody::taken()));
  }
}

// A body that says it holds `declared` bytes and gives one byte per read, counting the reads.
class DeclaredBody final : public nxr_trelk_types::body::HttpBody {
 public:
  DeclaredBody(std::optional<std::uint64_t> declared, std::shared_ptr<std::atomic<int>> reads)
      : declared_(declared), reads_(std::move(reads)) {}
  // There is always another byte and no end, so a read without a working limit would not stop by
  // itself.
  base::awaitable<std::optional<std::expected<nxr_trelk_types::body::Frame, base::BoxError>>> next_frame() override {
    ++*reads_;
    co_return nxr_trelk_types::body::Frame(base::Bytes(std::string("x")));
  }
  bool is_end_stream() const override { return false; }
  nxr_trelk_types::body::SizeHint size_hint() const override {
    // With no declared length the hint says nothing about the size, and the reader has to count
    // what it gets.
    return declared_ ? nxr_trelk_types::body::SizeHint::exact(*declared_) : nxr_trelk_types::body::SizeHint{};
  }

 private:
  std::optional<std::uint64_t> declared_;
  std::shared_ptr<std::atomic<int>> reads_;
};

// Over the limit by its declared length (nothing read), by what it gave (read one byte past the
// limit, no further), or already in memory; at the limit it is read whole.
TEST(ReadBody, ALimitStopsTheReadAtTheFirstByteOver) {
  using nxr_trelk_runtime::client::orchestrator::http::read_body;
  const std::string too_large = "response body is larger than 4 bytes";
  {
    auto reads = std::make_shared<std::atomic<int>>(0);
    // Declares 300 MiB, that is 300 * 1048576 = 314572800 bytes, against a limit of 4. The hint
    // alone decides, so the counter stays at zero.
    Response declared = make_response(Reply{200, "", [reads] {
      return SdkBody::from_body(std::make_unique<DeclaredBody>(300u << 20, reads));
    }});
    auto r = base::block_on(read_body(declared, 4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), too_large);
    // The typed error can be found in the chain, so a caller need not compare message texts.
    EXPECT_NE(base::find_in_chain<items::ResponseBodyTooLarge>(r.error()), nullptr);
    EXPECT_EQ(reads->load(), 0);
  }
  {
    auto reads = std::make_shared<std::atomic<int>>(0);
    Response endless = make_response(Reply{200, "", [reads] {
      return SdkBody::from_body(std::make_unique<DeclaredBody>(std::nullopt, reads));
    }});
    auto r = base::block_on(read_body(endless, 4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), too_large);
    // Four one-byte reads are within the limit of 4, and the fifth brings the first byte over it.
    EXPECT_EQ(reads->load(), 5);
  }
  {
    Response in_memory = make_response(Reply{200, "12345"});
    auto r = base::block_on(read_body(in_memory, 4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), too_large);
  }
  {
    // 2 + 2 bytes equal the limit exactly. The limit is the largest size allowed, not the first
    // one refused.
    Response chunks = make_response(Reply{200, "", [] { return one_shot({"ab", "cd"}); }});
    ASSERT_TRUE(base::block_on(read_body(chunks, 4)));
    EXPECT_EQ(chunks.body().bytes(), "abcd");
    Response at_limit = make_response(Reply{200, "abcd"});
    ASSERT_TRUE(base::block_on(read_body(at_limit, 4)));
  }
}

// An operation with a limit fails the attempt with a response error, whether its body is read or
// was already in memory, spans on or off.
TEST(Attempt, ABodyOverTheOperationsLimitIsAResponseError) {
  for (bool traced : {true, false}) {
    for (bool streamed : {true, false}) {
      SCOPED_TRACE(std::string(traced ? "traced" : "plain") + (streamed ? ", read" : ", in memory"));
      std::optional<base::log::ScopedCapture> capture;
      if (traced) capture.emplace();
      Operation op;
      // Here the limit comes from the operation's config and not from an argument, so this covers
      // the way it takes through a whole attempt.
      op.layer.store_put(items::ResponseBodyLimit(4));
      if (streamed) {
        // Three bytes fit under the limit of 4, and the second chunk brings the total to 5.
        op.connector->script({Reply{200, "", [] { return one_shot({"abc", "de"}); }}});
      } else {
        op.connector->script({Reply{200, "abcde"}});
      }
      auto plugins = op.plugins();
      auto r = call(plugins);
      ASSERT_FALSE(r);
      ASSERT_NE(r.error().as_response_error(), nullptr) << base::debug_string(r.error());
      EXPECT_EQ(r.error().source()->message(), "response body is larger than 4 bytes");
      // The failed read ends deserialization, but its closing hook still runs.
      EXPECT_TRUE(op.hooks->ran_hook("op:read_after_deserialization"));
    }
  }
}

// An operation without a ResponseBodyLimit reads at most 16 MiB of a body, read or already in
// memory; the error is the same as under a limit of its own.
TEST(Attempt, WithoutALimitOfItsOwnABodyOver16MiBIsAResponseError) {
  using nxr_trelk_runtime::client::orchestrator::http::MAX_LOADED_RESPONSE_BYTES;
  const std::string whole(MAX_LOADED_RESPONSE_BYTES, 'x');
  // With nothing set in the config the lookup falls back to the general limit.
  EXPECT_EQ(nxr_trelk_runtime::client::orchestrator::http::response_body_limit(ConfigBag::base()),
            MAX_LOADED_RESPONSE_BYTES);
  for (bool over : {false, true}) {
    for (bool streamed : {true, false}) {
      SCOPED_TRACE(std::string(over ? "one byte over" : "at the limit") + (streamed ? ", read" : ", in memory"));
      Operation op;
      // Either nothing or one byte is added to a body of exactly the limit, so the two rounds lie
      // right on both sides of it.
      const std::string rest = over ? "y" : "";
      if (streamed) {
        // Capturing by reference keeps the closure from holding its own copies of 16 MiB. Both
        // strings outlive the call that uses them.
        op.connector->script({Reply{200, "", [&] { return one_shot({whole, rest}); }}});
      } else {
        op.connector->script({Reply{200, whole + rest}});
      }
      auto plugins = op.plugins();
      auto r = call(plugins);
      if (!over) {
        ASSERT_TRUE(r) << base::debug_string(r.error());
        continue;
      }
      ASSERT_FALSE(r);
      ASSERT_NE(r.error().as_response_error(), nullptr) << base::debug_string(r.error());
      // The typed error sits below the response error, so the search starts at its source.
      ASSERT_NE(base::find_in_chain<items::ResponseBodyTooLarge>(*r.error().source()), nullptr);
      EXPECT_EQ(r.error().source()->message(), "response body is larger than 16777216 bytes");
    }
  }
}

// A body read into memory stops at the limit: one that grows past it fails there, the rest
// unread; one that declares a longer content-length fails before any of it is read.
TEST(ReadBody, StopsAtTheLimit) {
  using nxr_trelk_runtime::client::orchestrator::http::MAX_LOADED_RESPONSE_BYTES;
  using nxr_trelk_runtime::client::orchestrator::http::read_body;
  // Shared with each body that counted() makes. The counter is set back to zero when a reply
  // builds its body, so the blocks below do not add up.
  auto reads = std::make_shared<int>(0);
  // Chunks that count how many of them were read.
  auto counted = [reads](std::vector<std::string> chunks) {
    return [reads, chunks] {
      // The chunks are copied because ScriptedBody takes them over, and the closure must keep its
      // own for a further call.
      std::vector<std::string> copy = chunks;
      *reads = 0;
      return SdkBody::from_body(std::make_unique<ScriptedBody>(std::move(copy), std::nullopt, reads));
    };
  };
  {
    Response at = make_response(Reply{200, "", counted({"abc", "de"})});
    ASSERT_TRUE(base::block_on(read_body(at, 5)));
    EXPECT_EQ(at.body().bytes(), "abcde");
  }
  {
    Response over = make_response(Reply{200, "", counted({"abc", "def", "never read"})});
    auto r = base::block_on(read_body(over, 5));
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().downcast_ref<items::ResponseBodyTooLarge>(), nullptr);
    EXPECT_EQ(r.error().message(), "response body is larger than 5 bytes");
    // The total is 3 after the first chunk and 6 after the second, which passes 5, so the third
    // chunk is left alone.
    EXPECT_EQ(*reads, 2);
    EXPECT_EQ(base::debug_string(over.body()), base::debug_string(SdkBody::taken()));
  }
  struct Declared {
    const char* length;
    bool refused;
  };
  // A length too large for 64 bits is refused like any other that exceeds the limit, one equal to
  // the limit passes, and one that is no number is ignored, so that body is simply read and
  // counted.
  for (const Declared d : {Declared{"6", true}, Declared{"99999999999999999999999", true}, Declared{"5", false},
                           Declared{"five", false}}) {
    SCOPED_TRACE(d.length);
    Response declared = make_response(Reply{200, "", counted({"abc", "de"})});
    ASSERT_TRUE(declared.headers_mut().append("content-length", d.length));
    auto r = base::block_on(read_body(declared, 5));
    EXPECT_EQ(r.has_value(), !d.refused);
    // A refused body is not touched. A body that is read takes three reads: two chunks and the one
    // that finds the end.
    EXPECT_EQ(*reads, d.refused ? 0 : 3);
  }
  // The limit of a read without one: 16 MiB.
  EXPECT_EQ(MAX_LOADED_RESPONSE_BYTES, 16u * 1024 * 1024);
  // One byte over the general limit, reached only with the second chunk, so the check has to cover
  // the sum and not the single chunks.
  Response big = make_response(Reply{200, "", counted({std::string(MAX_LOADED_RESPONSE_BYTES, 'x'), "y"})});
  auto r = base::block_on(read_body(big));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "response body is larger than 16777216 bytes");
}

// LOG_SENSITIVE_BODIES is read from the environment of a child process, one per value.
TEST(LogResponseBody, SensitiveBodiesFollowTheVariable) {
  // The child runs this same test and takes this branch: it logs, reports its findings and
  // returns. The parent skips it and goes on to the table below.
  if (test_support::in_child()) {
    base::log::ScopedCapture capture;
    auto bag = ConfigBag::base();
    Response response = make_response(Reply{200, "token=abc123"});
    nxr_trelk_runtime::client::orchestrator::http::log_response_body(response, bag);  // not marked
    bag.interceptor_state().store_put(items::SensitiveOutput{});
    nxr_trelk_runtime::client::orchestrator::http::log_response_body(response, bag);
    // The same marked response once more, to see whether the warning repeats. The expected "1" for
    // two shown bodies says that it does not.
    nxr_trelk_runtime::client::orchestrator::http::log_response_body(response, bag);
    int warns = 0;
    std::string shown;
    for (const auto& r : capture.records()) {
      if (r.level == base::log::Level::Warn) ++warns;
      // Each logged body adds one letter in the order of the calls, so "SRR" means shown when
      // unmarked and hidden both times when marked.
      if (r.message == "read HTTP response body") shown += r.field("response").find("abc123") != std::string::npos ? "S" : "R";
    }
    test_support::child_report("shown", shown);
    test_support::child_report("warns", std::to_string(warns));
    return;
  }
  struct Case {
    std::optional<std::string> value;
    std::string_view shown;  // unmarked, then two marked: S shown, R redacted
    std::string_view warns;
  };
  // Only the word true in any case opens marked bodies. The last row is not valid UTF-8 and
  // behaves like an unset variable, without a warning.
  const Case cases[] = {
      {std::nullopt, "SRR", "0"}, {"true", "SSS", "1"}, {"TRUE", "SSS", "1"}, {"True", "SSS", "1"},
      {"1", "SRR", "0"},          {"yes", "SRR", "0"},  {"tru\xff", "SRR", "0"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    // For the first row the variable is left out of the map, which is a different case from an
    // empty value.
    if (c.value) env["LOG_SENSITIVE_BODIES"] = *c.value;
    auto r = test_support::run_current_test_in_child(env);
    // A child that failed has reported nothing dependable, so its values are not compared and its
    // output is printed instead.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["shown"], c.shown) << c.value.value_or("<unset>");
    EXPECT_EQ(r.values["warns"], c.warns) << c.value.value_or("<unset>");
  }
}

}  // namespace
