/*
 * Exercises the interceptor's two hooks and the upload check on a hand-moved clock. The first
 * tests call the hooks on a context and bag built in place, then look at the body's debug text,
 * the logs and the UploadThroughput record in the bag's interceptor state. The UploadCheck tests
 * join the pieces: UploadCall runs the request hook, hands the wrapped body to a Connection
 * playing the connector, and spawns the check around both. The hook must run before the check is
 * created, because the check finds its record in the same bag.
 */
#include "nxr_trelk_runtime/client/stalled_stream_protection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_trelk_runtime/client/http/body/minimum_throughput.hpp"
#include "nxr_trelk_runtime/testdata/call.hpp"

namespace nxr_trelk_runtime::client::stalled_stream_protection {
namespace {

using namespace std::chrono_literals;
using http::body::minimum_throughput::MaybeUploadThroughputCheckFuture;
using http::body::minimum_throughput::ThroughputReport;
using http::body::minimum_throughput::UploadThroughput;
using nxr_trelk_runtime_api::http::Request;
using nxr_trelk_runtime_api::http::Response;
using nxr_trelk_types::body::SdkBody;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using testdata::RuntimeComponents;

// With nullopt no layer is pushed, so a lookup of the settings finds nothing; that differs from
// settings that are present with both directions off.
ConfigBag bag_with(std::optional<StalledStreamProtectionConfig> config) {
  ConfigBag bag = ConfigBag::base();
  if (config) {
    Layer layer("stalled");
    layer.store_put(*config);
    bag.push_layer(std::move(layer));
  }
  return bag;
}

// The flags are upload, then download; 5s is the grace period that the stall tests below count on.
const StalledStreamProtectionConfig kBoth(true, true, 5s);

TEST(StalledStreamProtectionInterceptor, WrapsTheRequestBodyAndKeepsItRetryable) {
  testdata::ManualTime time;
  auto components = testdata::components(time);
  auto bag = bag_with(kBoth);
  auto ctx = testdata::context_with_request(Request(SdkBody("abc")));
  base::log::ScopedCapture logs(base::log::Level::Trace);
  ASSERT_TRUE(StalledStreamProtectionInterceptor().modify_before_transmit(ctx, components, bag));
  EXPECT_TRUE(logs.contains("adding stalled stream protection to request body"));
  ASSERT_NE(bag.interceptor_state().load<UploadThroughput>(), nullptr);
  SdkBody& body = ctx.request_mut()->body_mut();
  // BoxBody in place of Once shows that the body was wrapped. It must still be retryable, or a
  // second attempt could not send it again.
  EXPECT_EQ(base::debug_string(body), "SdkBody { inner: BoxBody, retryable: true }");
  EXPECT_EQ(body.bytes(), "abc");
  // The clone is taken before anything is read, since reading uses the body up. Both copies must
  // then give the full content.
  auto retry = body.try_clone();
  ASSERT_TRUE(retry);
  EXPECT_EQ(testdata::read_all(body), "abc");
  EXPECT_EQ(testdata::read_all(*retry), "abc");
  // Ten seconds without a read would look like a stall in a body still being sent. This one was
  // read to its end, so the report stays StreamComplete however late it is asked for.
  EXPECT_EQ(bag.interceptor_state().load<UploadThroughput>()->report(time.time_source.now() + 10s),
            ThroughputReport(ThroughputReport::StreamComplete{}));
}

TEST(StalledStreamProtectionInterceptor, LeavesBodiesAloneWhenItHasNothingToGuard) {
  testdata::ManualTime time;
  auto components = testdata::components(time);
  // An empty request body: nothing recorded.
  {
    // Both directions are on here, so only the empty body can be the reason for skipping. The
    // debug text stays Once(None), which shows the body was not replaced.
    auto bag = bag_with(kBoth);
    auto ctx = testdata::context_with_request(Request(SdkBody::empty()));
    base::log::ScopedCapture logs(base::log::Level::Trace);
    ASSERT_TRUE(StalledStreamProtectionInterceptor().modify_before_transmit(ctx, components, bag));
    EXPECT_TRUE(logs.contains("skipping stalled stream protection for zero length request body"));
    EXPECT_EQ(bag.interceptor_state().load<UploadThroughput>(), nullptr);
    EXPECT_EQ(base::debug_string(ctx.request()->body()), "SdkBody { inner: Once(None), retryable: true }");
  }
  // Directions turned off, settings absent, or unset in the newest layer over enabled ones.
  std::vector<ConfigBag> bags;
  bags.push_back(bag_with(StalledStreamProtectionConfig(false, false, 5s)));
  bags.push_back(bag_with(std::nullopt));
  bags.push_back(bag_with(kBoth));
  Layer unset("newest");
  // An explicit unset in the newest layer hides the enabled settings beneath it, so this bag must
  // behave like the one without settings.
  unset.put_directly<nxr_trelk_types::config_bag::StoreReplace<StalledStreamProtectionConfig>>(
      nxr_trelk_types::config_bag::Value<StalledStreamProtectionConfig>::ExplicitlyUnset("StalledStreamProtectionConfig"));
  bags.back().push_layer(std::move(unset));
  for (auto& bag : bags) {
    auto ctx = testdata::context_with_request(Request(SdkBody("abc")));
    // The response is set up front so that both hooks can run on one context; each body must keep
    // its plain Once form.
    ctx.set_response(testdata::response(SdkBody("xyz")));
    ASSERT_TRUE(StalledStreamProtectionInterceptor().modify_before_transmit(ctx, components, bag));
    ASSERT_TRUE(StalledStreamProtectionInterceptor().modify_before_deserialization(ctx, components, bag));
    EXPECT_EQ(base::debug_string(ctx.request()->body()), "SdkBody { inner: Once(Some(b\"abc\")), retryable: true }");
    EXPECT_EQ(base::debug_string(ctx.response()->body()), "SdkBody { inner: Once(Some(b\"xyz\")), retryable: true }");
    EXPECT_EQ(bag.interceptor_state().load<UploadThroughput>(), nullptr);
  }
}

TEST(StalledStreamProtectionInterceptor, WrapsTheResponseBodyWithoutChangingIt) {
  testdata::ManualTime time;
  auto components = testdata::components(time);
  // Only the download direction is on, so the request hook below must succeed without wrapping
  // anything or logging that it did.
  auto bag = bag_with(StalledStreamProtectionConfig(false, true, 5s));
  auto ctx = testdata::context_with_request(Request(SdkBody("abc")));
  auto [tx, inner] = testdata::channel_body();
  ASSERT_TRUE(tx.send(std::string("pay")));
  ASSERT_TRUE(tx.send(std::string("load")));
  // Trailers are queued behind the two data pieces, to prove that the guard passes on more than
  // data frames.
  ASSERT_TRUE(tx.send(nxr_trelk_types::body::HeaderFields{{"x-sum", "9"}}));
  tx.close();
  ctx.set_response(testdata::response(std::move(inner)));
  base::log::ScopedCapture logs(base::log::Level::Trace);
  ASSERT_TRUE(StalledStreamProtectionInterceptor().modify_before_transmit(ctx, components, bag));
  ASSERT_TRUE(StalledStreamProtectionInterceptor().modify_before_deserialization(ctx, components, bag));
  EXPECT_FALSE(logs.contains("adding stalled stream protection to request body"));
  EXPECT_TRUE(logs.contains("adding stalled stream protection to response body"));
  SdkBody& body = ctx.response_mut()->body_mut();
  EXPECT_EQ(testdata::read_all(body), "payload");
  // Trailers can be asked for only after the data has been read out, which read_all has just done.
  auto trailers = base::block_on(body.next_trailers());
  ASSERT_TRUE(trailers && *trailers);
  EXPECT_EQ((**trailers)[0], (std::pair<std::string, std::string>("x-sum", "9")));
}

// With both parts absent the error names the sleep, because that is looked up first. Each hook
// does its own lookup, so both are checked for the same text.
TEST(StalledStreamProtectionInterceptor, NeedsASleepAndATimeSource) {
  testdata::ManualTime time;
  struct Case {
    bool sleep, time_source;
    const char* text;
  };
  for (const Case& c :
       {Case{true, false, "A time source is required when stalled stream protection is enabled"},
        Case{false, true, "An async sleep implementation is required when stalled stream protection is enabled"},
        Case{false, false, "An async sleep implementation is required when stalled stream protection is enabled"}}) {
    auto components = testdata::components(time, c.sleep, c.time_source);
    auto bag = bag_with(kBoth);
    auto ctx = testdata::context_with_request(Request(SdkBody("abc")));
    ctx.set_response(testdata::response(SdkBody("xyz")));
    auto up = StalledStreamProtectionInterceptor().modify_before_transmit(ctx, components, bag);
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().message(), c.text);
    auto down = StalledStreamProtectionInterceptor().modify_before_deserialization(ctx, components, bag);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().message(), c.text);
  }
  EXPECT_EQ(StalledStreamProtectionInterceptor().name(), "StalledStreamProtectionInterceptor");
  EXPECT_EQ(base::debug_string(StalledStreamProtectionInterceptor()), "StalledStreamProtectionInterceptor");
}

