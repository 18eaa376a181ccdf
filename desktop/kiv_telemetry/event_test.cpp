/*
 * Checks how events get their start URL and time, in two ways. The first cases install a counted
 * fake lookup, so they touch no store and can tell whether a lookup ran. The StoredToken cases use
 * the real lookup over a database in a temporary directory and compare the stored text before and
 * after.
 */
#include "kiv_telemetry/event.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_telemetry::event {
namespace {

using kiv_telemetry_core::Event;
using kiv_telemetry_core::EventType;

// Installs a lookup for the life of the object and counts its calls.
class FakeLookup {
 public:
  // The lookup is process-wide, so two of these must not overlap: the later one replaces the
  // earlier, and the first to go removes whichever is installed.
  explicit FakeLookup(std::optional<std::string> url, std::chrono::milliseconds delay = {})
      : calls_(std::make_shared<std::atomic<int>>(0)) {
    // The coroutine reads its captures from the closure even after the sleep, so the closure has
    // to outlive the call; look_up_start_url holds it by shared_ptr for that long. The counter is
    // shared between the closure and this object.
    testing::set_start_url_lookup([url, delay, calls = calls_]() -> base::awaitable<std::optional<std::string>> {
      calls->fetch_add(1);
      if (delay.count() > 0) co_await base::sleep(delay);
      co_return url;
    });
  }
  ~FakeLookup() { testing::set_start_url_lookup({}); }
  int calls() const { return calls_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> calls_;
};

TEST(AppTelemetryEvent, FromEventKeepsUrlAndTimeWithoutLookup) {
  // Differs from the event's own URL, so a lookup made by mistake would show in the result as well
  // as in the count.
  FakeLookup lookup("https://other");
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(42));
  auto e = base::block_on(AppTelemetryEvent::from_event(Event{t, "https://mine", EventType::ChatStart{"c"}}));
  EXPECT_EQ(e.credential_start_url(), "https://mine");
  EXPECT_EQ(e.created_time(), t);
  EXPECT_EQ(e.ty(), EventType(EventType::ChatStart{"c"}));
  EXPECT_EQ(lookup.calls(), 0);

  // Without a URL the lookup fills it; without a time, the completion time is set.
  const auto before = std::chrono::system_clock::now();
  auto looked = base::block_on(AppTelemetryEvent::from_event(Event{std::nullopt, std::nullopt, EventType::UserLoggedIn{}}));
  EXPECT_EQ(looked.credential_start_url(), "https://other");
  EXPECT_GE(looked.created_time(), before);
  EXPECT_EQ(lookup.calls(), 1);
}

TEST(AppTelemetryEvent, NewStampsTheTimeAfterTheLookup) {
  FakeLookup lookup("https://start", std::chrono::milliseconds(50));
  const auto before = std::chrono::system_clock::now();
  auto e = base::block_on(AppTelemetryEvent::new_(EventType::KivUserMigrated{}));
  // The fake lookup takes 50 ms, so a time taken before it would differ from `before` by almost
  // nothing and fail here.
  EXPECT_GE(e.created_time() - before, std::chrono::milliseconds(50));
  EXPECT_EQ(e.credential_start_url(), "https://start");
  EXPECT_EQ(lookup.calls(), 1);
}

TEST(AppTelemetryEvent, NoTokenGivesNoUrl) {
  FakeLookup lookup(std::nullopt);
  auto e = base::block_on(AppTelemetryEvent::new_(EventType::UserLoggedIn{}));
  EXPECT_FALSE(e.credential_start_url().has_value());
}

// The real read of the stored token, over the process-wide database of a temporary data
// directory.
class StoredToken : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros need it. A failed ASSERT leaves this helper only, and
  // the calling case goes on.
  void save(const std::optional<std::string>& start_url, bool expired) {
    kiv_auth::mavrin_id::MavrinIdToken token;
    token.access_token = kiv_auth::Secret("access");
    token.refresh_token = kiv_auth::Secret("refresh");
    token.start_url = start_url;
    // 1,000 seconds after the epoch is still in 1970, long expired; 4,000,000,000 falls in 2096.
    token.expires_at = kiv_auth::OffsetDateTime::from_unix(expired ? 1'000 : 4'000'000'000);
    auto store = base::block_on(kiv_auth::SecretStore::new_());
    ASSERT_TRUE(store);
    ASSERT_TRUE(base::block_on(token.save(*store)));
  }
  std::optional<std::string> stored_text() {
    auto store = base::block_on(kiv_auth::SecretStore::new_());
    auto v = base::block_on(store->get(kiv_auth::mavrin_id::TOKEN_KEY));
    if (!v || !*v) return std::nullopt;
    return std::string((*v)->expose());
  }

  // The order of these members matters: the directory must exist before the variable names it.
  // Destruction runs in reverse, so the globals are reset first, while the directory is still
  // there.
  test_support::TempDir dir_;
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
  kiv_settings::testing::ScopedGlobals globals_;
};

TEST_F(StoredToken, StartUrlOfTheStoredToken) {
  EXPECT_EQ(base::block_on(stored_token_start_url()), std::nullopt);  // none stored
  save("https://start.example/a", false);
  EXPECT_EQ(base::block_on(stored_token_start_url()), "https://start.example/a");
  save(std::nullopt, false);
  EXPECT_EQ(base::block_on(stored_token_start_url()), std::nullopt);
  auto store = base::block_on(kiv_auth::SecretStore::new_());
  // Text that does not parse as a token makes the read fail; the event must still be made, just
  // without a URL.
  ASSERT_TRUE(base::block_on(store->set(kiv_auth::mavrin_id::TOKEN_KEY, "{corrupt")));
  auto e = base::block_on(AppTelemetryEvent::new_(EventType::UserLoggedIn{}));
  EXPECT_FALSE(e.credential_start_url().has_value());
}

// An expired token is read as it is: the lookup never refreshes it, so a refresh's own event
// cannot start another refresh.
TEST_F(StoredToken, ExpiredTokenIsReadWithoutRefresh) {
  save("https://start.example/expired", true);
  // The raw stored text is compared, so a rewrite of the token that changed any field would show,
  // not just a changed URL.
  const auto before = stored_text();
  auto e = base::block_on(AppTelemetryEvent::from_event(Event::new_(EventType::RefreshCredentials{
      "rq", kiv_telemetry_core::TelemetryResult::Failed, "boom", "DeviceCode"})));
  EXPECT_EQ(e.credential_start_url(), "https://start.example/expired");
  EXPECT_EQ(stored_text(), before);

  // An expired token without a URL must not tempt the lookup into a refresh to obtain one either.
  save(std::nullopt, true);
  const auto without_url = stored_text();
  auto f = base::block_on(AppTelemetryEvent::new_(EventType::UserLoggedIn{}));
  EXPECT_FALSE(f.credential_start_url().has_value());
  EXPECT_EQ(stored_text(), without_url);
}

}  // namespace
}  // namespace kiv_telemetry::event
