// The whole program on a private desktop: Xvfb, openbox and a session bus of its own, with a
// home, runtime and data directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_auth/mavrin_id/deployment.hpp"
#include "kiv_auth/secret_store/mod.hpp"
#include "kiv_auth/testdata/records.hpp"
#include "kiv_desktop/testdata/desktop_client.hpp"
#include "kiv_desktop/testdata/desktop_process.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "nxr_sdk_oidc/testdata/fake_oidc.hpp"
#include "test_support/env.hpp"
#include "test_support/https_server.hpp"
#include "test_support/wait.hpp"
#include "webview_shell/gui_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv_desktop::testing::DesktopHome;
using kiv_desktop::testing::DesktopProcess;
using kiv_desktop::testing::local_command;
using kiv_desktop::testing::quit_command;
using kiv_desktop::testing::remote_answers;
using webview_shell::testing::run_capture;

// A display with a window manager, and a session bus, for the program's processes.
class PrivateSession {
 public:
  bool ready() const { return desktop_.ready() && bus_.ready(); }
  // The environment of a program on this desktop.
  std::map<std::string, std::string> environment(const DesktopHome& home,
                                                 std::map<std::string, std::string> extra = {}) const {
    extra.emplace("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    extra.emplace("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    extra.emplace("TAVI_LOG_LEVEL", "info");
    return home.environment(extra);
  }
  const std::string& bus_address() const { return bus_.address(); }

 private:
  webview_shell::testing::PrivateDesktop desktop_;
  test_support::SessionBus bus_;
};

#define REQUIRE_SESSION(name)                                    \
  PrivateSession name;                                           \
  ASSERT_TRUE(name.ready()) << "no private desktop or session bus"

// The X11 id of the window with this title and role, once it exists.
std::string find_window(const std::string& title, const std::string& role, std::chrono::seconds limit = 60s) {
  std::string found;
  test_support::wait_until(
      [&] {
        std::istringstream ids(run_capture("xdotool search --name '^" + title + "$' 2>/dev/null"));
        for (std::string id; std::getline(ids, id);) {
          if (run_capture("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").find('"' + role + '"') != std::string::npos) {
            found = id;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::string xwininfo(const std::string& id) { return run_capture("xwininfo -id " + id + " 2>/dev/null"); }
std::string xprop(const std::string& id, const std::string& property) {
  return run_capture("xprop -id " + id + " " + property + " 2>/dev/null");
}
bool mapped(const std::string& id) { return xwininfo(id).find("Map State: IsViewable") != std::string::npos; }

::local::Command dump_notifications() {
  ::local::Command c;
  c.mutable_dump_state()->set_type(::local::DumpStateCommand::TYPE_DUMP_STATE_WEB_NOTIFICATIONS);
  return c;
}

TEST(DesktopGui, WindowsCarryTheirAttributes) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  DesktopProcess p(home, {"--allow-multiple"}, session.environment(home));
  auto dashboard = find_window("Orvane Tavi", "dashboard");
  auto popup = find_window("Kiv Autocomplete", "autocomplete");
  ASSERT_FALSE(dashboard.empty()) << p.out() << p.err();
  ASSERT_FALSE(popup.empty()) << p.out() << p.err();
  // The popup is hidden again as soon as the dashboard takes the focus.
  ASSERT_TRUE(test_support::wait_until([&] { return mapped(dashboard); }, 60s));

  auto d = xwininfo(dashboard);
  EXPECT_NE(d.find("Width: 960"), std::string::npos) << d;
  EXPECT_NE(d.find("Height: 720"), std::string::npos) << d;
  EXPECT_NE(xprop(dashboard, "WM_NORMAL_HINTS").find("minimum size: 700 by 480"), std::string::npos);
  EXPECT_NE(xprop(dashboard, "WM_NAME").find("\"Orvane Tavi\""), std::string::npos);

  auto a = xwininfo(popup);
  EXPECT_NE(a.find("Width: 1\n"), std::string::npos) << a;
  EXPECT_NE(a.find("Height: 1\n"), std::string::npos) << a;
  EXPECT_NE(a.find("Override Redirect State: yes"), std::string::npos) << a;
  EXPECT_NE(xprop(popup, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos);
  EXPECT_NE(xprop(popup, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  EXPECT_NE(xprop(popup, "WM_HINTS").find("Client accepts input or input focus: False"), std::string::npos);

  for (const char* id : {"dashboard", "autocomplete"}) {
    EXPECT_TRUE(fs::is_directory(home.data_dir() / "webcontexts" / id)) << id;
  }
  EXPECT_TRUE(p.running());
}

TEST(DesktopGui, NoDashboardLeavesTheDashboardUnmapped) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  DesktopProcess p(home, {"--allow-multiple", "--no-dashboard"}, session.environment(home));
  auto popup = find_window("Kiv Autocomplete", "autocomplete");
  ASSERT_FALSE(popup.empty()) << p.out() << p.err();
  ASSERT_TRUE(test_support::wait_until([&] { return mapped(popup); }, 60s));
  // Built but never shown: it has no X window yet, or an unmapped one.
  auto dashboard = find_window("Orvane Tavi", "dashboard", 3s);
  EXPECT_TRUE(dashboard.empty() || !mapped(dashboard));
}

TEST(DesktopGui, StartsOnX11WhenOnlyGdkBackendAsksForWayland) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  DesktopProcess p(home, {"--allow-multiple"}, session.environment(home, {{"GDK_BACKEND", "wayland"}}));
  EXPECT_FALSE(find_window("Orvane Tavi", "dashboard").empty()) << p.out() << p.err();

  // With "default" the inherited value stands, and there is no Wayland display here.
  DesktopHome other;
  DesktopProcess q(other, {"--allow-multiple"},
                   session.environment(other, {{"GDK_BACKEND", "wayland"}, {"TAVI_BACKEND", "default"}}));
  EXPECT_EQ(q.wait(), 1);
  EXPECT_NE(q.err().find("Failed initializing GTK: Failed to initialize GTK"), std::string::npos) << q.err();
}

TEST(DesktopGui, CookiesOfTheDashboardLastAcrossRuns) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  auto log = home.root() / "cookies.log";
  auto port_file = home.root() / "port";
  webview_shell::testing::Child server(
      {"/usr/bin/python3", std::string(KIV_TESTDATA_DIR) + "/cookie_server.py", log.string(), port_file.string()});
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(port_file); }, 30s));
  std::string port = kiv_desktop::testing::read_file(port_file);
  auto env = session.environment(home, {{"DASHBOARD_URL", "http://localhost:" + port + "/"}});
  auto lines = [&] { return kiv_desktop::testing::read_file(log); };
  {
    DesktopProcess first(home, {"--allow-multiple"}, env, "first");
    ASSERT_TRUE(test_support::wait_until([&] { return !lines().empty(); }, 60s)) << first.out();
    std::this_thread::sleep_for(1s);  // the cookie reaches the store
    ASSERT_TRUE(local_command(home.desktop_socket(), quit_command()));
    EXPECT_EQ(first.wait(), 0);
  }
  EXPECT_EQ(lines().substr(0, 2), "-\n");
  DesktopProcess second(home, {"--allow-multiple"}, env, "second");
  ASSERT_TRUE(test_support::wait_until([&] { return lines().find("tavi=kept") != std::string::npos; }, 60s))
      << lines() << second.out();
}

// After a run with a dashboard that stores cookies, nothing under the data directory can be
// read by another user: the directory is private, and so is every directory the program made
// there (the web contexts). The web engine makes its own directories inside those with its own
// modes; they are out of others' reach all the same.
TEST(DesktopGui, TheDataDirectoryIsPrivateAfterARun) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  auto log = home.root() / "cookies.log";
  auto port_file = home.root() / "port";
  webview_shell::testing::Child server(
      {"/usr/bin/python3", std::string(KIV_TESTDATA_DIR) + "/cookie_server.py", log.string(), port_file.string()});
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(port_file); }, 30s));
  std::string port = kiv_desktop::testing::read_file(port_file);
  {
    DesktopProcess p(home, {"--allow-multiple"},
                     session.environment(home, {{"DASHBOARD_URL", "http://localhost:" + port + "/"}}));
    // The waits together stay well inside the test's time limit, so that a run that hangs
    // fails here with what the process was doing.
    ASSERT_TRUE(test_support::wait_until([&] { return !kiv_desktop::testing::read_file(log).empty(); }, 60s))
        << p.out() << p.err();
    std::this_thread::sleep_for(1s);  // the cookie reaches the store
    ASSERT_TRUE(local_command(home.desktop_socket(), quit_command(), 20s)) << p.threads() << p.out() << p.err();
    auto status = p.wait(30s);
    EXPECT_EQ(status, 0) << (status ? std::string() : p.threads()) << p.out() << p.err();
  }
  const fs::path top = home.data_dir();
  struct stat st {};
  ASSERT_EQ(::lstat(top.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // An entry is readable by others when they may search every directory down to it and read it.
  int entries = 0;
  bool stores = false;
  std::function<void(const fs::path&, bool, int)> walk = [&](const fs::path& dir, bool others_reach, int depth) {
    for (const auto& e : fs::directory_iterator(dir)) {
      ++entries;
      stores |= e.path().extension() == ".sqlite";
      struct stat s {};
      ASSERT_EQ(::lstat(e.path().c_str(), &s), 0) << e.path();
      const bool readable = others_reach && (s.st_mode & S_IROTH) != 0;
      EXPECT_FALSE(readable) << e.path() << " mode " << std::oct << (s.st_mode & 07777);
      if (S_ISDIR(s.st_mode)) {
        // webcontexts/ and webcontexts/<name>/ are the program's own.
        if (depth < 2) {
          EXPECT_EQ(s.st_mode & 0077, 0u) << e.path() << " mode " << std::oct << (s.st_mode & 07777);
        }
        walk(e.path(), others_reach && (s.st_mode & S_IXOTH) != 0, depth + 1);
      }
    }
  };
  walk(top, (st.st_mode & S_IXOTH) != 0, 0);
  EXPECT_GT(entries, 2);
  EXPECT_TRUE(stores) << "no web storage was written";
}

// Stores log-in records in the database of `home`, before the program runs.
void store_login(const DesktopHome& home, const kiv_auth::mavrin_id::MavrinIdToken& token,
                 const std::optional<kiv_auth::mavrin_id::DeviceRegistration>& registration = std::nullopt) {
  test_support::ScopedEnv data("XDG_DATA_HOME", home.data_dir().parent_path().string());
  kiv_settings::testing::ScopedGlobals globals;
  auto store = base::block_on(kiv_auth::SecretStore::new_());
  ASSERT_TRUE(store);
  ASSERT_TRUE(base::block_on(token.save(*store)));
  if (registration) {
    ASSERT_TRUE(base::block_on(registration->save(*store)));
  }
}

// The environment of a run whose log-in goes to `fake`.
std::map<std::string, std::string> with_token_service(const nxr_sdk_oidc::testdata::FakeOidc& fake,
                                                      std::map<std::string, std::string> extra = {}) {
  extra.emplace(std::string(kiv_auth::mavrin_id::TEST_ENDPOINT_VARIABLE), fake.url());
  extra.emplace("TAVI_CUSTOM_CERT", test_support::pki().ca1.string());
  return extra;
}

TEST(DesktopGui, AStoredTokenStartsLoggedIn) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  nxr_sdk_oidc::testdata::FakeOidc fake;
  store_login(home, kiv_auth::testdata::token(3600));
  DesktopProcess p(home, {"--allow-multiple"}, session.environment(home, with_token_service(fake)));
  ASSERT_TRUE(test_support::wait_until([&] { return p.out().find("Kiv has started") != std::string::npos; }, 60s))
      << p.out() << p.err();
  EXPECT_EQ(p.out().find("Showing onboarding"), std::string::npos) << p.out();
  EXPECT_EQ(p.out().find("not logged in"), std::string::npos) << p.out();
  EXPECT_TRUE(fake.requests().empty());
}

