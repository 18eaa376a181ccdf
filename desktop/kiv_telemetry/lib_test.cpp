// The process-wide client, the client-id migration, the installed emitter and the named senders,
// end to end: what reaches the loopback metrics fake, signed with the identity pool's
// credentials. The cases that build the process-wide client run alone in their process.
#include "kiv_telemetry/lib.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <sqlite3.h>

#include "base/runtime.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"
#include "base/time.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "kiv_telemetry/testdata/fakes.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_telemetry {
namespace {

using namespace std::chrono_literals;
using kiv_telemetry_core::Event;
using kiv_telemetry_core::EventType;
using testdata::TelemetryFakes;

constexpr const char* kOldId = "5e1d0c9b-8a7f-4e6d-9c5b-4a3f2e1d0c9b";

TEST(JoinSet, SpawnedTasksRunWithoutBeingAwaited) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  base::block_on([](std::shared_ptr<std::atomic<int>> ran) -> base::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      auto sending = spawn_into_join_set([](std::shared_ptr<std::atomic<int>> r) -> base::awaitable<void> {
        r->fetch_add(1);
        co_return;
      }(ran));
      co_await std::move(sending);
    }
  }(ran));
  ASSERT_TRUE(test_support::wait_until([&] { return ran->load() == 3; }));
  ASSERT_TRUE(test_support::wait_until([] { return JOIN_SET().set.is_empty(); }));
  EXPECT_TRUE(JOIN_SET().mutex.try_lock().has_value());
}

// A private data directory (settings file and state database) for the case.
struct DataHome {
  test_support::TempDir dir;
  test_support::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
  test_support::ScopedEnv disabled{"TAVI_DISABLE_TELEMETRY", std::nullopt};
  test_support::ScopedEnv client_id{"TAVI_TELEMETRY_CLIENT_ID", std::nullopt};
  kiv_settings::testing::ScopedGlobals globals;

