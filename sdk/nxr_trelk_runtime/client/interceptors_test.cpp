/*
 * Checks the hook runners with a scripted interceptor that notes each call in a list shared with
 * the test, and that can fail or write a header on demand. The fixture collects such interceptors
 * in a builder beside the context, components and bag that a run needs. A fresh Interceptors is
 * made for each run, because a runner consumes it. Order and skipping are then read from the
 * shared list, and the handling of failures from the returned error and the captured log.
 */
#include "nxr_trelk_runtime/client/interceptors.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace {

using namespace nxr_trelk_runtime::client::interceptors;
using nxr_trelk_runtime_api::client::interceptors::DisableInterceptor;
using nxr_trelk_runtime_api::client::interceptors::HookResult;
using nxr_trelk_runtime_api::client::interceptors::Intercept;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::error::ErrorKind;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using namespace nxr_trelk_runtime_api::client::interceptors::context::wrappers;

using Seen = std::shared_ptr<std::vector<std::string>>;

// Records each call as "<tag>:<x-step header seen>", sets x-step to its tag when told to, and
// fails when told to.
struct Step final : Intercept {
  // name() hands out a view of this string, so it must stay unchanged while a run holds a failure
  // under that name.
  std::string tag;
  bool fail = false;
  bool write = false;
  // Shared, so that const hooks can append to it and the test can read it after the Step has gone
  // into the list.
  Seen seen;
  Step(std::string t, bool f, bool w, Seen s) : tag(std::move(t)), fail(f), write(w), seen(std::move(s)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write(tag); }
  std::string_view name() const override { return tag; }
  // Called last in each hook, so a failing step has already recorded its call and made its change.
  HookResult outcome() const {
    if (fail) return std::unexpected(base::BoxError::msg(tag + " failed"));
    return {};
  }
  HookResult read_before_execution(BeforeSerializationInterceptorContextRef, ConfigBag&) const override {
    seen->push_back(tag);
    return outcome();
  }
  HookResult modify_before_signing(BeforeTransmitInterceptorContextMut ctx, const RuntimeComponents&, ConfigBag&) const override {
    // Reads the header before writing it, so the entry shows what earlier interceptors left.
    // Without a header the part after the colon is empty, as in "A:".
    seen->push_back(tag + ":" + std::string(ctx.request().headers().get("x-step").value_or("")));
    if (write) (void)ctx.request_mut().headers_mut().insert("x-step", tag);
    return outcome();
  }
  HookResult read_before_attempt(BeforeTransmitInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const override {
    seen->push_back(tag);
    return outcome();
  }
};

struct Fixture {
  Seen seen = std::make_shared<std::vector<std::string>>();
  RuntimeComponents components = *nxr_trelk_runtime_api::testdata::complete("c").build();
  // The interceptors under test go here and not into `components`, so a run covers just those that
  // the test pushed.
  RuntimeComponentsBuilder list{"interceptors"};
  ConfigBag bag = ConfigBag::base();
  InterceptorContext ctx{Input::erase(std::string("input"))};

  // The signing hook reads the request's headers, so the context needs a request before any run.
  Fixture() { ctx.set_request(nxr_trelk_runtime_api::http::Request()); }
  // One interceptor per letter of `failures`: F fails, anything else succeeds.
  void add(std::string_view failures) {
    // Tags follow the position: "FSF" gives a failing A, a succeeding B and a failing C.
    char tag = 'A';
    for (char c : failures) list.push_interceptor(Step(std::string(1, tag++), c == 'F', false, seen));
  }
  // Keeps only the runner's DEBUG records, so its TRACE line announcing the hook does not count as
  // a logged failure.
  std::vector<std::string> debug_records(const base::log::ScopedCapture& capture) const {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      if (r.level == base::log::Level::Debug && r.target == "nxr_trelk_runtime::client::interceptors") out.push_back(r.message);
    }
    return out;
  }
};