// The run step: both sockets in a private directory, serving while the tray's log-in check
// still runs (it refreshes an expired token against a token service that answers after 6 s;
// the start-up check before it is told to slow down at once, which keeps the token).
TEST(DesktopGui, SocketsServeBeforeTheLoopRuns) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  nxr_sdk_oidc::testdata::FakeOidc fake(
      {{"/token",
        {R"({"status":400,"headers":{"x-orvn-errortype":"SlowDownException"},"json":{"error":"slow_down"}})",
         R"({"status":200,"delay":6,"json":{"accessToken":"late","expiresIn":3600}})"}}});
  store_login(home, kiv_auth::testdata::token(-30), kiv_auth::testdata::registration());
  DesktopProcess p(home, {"--allow-multiple"}, session.environment(home, with_token_service(fake)));
  ASSERT_TRUE(test_support::wait_until(
      [&] { return fs::exists(home.desktop_socket()) && fs::exists(home.remote_socket()); }, 60s))
      << p.out() << p.err();
  auto reply = local_command(home.desktop_socket(), dump_notifications());
  bool loop_started = p.out().find("Kiv has started") != std::string::npos;
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->id(), 7);
  EXPECT_EQ(reply->dump_state().json(), "{}");
  EXPECT_TRUE(remote_answers(home.remote_socket()));
  EXPECT_FALSE(loop_started) << "the reply should come while the log-in check runs";
  struct stat st {};
  ASSERT_EQ(::stat(home.desktop_socket().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(home.desktop_socket().parent_path().filename(), "syrun");
  EXPECT_TRUE(test_support::wait_until([&] { return p.out().find("Kiv has started") != std::string::npos; }, 60s));
}

// The tray item's status on the session bus ("Active" or "Passive").
std::string tray_status(const PrivateSession& session, pid_t pid) {
  auto env = "DBUS_SESSION_BUS_ADDRESS='" + session.bus_address() + "' ";
  std::istringstream names(run_capture(env + "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                             "/org/freedesktop/DBus org.freedesktop.DBus.ListNames 2>/dev/null"));
  std::regex unique("\"(:[0-9.]+)\"");
  for (std::string line; std::getline(names, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, unique)) continue;
    std::string name = m[1];
    auto owner = run_capture(env + "gdbus call --session --timeout 2 --dest org.freedesktop.DBus --object-path "
                                   "/org/freedesktop/DBus --method org.freedesktop.DBus.GetConnectionUnixProcessID " +
                             name + " 2>/dev/null");
    if (owner.find("uint32 " + std::to_string(pid) + ",") == std::string::npos) continue;
    auto status = run_capture(env + "gdbus call --session --timeout 2 --dest " + name +
                              " --object-path /org/ayatana/NotificationItem/orvane_tavi --method "
                              "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Status 2>/dev/null");
    for (const char* s : {"Active", "Passive"}) {
      if (status.find(std::string("'") + s + "'") != std::string::npos) return s;
    }
  }
  return {};
}

TEST(DesktopGui, HideMenubarIconHidesTheTray) {
  REQUIRE_SESSION(session);
  for (bool hide : {false, true}) {
    SCOPED_TRACE(hide);
    DesktopHome home;
    if (hide) home.write_settings(R"({"app.hideMenubarIcon": true})");
    DesktopProcess p(home, {"--allow-multiple"}, session.environment(home));
    std::string status;
    ASSERT_TRUE(test_support::wait_until([&] { return !(status = tray_status(session, p.pid())).empty(); }, 60s))
        << p.out() << p.err();
    EXPECT_EQ(status, hide ? "Passive" : "Active");
  }
}

TEST(DesktopGui, AnUncreatableSocketDirectoryIsLoggedAndTheProgramRuns) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  kiv_desktop::testing::write_file(home.runtime_dir() / "syrun", "a file where the directory should be");
  DesktopProcess p(home, {"--allow-multiple"}, session.environment(home));
  ASSERT_FALSE(find_window("Orvane Tavi", "dashboard").empty()) << p.out() << p.err();
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        auto out = p.out();
        return out.find("Unable to start remote ipc") != std::string::npos &&
               out.find("Unable to start local ipc") != std::string::npos;
      },
      60s))
      << p.out();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(p.running());
}

