/*
 * Runs scripted calls with the interceptor installed and compares the "x-orvn-trace-id" values on
 * the requests that were seen. The trace_ids helper does the shared work: it forces one retry,
 * checks that both attempts agree and returns the values of the first. Most cases use a fake set
 * of variables, while the last test changes the real process environment to cover the default
 * constructor.
 */
#include "nxr_runtime/recursion_detection.hpp"

#include <gtest/gtest.h>

#include "nxr_runtime/testdata/standard_headers.hpp"
#include "test_support/env.hpp"

namespace nxr_runtime::recursion_detection {
namespace {

using nxr_trelk_runtime::testdata::operation::Operation;
using nxr_trelk_runtime::testdata::operation::Reply;

// Puts "x-orvn-trace-id: mine" on the request before the attempts.
class EarlierTraceId final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("EarlierTraceId"); }
  std::string_view name() const override { return "EarlierTraceId"; }
  // Runs ahead of the interceptor's modify_before_signing, which therefore finds the header
  // present on every attempt and must leave it alone.
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_retry_loop(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&,
      nxr_trelk_types::config_bag::ConfigBag&) const override {
    (void)context.request_mut().headers_mut().insert("x-orvn-trace-id", "mine");
    return {};
  }
};

// An empty result means the header was absent. With `earlier` set, EarlierTraceId is pushed first
// and the result should be its value.
std::vector<std::string> trace_ids(RecursionDetectionInterceptor interceptor, bool earlier = false) {
  // The 503 makes the call retry once, so the hook runs twice and a value added twice would show
  // up on the second request.
  auto out = testdata::scripted_call({Reply{503}, Reply{200}}, [&](Operation& op) {
    if (earlier) op.components.push_interceptor(EarlierTraceId());
    op.components.push_interceptor(std::move(interceptor));
  });
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.seen.size(), 2u);
  // Set, not appended: one value on each attempt.
  EXPECT_EQ(testdata::values_of(out.seen.back(), "x-orvn-trace-id"), testdata::values_of(out.seen.front(), "x-orvn-trace-id"));
  return testdata::values_of(out.seen.front(), "x-orvn-trace-id");
}

using Vars = std::map<std::string, std::string>;

TEST(RecursionDetectionInterceptor, TheTraceIdIsForwardedInsideAFunctionOnly) {
  struct Case {
    const char* what;
    Vars vars;
    std::vector<std::string> expected;
  };
  // The byte case gives its length, 11, because the text starts with a NUL that would otherwise
  // end it at once. Its empty function name still counts as set, and its final '%' stays as it is.
  const Case cases[] = {
      {"both set, plain ASCII", {{"NXR_TOVIRA_FUNCTION_NAME", "f"}, {"_X_ORVN_TRACE_ID", "Root=1-5759e988;Parent=53995c3f"}},
       {"Root=1-5759e988;Parent=53995c3f"}},
      {"a line feed", {{"NXR_TOVIRA_FUNCTION_NAME", "f"}, {"_X_ORVN_TRACE_ID", "a\nb"}}, {"a%0Ab"}},
      {"control, DEL and non-ASCII bytes",
       {{"NXR_TOVIRA_FUNCTION_NAME", ""}, {"_X_ORVN_TRACE_ID", std::string("\x00\x1f\x7f caf\xc3\xa9 %", 11)}},
       {"%00%1F%7F caf%C3%A9 %"}},
      {"only the trace id", {{"_X_ORVN_TRACE_ID", "abc"}}, {}},
      {"only the function name", {{"NXR_TOVIRA_FUNCTION_NAME", "f"}}, {}},
      {"neither", {}, {}},
  };
  for (const Case& c : cases) {
    // Each case gets a new fake environment, so no variable carries over from one row to the next.
    EXPECT_EQ(trace_ids(RecursionDetectionInterceptor(Env::fake(c.vars))), c.expected) << c.what;
  }
  // An existing header is kept.
  EXPECT_EQ(trace_ids(RecursionDetectionInterceptor(Env::fake({{"NXR_TOVIRA_FUNCTION_NAME", "f"}, {"_X_ORVN_TRACE_ID", "x"}})), true),
            std::vector<std::string>{"mine"});
  // "Real" shows that the default constructor is tied to the process environment and not to a
  // fixed set.
  EXPECT_EQ(::base::debug_string(RecursionDetectionInterceptor()), "RecursionDetectionInterceptor { env: Env(Real) }");
}

TEST(RecursionDetectionInterceptor, TheDefaultReadsTheProcessEnvironment) {
  test_support::ScopedEnv function("NXR_TOVIRA_FUNCTION_NAME", "f");
  // The control byte 0x01 comes back as "%01", so the real environment takes the same encoding
  // path as the fake one.
  test_support::ScopedEnv trace("_X_ORVN_TRACE_ID", "t\x01");
  EXPECT_EQ(trace_ids(RecursionDetectionInterceptor()), std::vector<std::string>{"t%01"});
  // Only the function name is removed; the trace id is still set, which shows that it is not
  // enough by itself.
  function.set(std::nullopt);
  EXPECT_TRUE(trace_ids(RecursionDetectionInterceptor()).empty());
}

}  // namespace
}  // namespace nxr_runtime::recursion_detection
