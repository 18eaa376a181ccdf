/*
 * Drives an interceptor context through the stages of a call and checks what it holds, logs and
 * returns at each one. A helper supplies contexts already moved into serialization with a request
 * set; the tests then step the phases in order, fail or rewind the context, and consume it with
 * finalize. Where log messages are checked, the capture is opened before the context is built,
 * because the first phase step already logs. The last test covers misuse: a step out of order,
 * finalize without a result, and wrappers reading a part that is absent all end the process with a
 * fixed text.
 */
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/error.hpp"

namespace {

using namespace nxr_trelk_runtime_api::client;
using namespace interceptors::context;
using namespace interceptors::context::wrappers;
using nxr_trelk_types::body::SdkBody;
using nxr_trelk_types::config_bag::ConfigBag;
using Orch = orchestrator::OrchestratorError<Error>;
using base::log::Level;

// Records are compared against this target, so log lines from elsewhere in the same capture do not
// disturb the phase messages.
constexpr std::string_view kTarget = "nxr_trelk_runtime_api::client::interceptors::context";

// Its debug text reappears inside that of the erased box, as `OpInput { name: "x" }`, which shows
// that erasing a value keeps its own formatter.
struct OpInput {
  std::string name;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("OpInput").field("name", name).finish(); }
};
struct OpOutput {
  int n;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("OpOutput").field("n", n).finish(); }
};
struct Cause {
  std::string message() const { return "cause"; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("Cause"); }
};
// Has a cause by default, so a test can follow both the message and the source chain through type
// erasure.
struct OpError {
  base::BoxError cause = Cause{};
  std::string message() const { return "op failed"; }
  // Borrowed from the box, so the pointer is valid only as long as this error.
  const base::DynError* source() const { return cause.get(); }
  void fmt_debug(base::DebugFormatter& f) const { f.write("OpError"); }
};
// The text tells two failures in one test apart. The tuple form prints as `Leaf("first")`, which
// the log line about a replaced error must contain.
struct Leaf {
  std::string text;
  std::string message() const { return text; }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Leaf").field(text).finish(); }
};

// A body that cannot be replayed.
class OneShotBody final : public nxr_trelk_types::body::HttpBody {
 public:
  // The test that uses this body needs no frames from it, only that a request holding it cannot be
  // cloned.
  base::awaitable<std::optional<std::expected<nxr_trelk_types::body::Frame, nxr_trelk_types::body::BoxError>>> next_frame() override {
    co_return std::nullopt;
  }
  bool is_end_stream() const override { return false; }
  nxr_trelk_types::body::SizeHint size_hint() const override { return {}; }
};

// Follows the order of a real call: the input is taken during serialization and the request takes
// its place.
InterceptorContext serialized(SdkBody body) {
  InterceptorContext ctx(Input::erase(OpInput{"in"}));
  ctx.enter_serialization_phase();
  (void)ctx.take_input();
  // Setting the request does not move the phase, so callers get a context still in Serialization
  // and step on from there.
  ctx.set_request(nxr_trelk_runtime_api::http::Request(std::move(body)));
  return ctx;
}

// The result of try_from is dereferenced unchecked, so the status must be one it accepts; the
// callers pass 200, 400 and 503.
nxr_trelk_runtime_api::http::Response response(std::uint16_t status) {
  return nxr_trelk_runtime_api::http::Response(*nxr_trelk_runtime_api::http::StatusCode::try_from(status), SdkBody("body"));
}

TEST(InterceptorContext, ANewContextHoldsOnlyTheInput) {
  InterceptorContext ctx(Input::erase(OpInput{"x"}));
  EXPECT_EQ(ctx.phase(), Phase::BeforeSerialization);
  ASSERT_NE(ctx.input(), nullptr);
  EXPECT_EQ(ctx.input()->downcast_ref<OpInput>()->name, "x");
  EXPECT_EQ(ctx.request(), nullptr);
  EXPECT_EQ(ctx.response(), nullptr);
  EXPECT_EQ(ctx.output_or_error(), nullptr);
  EXPECT_FALSE(ctx.is_failed());
  EXPECT_EQ(base::debug_string(*ctx.input()), R"(Input(TypeErasedBox[!Clone]:OpInput { name: "x" }))");
  EXPECT_TRUE(ctx.take_input().has_value());
  // Taking moves the input out, so a second take finds nothing.
  EXPECT_FALSE(ctx.take_input().has_value());
}

TEST(InterceptorContext, PhaseStepsLogAtDebug) {
  // Has to exist before serialized() runs, since that helper triggers the first of the six
  // expected messages.
  base::log::ScopedCapture capture(Level::Debug);
  InterceptorContext ctx = serialized(SdkBody("abc"));
  ctx.enter_before_transmit_phase();
  ctx.enter_transmit_phase();
  ctx.enter_before_deserialization_phase();
  ctx.enter_deserialization_phase();
  ctx.enter_after_deserialization_phase();
  EXPECT_EQ(ctx.phase(), Phase::AfterDeserialization);
  std::vector<std::string> messages;
  for (const auto& r : capture.records()) {
    if (r.target != kTarget) continue;
    EXPECT_EQ(r.level, Level::Debug);
    messages.push_back(r.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"entering 'serialization' phase", "entering 'before transmit' phase",
                                                "entering 'transmit' phase", "entering 'before deserialization' phase",
                                                "entering 'deserialization' phase",
                                                "entering 'after deserialization' phase"}));
}

