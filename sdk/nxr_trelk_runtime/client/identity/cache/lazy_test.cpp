/*
 * Drives the lazy cache and the uncached variant through a fake resolver that numbers its
 * identities, so the name a request gets back tells which load served it. The fixture puts one
 * manual clock behind both the sleeps and the components' time source, so advancing it moves
 * expiry, resolver delays and load timeouts together. Requests that need no time to pass run to
 * their end in `get`; the others are spawned with `start`, and collected with `joined` once the
 * clock has moved. Before such an advance a test waits for the sleeps to be registered, since a
 * sleep begun afterwards would count from the later time.
 */
#include "nxr_trelk_runtime/client/identity/cache/lazy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "base/time.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace {

using namespace nxr_trelk_runtime::client::identity::cache;
using namespace std::chrono_literals;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_runtime_api::client::identity::ResolveIdentity;
using SystemTime = std::chrono::system_clock::time_point;
using Outcome = std::expected<Identity, base::BoxError>;

// Only distances from this instant matter, because expiry times are set relative to the time
// source's now().
const SystemTime START = SystemTime(std::chrono::seconds(1'700'000'000));

// Numbered identities ("id-1", "id-2", ...), each after `delay` of the process clock (forever
// when `hang`); the first `fail_first` calls fail.
struct Numbered final : ResolveIdentity {
  // Held through a pointer so that copies of a Numbered count into one number and the const
  // resolve_identity can still raise it. Two resolvers can also be given the same counter.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // Left empty, the identity carries no expiry and the cache applies its default expiration
  // instead.
  std::optional<SystemTime> expiry;
  std::chrono::seconds delay{0};
  bool hang = false;
  int fail_first = 0;
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Numbered"); }
  nxr_trelk_runtime_api::client::identity::IdentityFuture resolve_identity(const RuntimeComponents&,
                                                                           const ConfigBag&) const override {
    // The number is taken before the outcome is decided, so a failed call uses one up: with
    // fail_first = 1 the first call fails and the second yields "id-2".
    const int n = ++*calls;
    if (n <= fail_first) return Outcome(std::unexpected(base::BoxError::msg("resolver failed")));
    Identity identity(std::string("id-" + std::to_string(n)), expiry);
    // An immediate answer registers no sleep in the resolver, which lets `get` finish without the
    // clock being advanced.
    if (delay == 0s && !hang) return Outcome(std::move(identity));
    // A hang is really a sleep of 24 hours, far beyond the 5 s load timeout, so the timeout ends
    // the load first.
    return later(hang ? std::chrono::seconds(3600 * 24) : delay, std::move(identity));
  }
  // The arguments are taken by value and live in the coroutine's frame, so nothing in it refers
  // back to the Numbered while it is suspended.
  static base::awaitable<Outcome> later(std::chrono::seconds delay, Identity identity) {
    co_await base::sleep(delay);
    co_return Outcome(std::move(identity));
  }
};

// Folds success and failure into one string, so a single comparison checks both. The identity's
// data must be a std::string, as Numbered makes it.
std::string name_of(const Outcome& o) { return o ? *o->data<std::string>() : "error: " + o.error().message(); }

// Members are initialised in declaration order, and the order matters: the clock must exist before
// `scoped` installs it and before the components' time source is built on it.
struct CacheTest : ::testing::Test {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  base::ScopedClock scoped{clock};
  RuntimeComponents components =
      *nxr_trelk_runtime_api::testdata::complete("c")
           .with_time_source(nxr_trelk_async::time::SharedTimeSource(nxr_trelk_async::time::ManualTimeSource(base::ManualSystemTime(clock, START))))
           .with_sleep_impl(*nxr_trelk_async::rt::sleep::default_async_sleep())
           .build();
  ConfigBag bag = ConfigBag::base();

  // A constant jitter replaces the random default so that refresh instants can be computed
  // exactly. The other settings keep their defaults: 5 s load timeout, 10 s buffer, 900 s
  // expiration.
  static SharedIdentityCache lazy(double jitter) {
    return IdentityCache::lazy().buffer_time_jitter_fraction([jitter] { return jitter; }).build();
  }
  // Blocks the thread that would otherwise advance the clock, so it suits only resolvers that
  // answer without sleeping.
  Outcome get(const SharedIdentityCache& cache, const SharedIdentityResolver& resolver) {
    auto pending = cache.resolve_cached_identity(resolver, components, bag);
    return base::block_on(std::move(pending).get());
  }
  // A task's value must be default-constructible.
  static base::awaitable<std::optional<Outcome>> optional(base::awaitable<Outcome> call) {
    auto r = co_await std::move(call);
    co_return std::optional<Outcome>(std::move(r));
  }
  base::JoinHandle<std::optional<Outcome>> start(const SharedIdentityCache& cache, const SharedIdentityResolver& resolver) {
    auto pending = cache.resolve_cached_identity(resolver, components, bag);
    return base::spawn_joinable(optional(std::move(pending).get()));
  }
  // The first dereference takes the task's value from the join result, the second takes the
  // Outcome out of the optional. A failed load is still a value here, held as the Outcome's error.
  static Outcome joined(base::JoinHandle<std::optional<Outcome>>& handle) { return **base::block_on(handle.join()); }
  // Polls in real time, for roughly 5 s at least (5000 rounds of 1 ms), because the manual clock
  // does not move while the spawned tasks get going.
  void wait_for_sleepers(std::size_t n) {
    for (int i = 0; i < 5000 && clock->sleepers() < n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(clock->sleepers(), n);
  }
};

TEST_F(CacheTest, ConcurrentRequestsShareOneLoad) {
  Numbered numbered;
  numbered.delay = 1s;
  SharedIdentityResolver resolver(numbered);
  auto cache = lazy(0.25);
  base::log::ScopedCapture capture(base::log::Level::Debug);
  std::vector<base::JoinHandle<std::optional<Outcome>>> callers;
  for (int i = 0; i < 100; ++i) callers.push_back(start(cache, resolver));
  wait_for_sleepers(2);  // the resolver and its load timeout
  clock->advance(1s);
  for (auto& c : callers) EXPECT_EQ(name_of(joined(c)), "id-1");
  EXPECT_EQ(*numbered.calls, 1);
  int misses = 0;
  for (const auto& r : capture.records()) {
    if (r.message.starts_with("identity cache miss occurred; added new identity (took 1s)")) {
      ++misses;
      // The default expiration counts from the start of the load, not its end: 900 s less the 1 s
      // spent loading leaves 899 s.
      EXPECT_EQ(r.field("valid_for"), "899s");
      EXPECT_EQ(r.spans, std::vector<std::string>{"lazy_load_identity"});
    }
  }
  EXPECT_EQ(misses, 1);

  // Another resolver handle is another partition with a load of its own.
  Numbered quick;
  // Sharing the counter makes this resolver's first load "id-2"; with a counter of its own it
  // would be "id-1" and look just like the cached identity.
  quick.calls = numbered.calls;
  SharedIdentityResolver other(quick);
  EXPECT_EQ(name_of(get(cache, other)), "id-2");
}

TEST_F(CacheTest, AnIdentityIsRefreshedFromBufferTimeLessItsJitterBeforeItExpires) {
  struct Case {
    double jitter;
    std::optional<std::chrono::seconds> expires_in;
    std::chrono::milliseconds refresh_at;  // from the first request
  };
  // The refresh point is the lifetime less buffer * (1 - jitter). For the third row that is 100 s
  // - 10 s * 0.5001 = 94.999 s.
  const std::vector<Case> cases = {
      {0.25, std::nullopt, 892'500ms},  // 900 s default, 10 s buffer, 2.5 s jitter
      {0.0, 100s, 90'000ms},            // exactly 10 s before
      {0.4999, 100s, 94'999ms},         // just over 5 s before (94.999 s, rounded down to the ms)
      {0.0, 5s, 0ms},                   // inside the buffer: every request loads
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jitter);
    Numbered numbered;
    // The clock runs on from one case to the next, so the expiry is taken from the current time
    // and not from START.
    if (c.expires_in) numbered.expiry = components.time_source()->now() + *c.expires_in;
    SharedIdentityResolver resolver(numbered);
    auto cache = lazy(c.jitter);
    EXPECT_EQ(name_of(get(cache, resolver)), "id-1");
    // Both sides of the boundary are probed: 1 ms before it the cached identity must still be
    // served, and at it a new load must run. With a refresh point of 0 there is no earlier moment
    // to probe.
    if (c.refresh_at > 1ms) {
      clock->advance(c.refresh_at - 1ms);
      EXPECT_EQ(name_of(get(cache, resolver)), "id-1");
      clock->advance(1ms);
    }
    EXPECT_EQ(name_of(get(cache, resolver)), "id-2");
  }
}

TEST_F(CacheTest, FailedAndTimedOutLoadsCacheNothing) {
  Numbered failing;
  failing.fail_first = 1;
  SharedIdentityResolver resolver(failing);
  auto cache = lazy(0);
  EXPECT_EQ(name_of(get(cache, resolver)), "error: resolver failed");
  EXPECT_EQ(name_of(get(cache, resolver)), "id-2");
  // The failure left nothing behind, so the second request loaded again; its success was cached,
  // which is why this third one adds no call.
  EXPECT_EQ(name_of(get(cache, resolver)), "id-2");
  EXPECT_EQ(*failing.calls, 2);

  Numbered hanging;
  hanging.hang = true;
  SharedIdentityResolver stuck(hanging);
  auto first = start(cache, stuck);
  // Ensures the first caller's load is under way before the second caller arrives.
  wait_for_sleepers(2);
  auto second = start(cache, stuck);  // its load timeout counts from now, like the first's
  clock->advance(5s);
  auto timed_out = joined(first);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message(), "identity resolver timed out after 5s");
  // The error keeps its concrete type inside the BoxError, so a caller can tell a timeout from a
  // failure of the resolver itself.
  EXPECT_TRUE(timed_out.error().is<lazy::TimedOutError>());
  EXPECT_EQ(name_of(joined(second)), "error: identity resolver timed out after 5s");
  EXPECT_EQ(*hanging.calls, 2);  // the waiting caller ran a load of its own
}

TEST_F(CacheTest, ValidationAsksForATimeSourceThenASleep) {
  auto cache = lazy(0);
  auto none = nxr_trelk_runtime_api::testdata::complete("c");
  auto e1 = cache.validate_base_client_config(none, bag);
  ASSERT_FALSE(e1.has_value());
  EXPECT_EQ(e1.error().message(),
            "Lazy identity caching requires a time source to be configured. Set a time source using the `time_source` "
            "method on config. If this isn't possible, then disable identity caching by calling the `identity_cache` "
            "method on config with `IdentityCache::no_cache()`");
  auto timed = nxr_trelk_runtime_api::testdata::complete("c").with_time_source(nxr_trelk_async::time::SharedTimeSource());
  auto e2 = cache.validate_base_client_config(timed, bag);
  ASSERT_FALSE(e2.has_value());
  EXPECT_EQ(e2.error().message(),
            "Lazy identity caching requires an async sleep implementation to be configured. Set a sleep impl using the "
            "`sleep_impl` method on config. If this isn't possible, then disable identity caching by calling the "
            "`identity_cache` method on config with `IdentityCache::no_cache()`");
  EXPECT_TRUE(cache.validate_final_config(components, bag).has_value());
  // The same builder that the lazy cache rejected, with neither a time source nor a sleep added,
  // passes here.
  EXPECT_TRUE(IdentityCache::no_cache().validate_final_config(*std::move(none).build(), bag).has_value());
}

TEST_F(CacheTest, NoCacheAsksTheResolverEveryTime) {
  Numbered failing;
  failing.fail_first = 1;
  SharedIdentityResolver resolver(failing);
  auto cache = IdentityCache::no_cache();
  EXPECT_EQ(base::debug_string(cache), "NoCache");
  EXPECT_EQ(name_of(get(cache, resolver)), "error: resolver failed");
  EXPECT_EQ(name_of(get(cache, resolver)), "id-2");
  EXPECT_EQ(name_of(get(cache, resolver)), "id-3");
}

TEST(LazyCacheBuilderDeathTest, ADefaultExpirationUnderFifteenMinutesStops) {
  (void)IdentityCache::lazy().build();
  (void)IdentityCache::lazy().default_expiration(900s).build();
  // The limit is inclusive: 15 * 60 = 900 s builds, 899 s stops. EXPECT_DEATH runs the statement
  // in a child process, so the test process survives it.
  EXPECT_DEATH((void)IdentityCache::lazy().default_expiration(899s).build(), "default_expiration must be at least 15 minutes");
}

}  // namespace
