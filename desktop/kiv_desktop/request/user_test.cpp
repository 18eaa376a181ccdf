// The log-in and log-out callbacks on a real database, with a recording event loop.

#include "kiv_desktop/request/user.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/runtime.hpp"
#include "kiv_auth/secret_store/mod.hpp"
#include "kiv_auth/testdata/records.hpp"
#include "kiv_desktop/testdata/globals.hpp"
#include "kiv_desktop/testdata/local_client.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop::request::user {
namespace {

using kiv_desktop::testing::ChannelProxy;
using kiv_desktop::testing::debug_events;
using kiv_desktop::testing::to_window;
namespace mavrin_id = kiv_auth::mavrin_id;

struct Fixture : ::testing::Test {
  test_support::TempDir dir;
  test_support::ScopedEnv data{"XDG_DATA_HOME", dir.path().string()};
  kiv_desktop::testing::ScopedGlobals globals;
  ChannelProxy loop = ChannelProxy::make();

  std::filesystem::path db() const { return dir / "orvane-tavi" / "data.sqlite3"; }
  kiv_auth::SecretStore store() const { return base::block_on(kiv_auth::SecretStore::new_()).value(); }
  std::string sql(const std::string& statement) const { return kiv_settings::testing::sqlite3_cli(db(), statement); }
  void break_database() const {
    std::filesystem::create_directories(db().parent_path());
    std::ofstream(db()) << "this is not a database file, but sixteen bytes and more of text";
  }
};

TEST_F(Fixture, TheTrayIsReloadedForTheLogInThereIsNow) {
  base::block_on(logged_in(loop.proxy));
  EXPECT_THAT(debug_events(loop), ::testing::ElementsAre("ReloadTray { is_logged_in: false }"));
  ASSERT_TRUE(base::block_on(kiv_auth::testdata::token(3600).save(store())));
  base::block_on(logged_in(loop.proxy));
  EXPECT_THAT(debug_events(loop), ::testing::ElementsAre("ReloadTray { is_logged_in: true }"));

  base::log::ScopedCapture logs;
  loop.rx.close();
  base::block_on(logged_in(loop.proxy));
  EXPECT_TRUE(logs.contains("Unable to send event on user log in"));
}

const char* const kAfterLogout[] = {"Batch([NavigateRelative { path: \"/\" }, Show])", "ReloadTray { is_logged_in: false }"};

TEST_F(Fixture, LogOutRemovesTheLogInThenShowsTheStartPageAndReloadsTheTray) {
  ASSERT_TRUE(base::block_on(kiv_auth::testdata::token(3600).save(store())));
  ASSERT_TRUE(base::block_on(kiv_auth::testdata::registration().save(store())));
  ASSERT_TRUE(kiv_settings::state::set_value("api.sayloom.profile", kiv_settings::Json("my-profile")));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM auth_kv;"), "2\n");

  auto r = base::block_on(logout(loop.proxy));
  ASSERT_TRUE(r && r->success());
  EXPECT_EQ(sql("SELECT COUNT(*) FROM auth_kv;"), "0\n");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM state WHERE key = 'api.sayloom.profile';"), "0\n");
  EXPECT_THAT(debug_events(loop), ::testing::ElementsAre(to_window("dashboard", kAfterLogout[0]), kAfterLogout[1]));

  // Logged out already: the same, and success.
  r = base::block_on(logout(loop.proxy));
  ASSERT_TRUE(r && r->success());
  EXPECT_THAT(debug_events(loop), ::testing::ElementsAre(to_window("dashboard", kAfterLogout[0]), kAfterLogout[1]));
}

TEST_F(Fixture, AFailedLogOutIsAnErrorReplyAfterTheSameEvents) {
  break_database();
  base::log::ScopedCapture logs;
  auto r = base::block_on(logout(loop.proxy));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Failed to log out: Failed to open database: ")) << r.error().message();
  EXPECT_TRUE(logs.contains("Failed to log out"));
  EXPECT_THAT(debug_events(loop), ::testing::ElementsAre(to_window("dashboard", kAfterLogout[0]), kAfterLogout[1]));
}

}  // namespace
}  // namespace kiv_desktop::request::user
