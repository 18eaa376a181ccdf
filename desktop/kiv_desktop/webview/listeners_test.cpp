// The settings-key listeners (their reactions, lag and end), the autostart update on a real
// temporary home, and the cookie listener's debounce on a manual clock.

#include "kiv_desktop/webview/listeners.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "base/task.hpp"
#include "base/time.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/testdata/globals.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop::webview::listeners {
namespace {

using kiv_desktop::testing::ChannelProxy;
using kiv_settings::Json;
using test_support::ScopedEnv;
using N = JsonNotification;
namespace fs = std::filesystem;

// The counter is passed by value, so the coroutine frame holds its own share and the count stays
// valid even when the lambda that made the awaitable is already gone.
base::awaitable<void> count_clearing(std::shared_ptr<std::atomic<int>> n) {
  ++*n;
  co_return;
}

// True once every proxy of the loop is gone (so every task holding one has ended).
bool disconnected(ChannelProxy& loop) {
  // Only the Disconnected kind counts as true. An event still in the queue gives false, and so
  // does running out the ten seconds, so a proxy that is still held somewhere shows up as a failed
  // expectation rather than a hang.
  auto r = loop.rx.blocking_recv_for(std::chrono::seconds(10));
  return !r && r.error() == base::RecvTimeoutError(base::RecvTimeoutError::Kind::Disconnected);
}

// A temporary home and data directory, no developer URLs in the environment.
class Listeners : public ::testing::Test {
 protected:
  // Replaces the whole settings file. The stream is a temporary that is closed at the end of the
  // statement, so the content is on disk before the next line of a test reads the settings.
  void write_settings(std::string_view content) {
    fs::create_directories(home_ / "data" / "orvane-tavi");
    std::ofstream(home_ / "data" / "orvane-tavi" / "settings.json") << content;
  }

  // The debug form of a window event, which the tests compare as text instead of taking the event
  // apart.
  static std::string to_window(std::string_view window, std::string_view event) {
    return "WindowEvent { window_id: WindowId(\"" + std::string(window) + "\"), window_event: " + std::string(event) +
           " }";
  }
  // Brings both alternatives of a Reaction to one string form, so that a single table column can
  // hold events and autostart updates alike.
  static std::string describe(Reaction r) {
    if (auto* u = std::get_if<UpdateAutostart>(&r)) return u->enabled ? "UpdateAutostart(true)" : "UpdateAutostart(false)";
    return base::debug_string(std::get<event::Event>(r));
  }