// ---- The upload check beside a connector call --------------------------------------------------

// A connector that reads the request body as told, then answers when the test says so.
struct Connection {
  // Atomic because the test polls the counter while the spawned call is still running; the same
  // goes for the flag below.
  std::atomic<int> chunks{0};
  std::atomic<bool> body_ended{false};

  // Waits for `set_up` when given (the connection is being made), reads `reads` chunks (all of
  // them when negative), then waits for `respond`.
  static base::awaitable<MaybeUploadThroughputCheckFuture::Outcome> run(
      SdkBody body, int reads, base::oneshot::Receiver<int> respond, std::optional<base::oneshot::Receiver<int>> set_up,
      Connection& c) {
    if (set_up) (void)co_await set_up->recv();
    // With reads at 1 the loop takes one chunk and never asks again, which is the stall the check
    // must notice. With -1 it runs until the body gives no more chunks, so a read stays pending
    // while the source is silent.
    for (int i = 0; reads < 0 || i < reads; ++i) {
      auto chunk = co_await body.next();
      if (!chunk) {
        c.body_ended = true;
        break;
      }
      ++c.chunks;
    }
    // Holds the connector open until the test answers, so that before then only the check can end
    // the call.
    auto status = co_await respond.recv();
    co_return MaybeUploadThroughputCheckFuture::Outcome(testdata::response(SdkBody("done")));
  }
};

