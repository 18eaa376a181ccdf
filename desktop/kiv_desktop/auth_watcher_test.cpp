// The auth watcher on a real state database, logged in by a token stored there, with the hour
// on a manual clock.

#include "kiv_desktop/auth_watcher.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/time.hpp"
#include "kiv_auth/secret_store/mod.hpp"
#include "kiv_auth/testdata/records.hpp"
#include "kiv_desktop/testdata/globals.hpp"
#include "kiv_desktop/testdata/stoppable_task.hpp"
#include "kiv_settings/state.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop::auth_watcher {
namespace {

using test_support::ScopedEnv;
namespace state = kiv_settings::state;

constexpr std::string_view KEY = "desktop.auth-watcher.logged-in";

class AuthWatcher : public ::testing::Test {
 protected:
  static std::optional<kiv_settings::Json> recorded() {
    auto v = state::get_value(KEY);
    EXPECT_TRUE(v) << v.error().message();
    return v ? *v : std::nullopt;
  }

  test_support::TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
  kiv_desktop::testing::ScopedGlobals globals_;
};

TEST_F(AuthWatcher, BeforeOnboardingNothingIsChecked) {
  base::block_on(check_once());
  EXPECT_EQ(recorded(), std::nullopt);
  ASSERT_TRUE(state::set_value("desktop.completedOnboarding", "true"));  // not a boolean
  base::block_on(check_once());
  EXPECT_EQ(recorded(), std::nullopt);
}

TEST_F(AuthWatcher, ALoggedOutUserIsRecordedAtOnceAndEveryPeriod) {
  ASSERT_TRUE(state::set_value("desktop.completedOnboarding", true));
  auto clock = std::make_shared<base::ManualClock>();
  base::ScopedClock scoped(clock);
  kiv_desktop::testing::StoppableTask task(auth_watcher_task(std::chrono::hours(1)));

  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
  EXPECT_EQ(recorded(), kiv_settings::Json(false));

  ASSERT_TRUE(state::remove_value(KEY));
  clock->advance(std::chrono::minutes(59));
  EXPECT_EQ(clock->sleepers(), 1u);
  clock->advance(std::chrono::minutes(1));
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1 && recorded().has_value(); }));
  EXPECT_EQ(recorded(), kiv_settings::Json(false));

  // Logged in (a valid token is stored): the key is left as it is (the watcher never writes true).
  auto store = base::block_on(kiv_auth::SecretStore::new_());
  ASSERT_TRUE(store);
  ASSERT_TRUE(base::block_on(kiv_auth::testdata::token(3600).save(*store)));
  ASSERT_TRUE(state::remove_value(KEY));
  clock->advance(std::chrono::hours(1));
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
  EXPECT_EQ(recorded(), std::nullopt);
  task.stop();
}

TEST_F(AuthWatcher, ADatabaseThatCannotBeOpenedMeansNoCheckAndNoLog) {
  test_support::TempDir other;
  auto blocker = other.write("not-a-dir", "");
  data_.set(blocker.string());  // the data directory cannot be made under a file
  base::log::ScopedCapture logs;
  base::block_on(check_once());
  for (const auto& r : logs.records()) EXPECT_NE(r.target, log_target) << r.message;
}

}  // namespace
}  // namespace kiv_desktop::auth_watcher