  // Declared first because the environment members below read its path while they are constructed.
  // Members go in reverse order, so the directory also outlives them.
  test_support::TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv data_env_{"XDG_DATA_HOME", (home_ / "data").string()};
  ScopedEnv dashboard_env_{"DASHBOARD_URL", std::nullopt};
  ScopedEnv autocomplete_env_{"AUTOCOMPLETE_URL", "http://127.0.0.1:3001/popup"};
  ScopedEnv appimage_env_{"APPIMAGE", std::nullopt};
  kiv_desktop::testing::ScopedGlobals globals_;
};

TEST_F(Listeners, EachKeyTurnsItsNotificationIntoItsEvent) {
  // The dashboard address comes from this file and the popup's from AUTOCOMPLETE_URL in the
  // fixture, so the navigation rows cover both sources.
  write_settings("{\"developer.dashboard.host\": \"http://127.0.0.1:3000/dash\"}");
  const std::string enabled_true = to_window("autocomplete", "SetEnabled(true)");
  const std::string enabled_false = to_window("autocomplete", "SetEnabled(false)");
  const std::string no_theme = "WindowEventAll { window_event: SetTheme(None) }";
  const std::string dashboard = to_window("dashboard", "NavigateAbsolute { url: \"http://127.0.0.1:3000/dash\" }");
  const std::string popup = to_window("autocomplete", "NavigateAbsolute { url: \"http://127.0.0.1:3001/popup\" }");
  struct Case {
    std::size_t row;
    N notification;
    std::string event;
  };
  // The rows pin down how odd values are read. Rows 0 and 3 react to the boolean true only: the
  // string "true" and null count as false. Row 1 is the reverse, where anything but the boolean
  // false counts as true, even 0. Row 2 matches theme names by exact case, so "Light" gives no
  // theme. A Remove falls back to the default whatever the removed value was, and the second value
  // of Changed is the one that counts. Rows 4 to 7 ignore the value and navigate to the address
  // configured now.
  std::vector<Case> cases = {
      {0, N::Changed{false, true}, enabled_false},
      {0, N::New{false}, enabled_true},
      {0, N::New{"true"}, enabled_true},
      {0, N::New{nullptr}, enabled_true},
      {0, N::Remove{true}, enabled_true},
      {1, N::Changed{true, false}, "UpdateAutostart(false)"},
      {1, N::New{true}, "UpdateAutostart(true)"},
      {1, N::Remove{false}, "UpdateAutostart(true)"},
      {1, N::New{0}, "UpdateAutostart(true)"},
      {2, N::New{"light"}, "WindowEventAll { window_event: SetTheme(Some(Light)) }"},
      {2, N::Changed{"light", "dark"}, "WindowEventAll { window_event: SetTheme(Some(Dark)) }"},
      {2, N::New{"Light"}, no_theme},
      {2, N::New{"system"}, no_theme},
      {2, N::New{1}, no_theme},
      {2, N::Remove{"dark"}, no_theme},
      {3, N::New{true}, "SetTrayVisible(false)"},
      {3, N::New{false}, "SetTrayVisible(true)"},
      {3, N::New{"true"}, "SetTrayVisible(true)"},
      {3, N::Remove{true}, "SetTrayVisible(true)"},
      {4, N::New{"anything"}, dashboard},
      {5, N::Remove{1}, dashboard},
      {6, N::New{"x"}, popup},
      {7, N::Changed{1, 2}, popup},
  };
  base::log::ScopedCapture logs(base::log::Level::Debug);
  for (auto& c : cases) {
    // The label is built before the call because react takes the notification by value and the
    // next line moves it away.
    std::string label = std::string(LISTENED_KEYS[c.row]) + " " + base::debug_string(c.notification);
    EXPECT_EQ(describe(react(c.row, std::move(c.notification))), c.event) << label;
  }
  std::vector<std::string> messages;
  // Other code may log at debug level while the cases run, so only the records of this target are
  // kept.
  for (const auto& r : logs.records()) {
    if (r.target == "kiv_desktop::webview") messages.push_back(r.message);
  }
  // With exactly one message per case, a message's index equals its case's index. Row 0 has five
  // cases, so row 1 starts at 5; the following rows start at 9, 15 and 19, and row 6 at 21. Adding
  // a case in the middle shifts the indexes below.
  ASSERT_EQ(messages.size(), cases.size());
  EXPECT_EQ(messages[0], "Autocomplete");
  EXPECT_EQ(messages[5], "app.launchOnStartup");
  EXPECT_EQ(messages[9], "Theme changed");
  EXPECT_EQ(messages[15], "Tray icon");
  EXPECT_EQ(messages[19], "Dashboard host");
  EXPECT_EQ(messages[21], "Autocomplete host");
  // This reads the unfiltered records, so the reaction of the first case must also be the first
  // thing logged. That case sets the disable key to true, hence enabled is false.
  EXPECT_EQ(logs.records()[0].field("enabled"), "false");
}

TEST_F(Listeners, ALaggingListenerWarnsAndHandlesTheNewestChanges) {
  auto loop = ChannelProxy::make();
  auto bus = std::make_shared<NotificationBus>();
  // The receiver must exist before the sends, since it sees only what is published after it was
  // made. Starting the task after all ten sends makes the lag certain: the channel keeps eight, so
  // two are lost.
  auto rx = bus->subscribe_settings("autocomplete.disable");
  for (int i = 0; i < 10; ++i) bus->send_settings_new("autocomplete.disable", i % 2 == 0);
  base::log::ScopedCapture logs(base::log::Level::Warn);
  auto task = base::spawn_joinable(settings_listener(0, loop.proxy, std::move(rx)));
  std::vector<std::string> events;
  // Exactly the eight kept changes are read back, each as one event.
  for (int i = 0; i < 8; ++i) {
    auto e = loop.rx.blocking_recv_for(std::chrono::seconds(10));
    ASSERT_TRUE(e);
    events.push_back(base::debug_string(*e));
  }
  EXPECT_TRUE(logs.contains("Notification bus 'autocomplete.disable' lagged by 2 messages"));
  // The sends were true, false, ...: the 3rd to 10th arrive, the last (false) enabling.
  EXPECT_EQ(events.front(), to_window("autocomplete", "SetEnabled(false)"));
  // The last send was i = 9, which is odd and so published false; a false disable key enables the
  // popup.
  EXPECT_EQ(events.back(), to_window("autocomplete", "SetEnabled(true)"));
  // The listener holds only a receiver, so this was the last owner of the bus.
  bus.reset();  // the channel closes: the listener ends
  EXPECT_TRUE(base::block_on(task.join()));
}

TEST_F(Listeners, AListenerEndsWhenTheEventLoopHasEnded) {
  auto loop = ChannelProxy::make();
  NotificationBus bus;
  auto task = base::spawn_joinable(settings_listener(3, loop.proxy, bus.subscribe_settings("app.hideMenubarIcon")));
  // Closing the receiving side stands for an event loop that has ended. The bus stays alive until
  // the end of the test, so the listener can end only because its send through the proxy fails,
  // not because its channel closed.
  loop.rx.close();
  bus.send_settings_new("app.hideMenubarIcon", true);
  EXPECT_TRUE(base::block_on(task.join()));
}

TEST_F(Listeners, SpawnedListenersSubscribeWhenTheyRunAndReactInTableOrder) {
  auto loop = ChannelProxy::make();
  auto bus = std::make_shared<NotificationBus>();
  auto clears = std::make_shared<std::atomic<int>>(0);
  spawn_listeners(loop.proxy, bus, [clears] { return count_clearing(clears); });
  // spawn_listeners returns before its tasks have subscribed, and a change published too early
  // would reach nobody. The test therefore waits until each listened key has a channel.
  ASSERT_TRUE(test_support::wait_until([&] {
    for (auto key : LISTENED_KEYS) {
      if (!bus->has_channel(std::string(key))) return false;
    }
    return true;
  }));
  // Subscriptions exist; the cookie forwarder subscribes too (nothing to see without a change).
  bus->send_settings_new("app.theme", "dark");
  auto e = loop.rx.blocking_recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(e);
  EXPECT_EQ(base::debug_string(*e), "WindowEventAll { window_event: SetTheme(Some(Dark)) }");
  bus.reset();  // every task ends with the bus; the last proxy copy goes with them
  // The test's own proxy has to go too, otherwise the channel would stay connected after the tasks
  // have ended.
  loop.proxy = event::Proxy(nullptr);
  EXPECT_TRUE(disconnected(loop));
}

TEST_F(Listeners, TheAutostartLinkFollowsTheSettingReadWhenTheTaskRuns) {
  fs::path link = home_ / ".config" / "autostart" / "orvane-tavi.desktop";
  write_settings("{\"app.launchOnStartup\": true}");
  base::block_on(update_autostart(false));  // the notification's value decides nothing
  // The link's target need not exist on the machine that runs the test, so the check looks at the
  // link itself and not at what it points to.
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "/usr/share/applications/orvane-tavi.desktop");