// One upload with its clock, bag, body source and connector. The spawned coroutine keeps
// references to this object and its connection, so the object has to outlive the call.
struct UploadCall {
  testdata::ManualTime time;
  RuntimeComponents components = testdata::components(time);
  ConfigBag bag = bag_with(kBoth);
  testdata::Channel source = testdata::channel_body();
  Connection connection;
  std::optional<base::oneshot::Sender<int>> respond;
  std::optional<base::oneshot::Sender<int>> connected;  // ends the connection set-up
  // Set after outcome is written, so a test may read outcome once it has seen this true.
  std::atomic<bool> done{false};
  std::optional<MaybeUploadThroughputCheckFuture::Outcome> outcome;

  // Wraps the request body as the interceptor does, starts the connector and the check; with
  // `slow_set_up` the connector reads nothing until `connected` is sent.
  void start(int reads, bool slow_set_up = false) {
    // The source body is moved out here, so start can be used once per UploadCall.
    auto ctx = testdata::context_with_request(Request(std::move(source.body)));
    ASSERT_TRUE(StalledStreamProtectionInterceptor().modify_before_transmit(ctx, components, bag));
    auto [tx, rx] = base::oneshot::channel<int>();
    respond = std::move(tx);
    std::optional<base::oneshot::Receiver<int>> set_up;
    if (slow_set_up) {
      auto [ctx_tx, ctx_rx] = base::oneshot::channel<int>();
      connected = std::move(ctx_tx);
      set_up = std::move(ctx_rx);
    }
    // The body is taken after the hook has wrapped it, so every chunk the connector reads passes
    // through the recorder.
    MaybeUploadThroughputCheckFuture::HttpConnectorFuture future(
        Connection::run(ctx.request_mut()->take_body(), reads, std::move(rx), std::move(set_up), connection));
    auto check = MaybeUploadThroughputCheckFuture::create(bag, components, std::move(future));
    ASSERT_FALSE(check.is_direct());
    // The check and the call go in as parameters, which live in the coroutine frame. Captures
    // would belong to the temporary lambda and be gone once this statement ends.
    base::spawn([](MaybeUploadThroughputCheckFuture check, UploadCall& call) -> base::awaitable<void> {
      call.outcome = co_await std::move(check).get();
      call.done = true;
    }(std::move(check), *this));
  }
};

