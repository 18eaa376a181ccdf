// The real tray on a private session bus with a fake StatusNotifier watcher: the exported menu
// as a host reads it, a host's click reaching the dispatch, and ReloadTray's new menu.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_desktop/testdata/globals.hpp"
#include "kiv_desktop/testdata/local_client.hpp"
#include "kiv_desktop/tray/mod.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_util/constants.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/testdata/status_notifier_watcher.hpp"

namespace kiv_desktop::tray {
namespace {

using webview_shell::testing::FakeWatcher;
using webview_shell::testing::pump_until;

// "label" of an enabled item, "(label)" of a disabled one, "*" before one with an icon, "--"
// for a separator.
std::vector<std::string> labels(const std::vector<FakeWatcher::LayoutItem>& layout) {
  std::vector<std::string> out;
  for (const auto& item : layout) {
    if (item.type == "separator") {
      out.push_back("--");
    } else {
      out.push_back((item.has_icon ? "*" : "") + (item.enabled ? item.label : "(" + item.label + ")"));
    }
  }
  return out;
}

TEST(TrayGui, ExportedMenuClicksAndReload) {
  REQUIRE_OWN_PROCESS();  // GLib keeps the session bus it found for the life of the process
  REQUIRE_DISPLAY();
  testing::ScopedGlobals globals;
  test_support::TempDir dir;
  test_support::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  webview_shell::testing::WatchedSessionBus session;
  ASSERT_TRUE(session.ready());
  const FakeWatcher& watcher = *session.watcher;
  {
    auto tray = build_tray(true);
    ASSERT_TRUE(tray.has_value()) << tray.error().message();
    ASSERT_TRUE(tray->available());
    ASSERT_TRUE(pump_until([&] { return !watcher.items.empty(); }));

    const std::vector<std::string> tail = {"--",
                                           "User Guide",
                                           "Orvane Tavi not working?",
                                           "--",
                                           "(Version: " + std::string(kiv_util::constants::APP_VERSION) + ")",
                                           "Check for updates...",
                                           "--",
                                           "Quit Orvane Tavi"};
    auto with_tail = [&](std::vector<std::string> head) {
      head.insert(head.end(), tail.begin(), tail.end());
      return head;
    };
    auto layout = watcher.menu_layout(0);
    ASSERT_EQ(labels(layout), with_tail({"Settings"}));

    // A host's click on "Settings" reaches the dispatch, which opens the dashboard's settings.
    while (webview_shell::try_recv_menu_event()) {
    }
    ASSERT_TRUE(watcher.click(0, layout[0].id));
    std::optional<webview_shell::MenuEvent> clicked;
    ASSERT_TRUE(pump_until([&] { return (clicked = webview_shell::try_recv_menu_event()).has_value(); }));
    EXPECT_EQ(clicked->id, "settings");
    auto loop = testing::ChannelProxy::make();
    handle_event(*clicked, loop.proxy);
    EXPECT_EQ(testing::debug_events(loop),
              std::vector<std::string>{testing::to_window(
                  "dashboard", "Batch([NavigateRelative { path: \"/autocomplete\" }, Show])")});

    // ReloadTray after a log-out: the whole menu is replaced.
    reload_tray(*tray, false);
    EXPECT_TRUE(pump_until([&] {
      return labels(watcher.menu_layout(0)) == with_tail({"*(Orvane Tavi hasn't been set up yet...)", "Get Started"});
    })) << ::testing::PrintToString(labels(watcher.menu_layout(0)));
    ASSERT_TRUE(kiv_settings::state::set_value("desktop.completedOnboarding", true));
    reload_tray(*tray, false);
    EXPECT_TRUE(pump_until([&] {
      return labels(watcher.menu_layout(0)) == with_tail({"*(Your session has expired)", "Log back in"});
    })) << ::testing::PrintToString(labels(watcher.menu_layout(0)));
  }
}

}  // namespace
}  // namespace kiv_desktop::tray