TEST(InterceptorContext, RewindRestoresFromTheCheckpointEachTimeAnew) {
  InterceptorContext ctx = serialized(SdkBody("payload"));
  ctx.enter_before_transmit_phase();
  // Nothing here called save_checkpoint: entering the before-transmit phase made the checkpoint by
  // itself.
  ASSERT_NE(ctx.request_checkpoint(), nullptr);
  auto bag = ConfigBag::base();

  // No attempt has started yet, so there is nothing to undo and the live request stays in place.
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::NotNeeded);  // even with a checkpoint
  ASSERT_NE(ctx.request(), nullptr);
  (void)ctx.request_mut()->headers_mut().insert("x-changed", "1");
  ctx.enter_transmit_phase();
  (void)ctx.take_request();
  // Leaves the context as a failed attempt would: the request is gone, and a response and an error
  // are present. The rewind has to clear both and bring the request back.
  ctx.set_response(response(503));
  ctx.fail(Orch::other(Leaf{"attempt failed"}));
  ASSERT_TRUE(ctx.is_failed());

  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::Restored);
  EXPECT_EQ(ctx.phase(), Phase::BeforeTransmit);
  EXPECT_FALSE(ctx.is_failed());
  EXPECT_EQ(ctx.output_or_error(), nullptr);
  EXPECT_EQ(ctx.response(), nullptr);
  ASSERT_NE(ctx.request(), nullptr);
  // The restored request is a separate object from the checkpoint. If they were one, the x-second
  // header added below would spoil the next restore.
  EXPECT_NE(ctx.request(), ctx.request_checkpoint());
  // The header went in after the checkpoint was taken, so the restored request lacks it.
  EXPECT_FALSE(ctx.request()->headers().get("x-changed").has_value());
  (void)ctx.request_mut()->headers_mut().insert("x-second", "2");
  EXPECT_FALSE(ctx.request_checkpoint()->headers().get("x-second").has_value());

  // The phase is BeforeTransmit again, as it was for the first rewind, yet this one restores. Once
  // a rewind has happened, the phase alone does not decide the outcome.
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::Restored);
  EXPECT_FALSE(ctx.request()->headers().get("x-second").has_value());
}

TEST(InterceptorContext, WithoutACheckpointARetryIsNotPossible) {
  base::log::ScopedCapture capture(Level::Trace);
  InterceptorContext ctx = serialized(SdkBody::from_body(std::make_unique<OneShotBody>()));
  ctx.enter_before_transmit_phase();
  // A body that cannot be cloned leaves the checkpoint empty, but it does not stop the phase step.
  EXPECT_EQ(ctx.request_checkpoint(), nullptr);
  // An explicit save fails the same way, and the caller learns of it only through the log.
  ctx.save_checkpoint();
  EXPECT_TRUE(capture.contains("failed to save request checkpoint: request body could not be cloned"));
  auto bag = ConfigBag::base();
  // The missing checkpoint does not matter until the transmit phase is entered; after that the
  // same call reports NotPossible.
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::NotNeeded);
  ctx.enter_transmit_phase();
  ctx.set_output_or_error(Output::erase(OpOutput{1}));
  EXPECT_EQ(ctx.rewind(bag), RewindOutcome::NotPossible);
  EXPECT_EQ(ctx.phase(), Phase::Transmit);  // nothing changed
  EXPECT_NE(ctx.output_or_error(), nullptr);

  // With no request there is nothing to save; the call returns normally and the checkpoint stays
  // null.
  InterceptorContext none(Input::erase(OpInput{"n"}));
  none.save_checkpoint();
  EXPECT_EQ(none.request_checkpoint(), nullptr);
}

TEST(InterceptorContext, FailKeepsThePhaseAndLogsAReplacedError) {
  base::log::ScopedCapture capture(Level::Trace);
  InterceptorContext ctx = serialized(SdkBody("b"));
  // fail replaces this output without an Error record. Only the loss of an earlier error is logged
  // at that level.
  ctx.set_output_or_error(Output::erase(OpOutput{1}));
  ctx.fail(Orch::other(Leaf{"first"}));
  EXPECT_EQ(ctx.phase(), Phase::Serialization);
  EXPECT_TRUE(capture.contains("orchestrator is transitioning to the 'failure' phase from the 'Serialization' phase"));
  // This check must come before the second fail, whose Error record would otherwise be found here
  // too.
  for (const auto& r : capture.records()) EXPECT_NE(r.level, Level::Error);

  ctx.fail(Orch::other(Leaf{"second"}));
  std::vector<base::log::CapturingSink::Record> errors;
  for (const auto& r : capture.records()) {
    if (r.level == Level::Error) errors.push_back(r);
  }
  // Fatal on mismatch, because the lines below index the first element.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, kTarget);
  EXPECT_EQ(errors[0].message,
            "orchestrator context received an error but one was already present; Throwing away previous error: "
            "OrchestratorError { kind: Other { source: Leaf(\"first\") } }");
  EXPECT_EQ(ctx.phase(), Phase::Serialization);
  // The later error wins, and the earlier one survives only in the log.
  EXPECT_EQ(ctx.output_or_error()->error().source()->message(), "second");
}