TEST(Interceptors, TheLastFailureIsReturnedAndEachEarlierOneLoggedOnce) {
  struct Case {
    std::string_view failures;
    std::optional<std::string> returned;  // the failing interceptor's name
    std::vector<std::string> logged;      // the prefixes of the DEBUG records
  };
  // A success after a failure does not clear it: in "FSS" A's error is still returned, and nothing
  // is logged because no later failure replaced it. In "FSF" C replaces A, so A is logged.
  const std::vector<Case> cases = {
      {"SSS", std::nullopt, {}},
      {"FSS", "A", {}},
      {"FSF", "C", {"A::modify_before_signing: A failed"}},
      {"FFF", "C", {"A::modify_before_signing: A failed", "B::modify_before_signing: B failed"}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failures));
    Fixture f;
    f.add(c.failures);
    base::log::ScopedCapture capture;
    auto r = Interceptors(f.list.interceptors()).modify_before_signing(f.ctx, f.components, f.bag);
    EXPECT_EQ(f.seen->size(), c.failures.size());  // a failure never stops the later ones
    if (!c.returned) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ErrorKind::ModifyBeforeSigning);
      EXPECT_EQ(r.error().interceptor_name(), c.returned);
      EXPECT_EQ(r.error().message(), *c.returned + " modify_before_signing interceptor encountered an error");
      // The interceptor's own error must survive as the source, beneath the message that names the
      // interceptor and the hook.
      ASSERT_NE(r.error().source(), nullptr);
      EXPECT_EQ(r.error().source()->message(), *c.returned + " failed");
    }
    auto logged = f.debug_records(capture);
    // Stops the test on a mismatch, as the loop below indexes both lists by the same position.
    ASSERT_EQ(logged.size(), c.logged.size());
    for (std::size_t i = 0; i < logged.size(); ++i) {
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(logged[i].rfind(c.logged[i], 0), 0u) << logged[i];
      EXPECT_NE(logged[i].find("(Error(\""), std::string::npos) << "the error's debug form follows: " << logged[i];
    }
    EXPECT_TRUE(capture.contains("running `modify_before_signing` interceptors"));
  }
}

TEST(Interceptors, AChangeMadeBeforeAFailureStaysForTheNextInterceptor) {
  Fixture f;
  f.list.push_interceptor(Step("A", true, true, f.seen));
  f.list.push_interceptor(Step("B", false, false, f.seen));
  auto r = Interceptors(f.list.interceptors()).modify_before_signing(f.ctx, f.components, f.bag);
  EXPECT_FALSE(r.has_value());
  // A found no header; B found the one A wrote, although A's hook failed right after writing it.
  // Nothing is rolled back.
  EXPECT_EQ(*f.seen, (std::vector<std::string>{"A:", "B:A"}));
  EXPECT_EQ(f.ctx.request()->headers().get("x-step"), "A");
}

TEST(Interceptors, DisabledInterceptorsAreSkippedAndReadBeforeExecutionNamesItsLevel) {
  Fixture f;
  f.add("FF");
  // The switch is keyed by interceptor type, so this one entry disables both Steps.
  f.bag.interceptor_state().store_put(DisableInterceptor<Step>{"test"});
  EXPECT_TRUE(Interceptors(f.list.interceptors()).read_before_attempt(f.ctx, f.components, f.bag).has_value());
  EXPECT_TRUE(Interceptors(f.list.interceptors()).read_before_execution(false, f.ctx, f.bag).has_value());
  // Both steps were set to fail, so the successes above can come only from their never having been
  // called.
  EXPECT_TRUE(f.seen->empty());

  // A second fixture brings a bag of its own, in which Step is not disabled.
  Fixture g;
  g.add("SF");
  base::log::ScopedCapture capture;
  auto client = Interceptors(g.list.interceptors()).read_before_execution(false, g.ctx, g.bag);
  auto operation = Interceptors(g.list.interceptors()).read_before_execution(true, g.ctx, g.bag);
  EXPECT_TRUE(capture.contains("running client `read_before_execution` interceptors"));
  EXPECT_TRUE(capture.contains("running operation `read_before_execution` interceptors"));
  ASSERT_FALSE(operation.has_value());
  EXPECT_EQ(operation.error().kind(), ErrorKind::ReadBeforeExecution);
  // Both levels run the whole list in order; the flag changes the trace text, not which
  // interceptors are called.
  EXPECT_EQ(*g.seen, (std::vector<std::string>{"A", "B", "A", "B"}));

  auto attempt = Interceptors(g.list.interceptors()).read_before_attempt(g.ctx, g.components, g.bag);
  ASSERT_FALSE(attempt.has_value());
  EXPECT_EQ(attempt.error().message(), "B read_Before_attempt interceptor encountered an error");
}

}  // namespace