TEST(DesktopGui, LocalQuitEndsTheProgramWithZero) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  DesktopProcess p(home, {"--allow-multiple"}, session.environment(home));
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(home.desktop_socket()); }, 60s)) << p.out();
  auto reply = local_command(home.desktop_socket(), quit_command());
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->has_success());
  EXPECT_EQ(p.wait(), 0) << p.out();
}

TEST(DesktopGui, ASecondStartForwardsToTheFirstAndExits) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  DesktopProcess first(home, {"--allow-multiple", "--no-dashboard"}, session.environment(home), "first");
  ASSERT_TRUE(test_support::wait_until([&] { return remote_answers(home.remote_socket()); }, 60s)) << first.out();
  auto hidden = find_window("Orvane Tavi", "dashboard", 1s);
  EXPECT_TRUE(hidden.empty() || !mapped(hidden));

  DesktopProcess second(home, {"tavi://dashboard/settings"}, session.environment(home), "second");
  EXPECT_EQ(second.wait(), 0) << second.err();
  EXPECT_NE(second.err().find("Orvane Tavi is already running: "), std::string::npos) << second.err();
  EXPECT_NE(second.err().find("Opening /settings...\n"), std::string::npos) << second.err();
  // The first instance opens its dashboard.
  auto dashboard = find_window("Orvane Tavi", "dashboard");
  ASSERT_FALSE(dashboard.empty()) << first.out();
  EXPECT_TRUE(test_support::wait_until([&] { return mapped(dashboard); }, 60s));
  EXPECT_TRUE(first.running());
}

}  // namespace