TEST(InterceptorContext, FinalizeGivesTheOutputOrTheMappedError) {
  InterceptorContext done = serialized(SdkBody("b"));
  done.set_response(response(200));
  done.set_output_or_error(Output::erase(OpOutput{7}));
  CallResult ok = std::move(done).finalize();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(base::debug_string(*ok), "Output(TypeErasedBox[!Clone]:OpOutput { n: 7 })");
  // A failed downcast gives the erased value back as its error, so the right type can still be
  // tried on the same value afterwards.
  auto wrong = std::move(*ok).downcast<OpInput>();
  ASSERT_FALSE(wrong.has_value());
  auto right = std::move(wrong).error().downcast<OpOutput>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->n, 7);

  // Failed before any response: the mapping gets none.
  InterceptorContext early = serialized(SdkBody("b"));
  // The phase is still Serialization, which makes any error of the `other` kind a construction
  // failure.
  early.fail(Orch::other(Leaf{"no serializer"}));
  CallResult construction = std::move(early).finalize();
  ASSERT_FALSE(construction.has_value());
  EXPECT_NE(construction.error().as_construction_failure(), nullptr);

  InterceptorContext sent = serialized(SdkBody("b"));
  sent.enter_before_transmit_phase();
  sent.enter_transmit_phase();
  // A hook's error in Transmit with no response becomes a dispatch failure, so there is no raw
  // response to return. Had a response been set, the same error would become a response error.
  sent.fail(interceptors::error::InterceptorError::modify_before_transmit("Icpt", Leaf{"x"}));
  CallResult dispatch = std::move(sent).finalize();
  ASSERT_FALSE(dispatch.has_value());
  ASSERT_NE(dispatch.error().as_dispatch_failure(), nullptr);
  EXPECT_EQ(dispatch.error().raw_response(), nullptr);

  InterceptorContext modelled = serialized(SdkBody("b"));
  // An operation error is reported together with its response, and its conversion panics without
  // one, so the response must be set before finalize.
  modelled.set_response(response(400));
  modelled.enter_deserialization_phase();
  modelled.fail(Orch::operation(Error::erase(OpError{})));
  CallResult service = std::move(modelled).finalize();
  ASSERT_FALSE(service.has_value());
  const auto* record = service.error().as_service_error();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->raw.status().as_u16(), 400);
  // The type-erased error is transparent: its display and source are the modelled error's.
  EXPECT_EQ(record->err().message(), "op failed");
  EXPECT_EQ(record->err().source()->message(), "cause");
  EXPECT_NE(record->err().downcast_ref<OpError>(), nullptr);
}

// EXPECT_DEATH runs its statement in a child process, so the contexts built here stay usable from
// one check to the next. A leading ^ ties a pattern to the start of the error output; the patterns
// without it may match anywhere.
TEST(InterceptorContextDeathTest, StepsOutOfOrderStop) {
  EXPECT_DEATH(
      {
        InterceptorContext ctx(Input::erase(OpInput{"x"}));
        ctx.enter_before_transmit_phase();
      },
      "^checked above\n");
  EXPECT_DEATH({ (void)InterceptorContext(Input::erase(OpInput{"x"})).finalize(); },
               "^output_or_error must always be set before finalize is called.\n");
  // Holds neither a request nor a response once the request is taken, so it serves all four
  // request and response checks below.
  InterceptorContext empty = serialized(SdkBody("b"));
  (void)empty.take_request();
  InterceptorContext no_input(Input::erase(OpInput{"x"}));
  (void)no_input.take_input();
  EXPECT_DEATH((void)BeforeSerializationInterceptorContextRef(no_input).input(), "`input` wasn't set in the underlying");
  EXPECT_DEATH((void)BeforeSerializationInterceptorContextMut(no_input).input_mut(), "`input_mut` wasn't set");
  EXPECT_DEATH((void)BeforeTransmitInterceptorContextRef(empty).request(), "`request` wasn't set");
  EXPECT_DEATH((void)BeforeTransmitInterceptorContextMut(empty).request_mut(), "`request_mut` wasn't set");
  EXPECT_DEATH((void)BeforeDeserializationInterceptorContextRef(empty).response(),
               "^`response` wasn't set in the underlying interceptor context. This is a bug.\n");
  EXPECT_DEATH((void)BeforeDeserializationInterceptorContextMut(empty).response_mut(), "`response_mut` wasn't set");
}

}  // namespace