  std::filesystem::path db() const { return dir / "orvane-tavi" / "data.sqlite3"; }
  void settings(const std::string& json) const { dir.write("orvane-tavi/settings.json", json); }
  std::string row(const std::string& key) const {
    std::string out = kiv_settings::testing::sqlite3_cli(db(), "SELECT value FROM state WHERE key = '" + key + "';");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

// One event of `ty` through the direct send, as the entry point hands it on.
base::awaitable<void> send_kind(EventType ty) {
  auto completing = event::AppTelemetryEvent::new_(std::move(ty));
  auto completed = co_await std::move(completing);
  auto sending = send_event(std::move(completed));
  co_await std::move(sending);
}
// One page view, and the wait for the tasks it left.
void send_page(std::string route) {
  base::block_on(send_kind(EventType::DashboardPageViewed{std::move(route)}));
  EXPECT_TRUE(test_support::wait_until([] { return JOIN_SET().set.is_empty(); }, 60s));
}

std::size_t count(const std::vector<std::string>& names, std::string_view name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// Concurrent first sends build one client and report one client id, the one now stored.
void first_sends(int n) {
  TelemetryFakes fakes;
  DataHome home;
  base::block_on([](int n) -> base::awaitable<void> {
    std::vector<base::JoinHandle<bool>> handles;
    for (int i = 0; i < n; ++i) {
      handles.push_back(base::spawn_joinable([](int i) -> base::awaitable<bool> {
        auto sending = send_kind(EventType::DashboardPageViewed{"/page/" + std::to_string(i)});
        co_await std::move(sending);
        co_return true;
      }(i)));
    }
    for (auto& h : handles) {
      auto joined = co_await h.join();
      EXPECT_TRUE(joined.has_value());
    }
  }(n));
  const auto posts = fakes.wait_for_posts(static_cast<std::size_t>(n));
  EXPECT_EQ(testing::client_builds(), 1u);
  ASSERT_EQ(posts.size(), static_cast<std::size_t>(n));
  const std::string stored = home.row("telemetryClientId");
  for (const auto& p : posts) {
    EXPECT_EQ(p.name, "sayloomterminal_dashboardPageViewed");
    EXPECT_EQ("\"" + p.body["ClientID"].get<std::string>() + "\"", stored);
  }
}

TEST(GlobalClient, TwoFirstSendsBuildOneClient) {
  REQUIRE_OWN_PROCESS();
  first_sends(2);
}

TEST(GlobalClient, SixtyFourFirstSendsBuildOneClient) {
  REQUIRE_OWN_PROCESS();
  first_sends(64);
}

// The pool's credentials are kept in memory only: a row an earlier build stored is deleted, and
// nothing of a fetched set reaches the database.
TEST(GlobalClient, CredentialsStayOutOfTheDatabase) {
  REQUIRE_OWN_PROCESS();
  TelemetryFakes fakes;
  DataHome home;
  ASSERT_TRUE(kiv_settings::state::set_value(LEGACY_CREDENTIALS_KEY, "{\"secret_key\":\"old\"}"));
  base::block_on(send_kind(EventType::UserLoggedIn{}));
  const auto posts = fakes.wait_for_posts(1);
  ASSERT_EQ(TelemetryFakes::names(posts), std::vector<std::string>{"sayloomterminal_userLoggedIn"});
  EXPECT_EQ(home.row(std::string(LEGACY_CREDENTIALS_KEY)), "");
  EXPECT_EQ(home.row(std::string(MIGRATE_FLAG_KEY)), "true");
  std::string bytes;
  for (const char* suffix : {"", "-wal", "-journal"}) {
    auto path = home.db();
    path += suffix;
    if (std::filesystem::exists(path)) bytes += test_support::TempDir::read(path);
  }
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("fake-pelvane-secret-key"), std::string::npos);
  EXPECT_EQ(bytes.find("fake-pelvane-session-token"), std::string::npos);
  EXPECT_EQ(bytes.find("FAKEPELVANEACCESSKEY"), std::string::npos);
}

// Both services behind TLS signed by a CA that only TAVI_CUSTOM_CERT names: the identity pool is
// reached through the shared HTTPS client as the metrics service is, and its credentials stay out
// of the trace log.
TEST(GlobalClient, TheCustomCertificateReachesTheIdentityPoolAndTheMetricsService) {
  REQUIRE_OWN_PROCESS();
  test_support::ScopedEnv custom_cert("TAVI_CUSTOM_CERT", test_support::pki().ca1.string());
  test_support::ScopedEnv no_bodies("LOG_SENSITIVE_BODIES", std::nullopt);
  test_support::ScopedEnv proxies[] = {{"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                                       {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}};
  TelemetryFakes fakes(true);
  DataHome home;
  test_support::PlainLogCapture log;
  base::block_on(send_kind(EventType::UserLoggedIn{}));
  const auto posts = fakes.wait_for_posts(1);
  EXPECT_EQ(TelemetryFakes::names(posts), std::vector<std::string>{"sayloomterminal_userLoggedIn"});
  std::vector<std::string> targets;
  for (const auto& r : fakes.pool().requests()) targets.push_back(r["target"].get<std::string>());
  EXPECT_EQ(targets, (std::vector<std::string>{"NXRPelvaneIdentityService.GetId",
                                               "NXRPelvaneIdentityService.GetCredentialsForIdentity"}));
  const std::string text = log.text();
  EXPECT_EQ(text.find("Failed to post metric"), std::string::npos) << text.substr(0, 4000);
  for (const char* secret : {"fake-pelvane-secret-key", "fake-pelvane-session-token"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// Two processes start on one fresh database whose settings hold an earlier release's id: one of
// them posts the migration, the other does not.
TEST(Migration, TwoProcessesOnAFreshDatabasePostItOnce) {
  if (test_support::in_child()) {
    send_page("/child");
    EXPECT_TRUE(test_support::wait_until([] { return JOIN_SET().set.is_empty(); }, 60s));
    return;
  }
  TelemetryFakes fakes;
  DataHome home;
  home.settings(std::string("{\"telemetryClientId\": \"") + kOldId + "\"}");
  std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.dir.path().string()},
                                         {std::string(METRICS_TEST_ENDPOINT_VARIABLE), fakes.metrics().url()},
                                         {std::string(PELVANE_TEST_ENDPOINT_VARIABLE), fakes.pool().url()}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  if (const char* h = std::getenv("HOME")) env["HOME"] = h;
  test_support::ChildResult results[2];
  {
    std::jthread a([&] { results[0] = test_support::run_current_test_in_child(env); });
    std::jthread b([&] { results[1] = test_support::run_current_test_in_child(env); });
  }
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.output;
  const auto posts = fakes.wait_for_posts(3);
  const auto names = TelemetryFakes::names(posts);
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(count(names, "sayloomterminal_migrateOldClientId"), 1u);
  EXPECT_EQ(count(names, "sayloomterminal_dashboardPageViewed"), 2u);
  for (const auto& p : posts) {
    if (p.name == "sayloomterminal_migrateOldClientId") {
      EXPECT_EQ(p.metadata.at("sayloomterminal_oldClientId"), kOldId);
    }
    // The old id was taken over as the stored id.
    EXPECT_EQ(p.body["ClientID"], kOldId);
  }
  EXPECT_EQ(home.row(std::string(MIGRATE_FLAG_KEY)), "true");
}

// A database another process holds locked: the migration is skipped with its log, and the next
// send migrates.
TEST(Migration, ALockedFlagIsTriedAgainByTheNextSend) {
  REQUIRE_OWN_PROCESS();
  TelemetryFakes fakes;
  DataHome home;
  home.settings(std::string("{\"telemetryClientId\": \"") + kOldId + "\"}");
  (void)base::block_on(global_client());  // the client id is stored before the lock is taken

  test_support::PlainLogCapture log;
  auto release = home.dir / "release";
  // Held until the test lets go, or its directory (where the holder runs) is gone.
  auto script = home.dir.write("hold.sql", kiv_settings::testing::lock_holder_script(
                                               "INSERT OR REPLACE INTO state VALUES ('other', '1');",
                                               "while [ ! -e release ] && [ -e hold.sql ]; do sleep 0.05; done"));
  {
    kiv_settings::testing::Child holder({"sqlite3", "-batch", home.db().string()}, script, home.dir.path());
    kiv_settings::testing::ReleaseOnExit let_go(release);
    ASSERT_TRUE(test_support::wait_until([&] {
      sqlite3* db = nullptr;
      sqlite3_open_v2(home.db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
      const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr);
      sqlite3_close_v2(db);
      return rc == SQLITE_BUSY;
    }));
    send_page("/locked");
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to atomic_bool_or telemetry.sentMigrateClientIdEvent, skipping migrate event"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("err="), std::string::npos);
  EXPECT_EQ(fakes.wait_for_posts(1).size(), 1u);

  send_page("/free");
  const auto names = TelemetryFakes::names(fakes.wait_for_posts(3));
  EXPECT_EQ(count(names, "sayloomterminal_migrateOldClientId"), 1u);
  EXPECT_EQ(count(names, "sayloomterminal_dashboardPageViewed"), 2u);
}

// Each named sender reaches the metrics service as its kind's metric, with the fields it was
// given; the installed emitter sends what other components report.
TEST(EntryPoint, NamedSendersAndTheInstalledEmitter) {
  REQUIRE_OWN_PROCESS();
  TelemetryFakes fakes;
  DataHome home;
  test_support::PlainLogCapture log;
  base::block_on(send_menu_bar_actioned(std::nullopt));
  base::block_on(send_menu_bar_actioned("settings"));
  base::block_on(send_user_logged_in());
  base::block_on(send_did_select_profile(kiv_telemetry_core::TaviProfileSwitchIntent::User, "eu-west-1",
                                         kiv_telemetry_core::TelemetryResult::Succeeded, "us-east-1", 3));
  base::block_on(send_completion_inserted("git", "kitty", std::nullopt));
  base::block_on(send_dashboard_page_viewed("/settings"));
  struct Want {
    const char* name;
    const char* key;
    const char* value;
  };
  const Want wants[] = {{"sayloomterminal_menuBarActioned", "sayloomterminal_menuBarItem", ""},
                        {"sayloomterminal_menuBarActioned", "sayloomterminal_menuBarItem", "settings"},
                        {"sayloomterminal_userLoggedIn", nullptr, nullptr},
                        {"orvanetavi_didSelectProfile", "orvaneTaviProfileRegion", "eu-west-1"},
                        {"sayloomterminal_completionInserted", "sayloomterminal_command", "git"},
                        {"sayloomterminal_dashboardPageViewed", "sayloomterminal_route", "/settings"}};
  auto posts = fakes.wait_for_posts(std::size(wants));
  ASSERT_EQ(posts.size(), std::size(wants));
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name + std::string(" ") + (w.value ? w.value : ""));
    auto found = std::find_if(posts.begin(), posts.end(), [&](const testdata::MetricPost& p) {
      return p.name == w.name && (!w.key || (p.metadata.contains(w.key) && p.metadata.at(w.key) == w.value));
    });
    ASSERT_NE(found, posts.end());
    posts.erase(found);
  }
  // Each went through the entry point, which logs both lines for every event.
  const std::string text = log.text();
  std::size_t dispatching = 0, fallback = 0;
  for (auto at = text.find("Dispatching telemetry event"); at != std::string::npos;
       at = text.find("Dispatching telemetry event", at + 1)) {
    ++dispatching;
  }
  for (auto at = text.find("Dispatch failed, falling back to send_event"); at != std::string::npos;
       at = text.find("Dispatch failed, falling back to send_event", at + 1)) {
    ++fallback;
  }
  EXPECT_EQ(dispatching, std::size(wants));
  EXPECT_EQ(fallback, std::size(wants));

  // The installed emitter: an event reported by another component gets its login context and the
  // same road.
  init_global_telemetry_emitter();
  ASSERT_NE(kiv_telemetry_core::EMITTER(), nullptr);
  EXPECT_NE(kiv_telemetry_core::EMITTER()->as_any().downcast<DispatchingTelemetryEmitter>(), nullptr);
  base::block_on(kiv_telemetry_core::send_event(Event::new_(EventType::ChatEnd{"conv-1"})));
  const auto all = fakes.wait_for_posts(std::size(wants) + 1);
  ASSERT_EQ(all.size(), std::size(wants) + 1);
  EXPECT_EQ(all.back().name, "orvanetavi_endChat");
  const std::string after = log.text();
  const auto d = after.rfind("Dispatching telemetry event");
  const auto f = after.rfind("Dispatch failed, falling back to send_event");
  ASSERT_NE(d, std::string::npos);
  EXPECT_LT(d, f);
  EXPECT_NE(after.find("ChatEnd", d), std::string::npos) << after.substr(d);
  EXPECT_EQ(testing::client_builds(), 1u);
}

// A send that outlasts the limit holds its caller for the limit only, and runs on to its end; one
// that ends first lets its caller go at once.
base::awaitable<void> held_send(std::shared_ptr<base::Semaphore> gate, std::shared_ptr<std::atomic<bool>> done) {
  auto permit = co_await gate->acquire();
  done->store(true);
}

TEST(SendWithin, TheCallerWaitsForTheLimitOnlyAndTheSendGoesOn) {
  ASSERT_TRUE(test_support::wait_until([] { return JOIN_SET().set.is_empty(); }));
  auto gate = std::make_shared<base::Semaphore>(0);
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    auto clock = std::make_shared<base::ManualClock>();
    base::ScopedClock scoped(clock);
    auto waiting = std::async(std::launch::async, [&] { base::block_on(send_within(held_send(gate, done))); });
    // However the case ends, the send may go before the wait for it does.
    struct Release {
      std::shared_ptr<base::Semaphore> gate;
      ~Release() { gate->add_permits(1); }
    } release{gate};
    ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
    clock->advance(SEND_WAIT_LIMIT - 1ms);
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    clock->advance(1ms);
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(done->load());
    EXPECT_EQ(JOIN_SET().set.len(), 1u);

    gate->add_permits(1);
    ASSERT_TRUE(test_support::wait_until([&] { return done->load() && JOIN_SET().set.is_empty(); }));
    done->store(false);
    // Time never moves now: only a send that ends lets the caller go.
    base::block_on(send_within(held_send(gate, done)));
    EXPECT_TRUE(done->load());
    EXPECT_EQ(clock->sleepers(), 0u);
  }
  ASSERT_TRUE(test_support::wait_until([] { return JOIN_SET().set.is_empty(); }));
}

// In the cloud shell the first send builds the completion-service client, which asks the
// credential command of the shared config and waits for it: in a task of its own, so no sender
// (nor the installed emitter's send) waits for it, and every event is posted once it is done.
TEST(GlobalClient, NoSenderWaitsForTheCloudShellsCredentialCommand) {
  REQUIRE_OWN_PROCESS();
  TelemetryFakes fakes;
  DataHome home;
  testdata::SleepingCredentialCommand command(3);
  init_global_telemetry_emitter();
  struct Sender {
    const char* name;
    base::awaitable<void> (*send)();
  };
  const Sender senders[] = {
      {"page view", [] { return send_dashboard_page_viewed("/settings"); }},
      {"completion", [] { return send_completion_inserted("git", std::nullopt, std::nullopt); }},
      {"log-in", [] { return send_user_logged_in(); }},
      {"menu", [] { return send_menu_bar_actioned("settings"); }},
      {"profile", [] {
         return send_did_select_profile(kiv_telemetry_core::TaviProfileSwitchIntent::Auth, "eu-west-1",
                                        kiv_telemetry_core::TelemetryResult::Succeeded, std::nullopt, std::nullopt);
       }},
      {"emitter", [] { return kiv_telemetry_core::send_event(Event::new_(EventType::ChatEnd{"c"})); }},
  };
  // All at once, each timed on its own.
  auto took = base::block_on([](const Sender* senders, std::size_t n) -> base::awaitable<std::vector<std::chrono::nanoseconds>> {
    std::vector<base::JoinHandle<std::chrono::nanoseconds>> handles;
    for (std::size_t i = 0; i < n; ++i) {
      handles.push_back(base::spawn_joinable([](base::awaitable<void> (*send)()) -> base::awaitable<std::chrono::nanoseconds> {
        const auto start = std::chrono::steady_clock::now();
        auto sending = send();
        co_await std::move(sending);
        co_return std::chrono::steady_clock::now() - start;
      }(senders[i].send)));
    }
    std::vector<std::chrono::nanoseconds> out;
    for (auto& h : handles) {
      auto joined = co_await h.join();
      out.push_back(joined ? *joined : std::chrono::hours(1));
    }
    co_return out;
  }(senders, std::size(senders)));
  for (std::size_t i = 0; i < std::size(senders); ++i) {
    EXPECT_LT(took[i], 1s) << senders[i].name << " took " << base::debug_duration(took[i]);
  }
  const auto posts = fakes.wait_for_posts(std::size(senders));
  EXPECT_EQ(posts.size(), std::size(senders));
  EXPECT_TRUE(command.ran());
  EXPECT_EQ(testing::client_builds(), 1u);
}

// Without the process's HTTPS client the telemetry client goes without a metrics client: one
// error log, and sends post nothing.
TEST(GlobalClient, WithoutAnHttpsClientNothingIsPosted) {
  test_support::PlainLogCapture log;
  auto metrics = metrics_client_over(TelemetryStage::prod(), kiv_nxr_common::http_client::Client(std::nullopt));
  EXPECT_FALSE(metrics);
  const std::string text = log.text();
  const std::string line = "Failed to create the telemetry metrics client";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;

  DataHome home;
  Client bare(base::Uuid::new_v4(), std::nullopt, std::nullopt);
  EXPECT_FALSE(bare.has_metrics_client());
  auto e = base::block_on(event::AppTelemetryEvent::from_event(Event::new_(EventType::DashboardPageViewed{"/x"})));
  base::block_on(bare.send_event(std::move(e)));
  EXPECT_TRUE(JOIN_SET().set.is_empty());
}

}  // namespace
}  // namespace kiv_telemetry