TEST(UploadCheck, AConnectionThatStopsPullingFailsTheAttemptAfterTheGracePeriod) {
  UploadCall call;
  ASSERT_TRUE(call.source.tx.send(std::string("first")));
  call.start(1);
  // The clock is moved only after the first chunk has been read, so the stall is counted from a
  // known point.
  ASSERT_TRUE(test_support::wait_until([&] { return call.connection.chunks.load() == 1; }));
  base::log::ScopedCapture logs(base::log::Level::Debug);
  // After 5.8 s the measuring window plus the 5 s grace period has not yet run out; after 500 ms
  // more, at 6.3 s, it has. The two steps bracket the deadline from both sides.
  call.time.run_for(5800ms, 100ms, [&] { return call.done.load(); });
  EXPECT_FALSE(call.done);
  call.time.run_for(500ms, 100ms, [&] { return call.done.load(); });
  ASSERT_TRUE(test_support::wait_until([&] { return call.done.load(); }));
  ASSERT_TRUE(call.outcome && !*call.outcome);
  const auto& err = call.outcome->error();
  EXPECT_TRUE(err.is_timeout());
  EXPECT_EQ(base::debug_string(err.connection()), "Unknown");
  // The outcome is moved from here, so err must not be used below this line.
  auto source = MaybeUploadThroughputCheckFuture::Outcome(std::move(*call.outcome)).error();
  base::BoxError cause = std::move(source).into_source();
  // The five bytes of "first" no longer count when the attempt fails, hence 0 B/s.
  EXPECT_EQ(cause.message(), "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
  EXPECT_TRUE(logs.contains("upload minimum throughput below configured minimum; starting grace period"));
  EXPECT_TRUE(logs.contains("grace period ended; timing out request"));
  for (const auto& r : logs.records()) {
    if (r.message == "upload minimum throughput below configured minimum; starting grace period") {
      EXPECT_EQ(r.field("grace_period"), "5s");
      EXPECT_EQ(r.target, "nxr_trelk_runtime::client::http::body::minimum_throughput");
    }
  }
}

TEST(UploadCheck, TheWindowOpensWhenTheConnectionFirstAsksForTheBody) {
  UploadCall call;
  ASSERT_TRUE(call.source.tx.send(std::string("first")));
  call.start(1, true);
  // Resolving, connecting and the TLS handshake take 20 s: nothing could be sent, nothing fails.
  call.time.run_for(20s, 100ms, [&] { return call.done.load(); });
  // Twenty seconds is over three times the 6.3 s that fails a stalled upload, so the wait before
  // the first read is clearly not being counted.
  EXPECT_FALSE(call.done);
  EXPECT_EQ(call.connection.chunks.load(), 0);
  ASSERT_TRUE(call.connected->send(1));
  ASSERT_TRUE(test_support::wait_until([&] { return call.connection.chunks.load() == 1; }));
  // From the first read on the guard measures as always: a connection that then stops pulling
  // fails after the window and the grace period, counted from that read.
  call.time.run_for(5800ms, 100ms, [&] { return call.done.load(); });
  EXPECT_FALSE(call.done);
  call.time.run_for(500ms, 100ms, [&] { return call.done.load(); });
  ASSERT_TRUE(test_support::wait_until([&] { return call.done.load(); }));
  ASSERT_TRUE(call.outcome && !*call.outcome);
  EXPECT_TRUE(call.outcome->error().is_timeout());
}

TEST(UploadCheck, ADataSourceThatProducesNothingIsNotAStall) {
  UploadCall call;
  ASSERT_TRUE(call.source.tx.send(std::string("first")));
  call.start(-1);  // the connection keeps asking for more
  ASSERT_TRUE(test_support::wait_until([&] { return call.connection.chunks.load() == 1; }));
  // Ten seconds is past the point where a connection that stopped pulling would fail. Here a read
  // is pending all along, so the silence is the source's and the call goes on.
  call.time.run_for(10s, 100ms, [&] { return call.done.load(); });
  EXPECT_FALSE(call.done);
  // Closing the channel ends the body, which releases the pending read and lets the connector go
  // on to wait for its answer.
  call.source.tx.close();
  ASSERT_TRUE(test_support::wait_until([&] { return call.connection.body_ended.load(); }));
  // The body has ended: the check never fails, and the call waits for the answer.
  call.time.run_for(10s, 100ms, [&] { return call.done.load(); });
  EXPECT_FALSE(call.done);
  EXPECT_EQ(call.bag.interceptor_state().load<UploadThroughput>()->report(call.time.time_source.now()),
            ThroughputReport(ThroughputReport::StreamComplete{}));
  ASSERT_TRUE(call.respond->send(200));
  ASSERT_TRUE(test_support::wait_until([&] { return call.done.load(); }));
  ASSERT_TRUE(call.outcome && *call.outcome);
  EXPECT_EQ((*call.outcome)->status().as_u16(), 200);
}

TEST(UploadCheck, RunsDirectWithoutSettingsOrRecord) {
  testdata::ManualTime time;
  auto components = testdata::components(time);
  // Makes a new, already finished future for each call, because create takes ownership of the one
  // it is given.
  auto ready = [] {
    return MaybeUploadThroughputCheckFuture::HttpConnectorFuture(
        MaybeUploadThroughputCheckFuture::Outcome(testdata::response(SdkBody("ok"))));
  };
  base::log::ScopedCapture logs(base::log::Level::Debug);
  auto none = MaybeUploadThroughputCheckFuture::create(bag_with(std::nullopt), components, ready());
  EXPECT_TRUE(none.is_direct());
  EXPECT_TRUE(logs.contains("no minimum upload throughput checks"));
  // Enabled, but no request body was wrapped: nothing to check.
  auto no_record = MaybeUploadThroughputCheckFuture::create(bag_with(kBoth), components, ready());
  EXPECT_TRUE(no_record.is_direct());
  auto outcome = base::block_on(std::move(no_record).get());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status().as_u16(), 200);
  // With a record, an answer that is there at once is given unchanged.
  auto bag = bag_with(kBoth);
  // Stored by hand in place of the request hook: settings and a record together are enough for
  // create to choose the checked path.
  bag.interceptor_state().store_put(UploadThroughput(1s, time.time_source.now()));
  auto checked = MaybeUploadThroughputCheckFuture::create(bag, components, ready());
  EXPECT_FALSE(checked.is_direct());
  EXPECT_TRUE(logs.contains("applying minimum upload throughput check future"));
  EXPECT_TRUE(base::block_on(std::move(checked).get()).has_value());
}

}  // namespace
}  // namespace nxr_trelk_runtime::client::stalled_stream_protection
