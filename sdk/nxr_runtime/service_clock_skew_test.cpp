/*
 * Tests the hook that turns a response's date header into a stored clock skew, by calling it
 * directly on a hand-built response instead of through the orchestrator. Every test goes through
 * one helper that builds the components, the response and the bag afresh, then reports both the
 * hook's result and the skew the bag holds afterwards. The receive time is fixed, so the expected
 * values can be worked out by hand. The pure conversion and the clamping constructor are also
 * checked on their own.
 */
#include "nxr_runtime/service_clock_skew.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "nxr_runtime/testdata/standard_headers.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace nxr_runtime::service_clock_skew {
namespace {

using namespace std::chrono_literals;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_types::config_bag::ConfigBag;

// 2015-08-30T12:36:00Z, with a sub-second part.
const auto kReceived = std::chrono::system_clock::time_point(1440938160s + 250ms);

struct Run {
  nxr_trelk_runtime_api::client::interceptors::HookResult result;
  // Read back from the bag, not returned by the hook; empty means that neither the hook nor the
  // caller put a skew there.
  std::optional<std::chrono::nanoseconds> skew;
};

// The hook on one response with the given "date" header, the bag already holding `earlier`.
Run run(std::optional<std::string> date, bool time_source = true, std::optional<ServiceClockSkew> earlier = std::nullopt) {
  auto builder = nxr_trelk_runtime_api::testdata::complete("skew");
  // Left out on request, so that the hook itself has to report the lack of a time source; the
  // build is still expected to succeed.
  if (time_source) builder.set_time_source(testdata::FixedTime(kReceived));
  auto components = std::move(builder).build();
  EXPECT_TRUE(components);
  InterceptorContext ctx(Input::erase(0));
  nxr_trelk_runtime_api::http::Response response(*nxr_trelk_runtime_api::http::StatusCode::try_from(200),
                                                 nxr_trelk_types::body::SdkBody("x"));
  if (date) (void)response.headers_mut().insert("date", *date);
  ctx.set_response(std::move(response));
  ConfigBag bag = ConfigBag::base();
  // Seeded in the interceptor state, so a test can tell a hook that stored nothing (the earlier
  // value survives) from one that stored zero.
  if (earlier) bag.interceptor_state().store_put(*earlier);
  Run out{ServiceClockSkewInterceptor().modify_before_deserialization(ctx, *components, bag), std::nullopt};
  if (const auto* s = bag.load<ServiceClockSkew>()) out.skew = s->inner();
  return out;
}

TEST(ServiceClockSkewInterceptor, TheSkewIsTheServerAheadOfUs) {
  struct Case {
    const char* date;
    std::optional<std::chrono::nanoseconds> expected;
  };
  const Case cases[] = {
      {"Sun, 30 Aug 2015 12:37:30 GMT", 89750ms},  // 90 s ahead, less our quarter second
      {"Sun, 30 Aug 2015 12:36:00 GMT", 0ns},      // a quarter second behind
      {"Sun, 30 Aug 2015 11:00:00 GMT", 0ns},      // an hour behind
  };
  for (const Case& c : cases) {
    auto r = run(c.date);
    ASSERT_TRUE(r.result) << c.date;
    if (!c.expected) continue;
    // A server that is behind must still store a skew, namely zero; an empty bag would fail here.
    ASSERT_TRUE(r.skew) << c.date;
    // Both times as 64-bit floating point seconds: within a microsecond.
    EXPECT_NEAR(static_cast<double>(r.skew->count()), static_cast<double>(c.expected->count()), 1e3) << c.date;
  }
  // A later response replaces an earlier skew.
  EXPECT_EQ(run("Sun, 30 Aug 2015 11:00:00 GMT", true, ServiceClockSkew(5s)).skew, 0ns);
  EXPECT_EQ(ServiceClockSkew(-3s).inner(), 0ns);
  EXPECT_EQ(skew_between(0.0, 1.0), 0ns);
  // 1e12 seconds are 1e21 nanoseconds, beyond the roughly 9.22e18 that a signed 64-bit count can
  // hold, so the result is the largest duration.
  EXPECT_EQ(skew_between(1e12, 0.0), std::chrono::nanoseconds::max());
  // Not-a-number has no order against any value, so it needs its own check; it counts as no skew.
  EXPECT_EQ(skew_between(std::nan(""), 0.0), 0ns);
}

TEST(ServiceClockSkewInterceptor, AMissingOrBadDateIsLoggedAndIgnored) {
  struct Case {
    std::optional<std::string> date;
    std::string logged;
  };
  const Case cases[] = {
      {std::nullopt,
       "failed to calculate clock skew of service from response: Response from server does not include a `date` header. "
       "Ignoring this error..."},
      {"yesterday", "failed to calculate clock skew of service from response: "},
  };
  // The capture is created anew for each case, so a record logged for one date cannot satisfy the
  // next.
  for (const Case& c : cases) {
    ::base::log::ScopedCapture capture;
    auto r = run(c.date, true, ServiceClockSkew(7s));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.skew, 7s);  // nothing stored
    bool found = false;
    for (const auto& record : capture.records()) {
      // Only the start and the end are compared, because for an unreadable date the text between
      // them is the parser's own message.
      if (record.message.starts_with(c.logged) && record.message.ends_with(". Ignoring this error...") &&
          record.level == ::base::log::Level::Trace) {
        found = true;
      }
    }
    EXPECT_TRUE(found) << c.logged;
  }
}

TEST(ServiceClockSkewInterceptor, ATimeSourceIsRequired) {
  auto r = run("Sun, 30 Aug 2015 12:37:30 GMT", false);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().to_string(), "a time source is required (service clock skew)");
  // The hook fails before it stores anything, even though the date is a good one.
  EXPECT_FALSE(r.skew);
}

}  // namespace
}  // namespace nxr_runtime::service_clock_skew