  write_settings("{\"app.launchOnStartup\": false}");
  base::block_on(update_autostart(false));
  // symlink_status does not follow the link; a plain exists on the path would also report a
  // dangling link as absent and the check would prove nothing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

  // In an AppImage that does not manage its desktop entry, the link goes whatever the setting.
  write_settings("{}");
  // With the key unset the entry is installed. This also puts the link back, so that the removal
  // below can be put down to APPIMAGE alone.
  base::block_on(update_autostart(true));
  ASSERT_TRUE(fs::is_symlink(link));
  appimage_env_.set("/opt/Tavi.AppImage");
  base::block_on(update_autostart(true));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// Adds a clock that moves only when a test advances it, so the 500 ms debounce is checked to the
// millisecond without real waiting. The task still runs on its own, which is why each step waits
// for it to settle before the clock moves again.
class CookieDebounce : public Listeners {
 protected:
  // The listener shares the fixture's counters: the callback captures a share of clears_, and
  // taken_ replaces the fresh counter that CookieListener would otherwise make for itself.
  CookieListener listener() {
    return CookieListener{loop_.proxy, [n = clears_] { return count_clearing(n); }, taken_};
  }
  // Waits until the debounce task has taken `n` signals and waits again on its timer.
  void wait_taken(std::uint64_t n) {
    // Both conditions matter. The count can be reached while the task has not yet gone back to
    // sleep, and a clock advanced at that moment would be ahead of the timer the task is about to
    // set.
    ASSERT_TRUE(test_support::wait_until([&] { return *taken_ == n && clock_->sleepers() == 1; })) << n;
  }
  void wait_clears(int n) {
    ASSERT_TRUE(test_support::wait_until([&] { return *clears_ == n && clock_->sleepers() == 1; })) << n;
    // The event is sent before the cache is emptied, so it is already queued once the count has
    // risen. Draining leaves the queue empty for the next call, which makes one event per clearing
    // a real check.
    auto events = loop_.drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(base::debug_string(events[0]),
              to_window("autocomplete", "Event { event_name: \"clear-cache\", payload: None }"));
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  base::ScopedClock scoped_clock_{clock_};
  ChannelProxy loop_ = ChannelProxy::make();
  std::shared_ptr<std::atomic<int>> clears_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> taken_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(CookieDebounce, SignalsEvery300MsGiveOneClearing500MsAfterTheLast) {
  // Capacity 1 as in the forwarder's private channel: a try_send succeeds only after the previous
  // signal was taken.
  auto [tx, rx] = base::mpsc::bounded<CardoSignal>(1);
  auto task = base::spawn_joinable(debounce_task(listener(), std::move(rx)));
  ASSERT_TRUE(test_support::wait_until([&] { return clock_->sleepers() == 1; }));
  base::log::ScopedCapture logs(base::log::Level::Info);
  // Eleven signals with ten advances between them, so the clock stands at 3000 ms when the last
  // one is taken. Each gap of 300 ms is shorter than the debounce, so no clearing may come in
  // between.
  for (int i = 0; i <= 10; ++i) {  // at 0, 300, ..., 3000 ms
    ASSERT_TRUE(tx.try_send(CardoSignal{}));
    wait_taken(static_cast<std::uint64_t>(i) + 1);
    if (i < 10) clock_->advance(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(*clears_, 0);
  // Brings the clock to 3499 ms, one short of the due time; the next step reaches 3500 ms, which
  // is 500 ms after the last signal.
  clock_->advance(std::chrono::milliseconds(499));
  EXPECT_EQ(clock_->sleepers(), 1u);  // the tick is not due yet
  clock_->advance(std::chrono::milliseconds(1));
  wait_clears(1);
  EXPECT_TRUE(logs.contains("clearing autocomplete cache"));
  // Idle ticks do nothing.
  for (int i = 0; i < 3; ++i) {
    clock_->advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(test_support::wait_until([&] { return clock_->sleepers() == 1; }));
  }
  EXPECT_EQ(*clears_, 1);
  EXPECT_TRUE(loop_.drain().empty());
  // Assigning a new sender drops the old one, which was the only sender of the task's channel.
  tx = base::mpsc::bounded<CardoSignal>(1).first;  // the forwarder's side goes: the task ends
  EXPECT_TRUE(base::block_on(task.join()));
}

TEST_F(CookieDebounce, TwoSignals600MsApartGiveTwoClearings) {
  auto [tx, rx] = base::mpsc::bounded<CardoSignal>(1);
  auto task = base::spawn_joinable(debounce_task(listener(), std::move(rx)));
  ASSERT_TRUE(test_support::wait_until([&] { return clock_->sleepers() == 1; }));
  ASSERT_TRUE(tx.try_send(CardoSignal{}));
  wait_taken(1);
  // The first clearing is due at 500 ms. The second signal comes at 600 ms, after that clearing,
  // so it cannot be merged with the first and gets its own at 1100 ms.
  clock_->advance(std::chrono::milliseconds(500));
  wait_clears(1);
  clock_->advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(tx.try_send(CardoSignal{}));
  wait_taken(2);
  clock_->advance(std::chrono::milliseconds(500));
  wait_clears(2);
  tx = base::mpsc::bounded<CardoSignal>(1).first;
  EXPECT_TRUE(base::block_on(task.join()));
}

TEST_F(CookieDebounce, TwentySignalsBeforeTheForwarderReadsGiveALagWarningAndOneClearing) {
  auto bus = std::make_shared<NotificationBus>();
  auto rx = bus->subscribe_cardo();
  for (int i = 0; i < 20; ++i) bus->send_cardo();
  base::log::ScopedCapture logs(base::log::Level::Warn);
  auto forwarder = base::spawn_joinable(cookie_forwarder(listener(), std::move(rx)));
  // The channel keeps the newest 8 of the 20 signals, which leaves 12 lost. All eight are taken
  // while the clock stands still, so they fall into one debounce period and a single advance of
  // 500 ms gives one clearing.
  wait_taken(8);
  EXPECT_TRUE(logs.contains("Notification bus 'cardo' lagged by 12 messages"));
  clock_->advance(std::chrono::milliseconds(500));
  wait_clears(1);
  bus.reset();  // the forwarder ends, and with its sending side the debounce task
  EXPECT_TRUE(base::block_on(forwarder.join()));
  // The debounce task was spawned by the forwarder, so there is no handle to join. Its end shows
  // in the event channel instead, once the fixture's own proxy is dropped as well.
  loop_.proxy = event::Proxy(nullptr);
  EXPECT_TRUE(disconnected(loop_));
}

}  // namespace
}  // namespace kiv_desktop::webview::listeners
