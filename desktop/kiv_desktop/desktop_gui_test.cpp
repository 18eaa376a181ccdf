// The whole program on a private desktop: Xvfb, openbox and a session bus of its own, with a
// home, runtime and data directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "base/base64.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_auth/mavrin_id/deployment.hpp"
#include "kiv_auth/secret_store/mod.hpp"
#include "kiv_auth/testdata/records.hpp"
#include "kiv_desktop/testdata/desktop_client.hpp"
#include "kiv_desktop/testdata/desktop_process.hpp"
#include "kiv_install/testdata/release_server.hpp"
#include "kiv_proto/kiv.pb.h"
#include "kiv_settings/testdata/globals.hpp"
#include "nxr_sdk_oidc/testdata/fake_oidc.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/https_server.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/proc.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/signal_handler.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv_desktop::testing::DesktopHome;
using kiv_desktop::testing::DesktopProcess;
using kiv_desktop::testing::local_command;
using kiv_desktop::testing::quit_command;
using kiv_desktop::testing::remote_answers;
using webview_shell::testing::run_capture;

// The environment of a program of `home` on the display this process uses and the session bus at
// `bus_address`.
std::map<std::string, std::string> program_environment(const DesktopHome& home, const std::string& bus_address,
                                                       std::map<std::string, std::string> extra = {}) {
  extra.emplace("DBUS_SESSION_BUS_ADDRESS", bus_address);
  extra.emplace("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
  extra.emplace("TAVI_LOG_LEVEL", "info");
  return home.environment(extra);
}

// A display with a window manager, and a session bus, for the program's processes.
class PrivateSession {
 public:
  bool ready() const { return desktop_.ready() && bus_.ready(); }
  // What did not come up.
  std::string why() const {
    if (!desktop_.ready()) return "no private desktop: " + desktop_.why();
    return bus_.ready() ? std::string() : "no session bus: " + bus_.why();
  }
  // The environment of a program on this desktop.
  std::map<std::string, std::string> environment(const DesktopHome& home,
                                                 std::map<std::string, std::string> extra = {}) const {
    return program_environment(home, bus_.address(), std::move(extra));
  }
  const std::string& bus_address() const { return bus_.address(); }

 private:
  webview_shell::testing::PrivateDesktop desktop_;
  test_support::SessionBus bus_;
};

#define REQUIRE_SESSION(name) \
  PrivateSession name;        \
  ASSERT_TRUE(name.ready()) << name.why()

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

// Whether process `pid` catches each of `signals` (the caught set in its status): the program's
// quit handler is in place right before its event loop runs.
bool catches(pid_t pid, std::initializer_list<int> signals) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigCgt:")) continue;
    const auto caught = std::stoull(line.substr(7), nullptr, 16);
    return std::all_of(signals.begin(), signals.end(), [&](int s) { return (caught >> (s - 1)) & 1; });
  }
  return false;
}

// Whether the program's output says its quit ended the web contexts in order, within its limit or
// not. The limit (QUIT_LIMIT) is the program's own, and with every core busy the end was seen
// running past it (a page that answers late holds it up for half of it): the cases that ask this
// test what the end kept or removed, which they look at themselves, not how long it took.
bool ended_the_web_contexts(const std::string& out) {
  return out.find("The web contexts have ended") != std::string::npos ||
         out.find("The web contexts did not end in time") != std::string::npos;
}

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

// A gdbus call on the private session bus (`args` are words of the test's own); what it prints.
// The bus's address, which names a path, reaches gdbus in its environment, not in the shell line.
std::string gdbus(const PrivateSession& session, const std::string& args) {
  base::process::Command cmd("/bin/sh");
  cmd.args({"-c", "exec gdbus call --session --timeout 2 " + args}).env("DBUS_SESSION_BUS_ADDRESS", session.bus_address());
  return test_support::run(std::move(cmd)).out;
}

constexpr std::string_view TRAY_ITEM_PATH = "/org/ayatana/NotificationItem/orvane_tavi";

// The unique bus name of the tray item of process `pid`, or empty while it has none.
std::string tray_item(const PrivateSession& session, pid_t pid) {
  std::istringstream names(gdbus(session, "--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                                          "--method org.freedesktop.DBus.ListNames"));
  std::regex unique("'(:[0-9.]+)'");
  for (std::string line; std::getline(names, line);) {
    for (std::sregex_iterator m(line.begin(), line.end(), unique), end; m != end; ++m) {
      std::string name = (*m)[1];
      auto owner = gdbus(session, "--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                                  "org.freedesktop.DBus.GetConnectionUnixProcessID " + name);
      if (owner.find("uint32 " + std::to_string(pid) + ",") == std::string::npos) continue;
      auto id = gdbus(session, "--dest " + name + " --object-path " + std::string(TRAY_ITEM_PATH) +
                                   " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Id");
      if (id.find("'orvane-tavi'") != std::string::npos) return name;
    }
  }
  return {};
}

// The tray item's status on the session bus ("Active" or "Passive").
std::string tray_status(const PrivateSession& session, pid_t pid) {
  auto name = tray_item(session, pid);
  if (name.empty()) return {};
  auto status = gdbus(session, "--dest " + name + " --object-path " + std::string(TRAY_ITEM_PATH) +
                                   " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Status");
  for (const char* s : {"Active", "Passive"}) {
    if (status.find(std::string("'") + s + "'") != std::string::npos) return s;
  }
  return {};
}

// Where a tray host sends a click on one entry of the tray menu of a process.
struct TrayEntry {
  std::string bus_name;
  std::string menu_path;
  std::string id;
};

// The entry `label` of the tray menu of process `pid`, once its item is on the bus.
std::optional<TrayEntry> tray_entry(const PrivateSession& session, pid_t pid, const std::string& label) {
  auto name = tray_item(session, pid);
  if (name.empty()) return std::nullopt;
  std::smatch m;
  auto menu = gdbus(session, "--dest " + name + " --object-path " + std::string(TRAY_ITEM_PATH) +
                                 " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu");
  if (!std::regex_search(menu, m, std::regex("objectpath '([^']+)'"))) return std::nullopt;
  std::string path = m[1];
  auto layout = gdbus(session, "--dest " + name + " --object-path " + path +
                                   " --method com.canonical.dbusmenu.GetLayout 0 1 '[]'");
  std::regex entry("\\((\\d+), \\{[^{}]*'label': <'" + label + "'>");
  if (!std::regex_search(layout, m, entry)) return std::nullopt;
  return TrayEntry{name, path, m[1]};
}

// Clicks the entry, as a tray host does.
bool click(const PrivateSession& session, const TrayEntry& entry) {
  auto clicked = gdbus(session, "--dest " + entry.bus_name + " --object-path " + entry.menu_path +
                                    " --method com.canonical.dbusmenu.Event " + entry.id + " clicked '<0>' 0");
  return clicked.find("()") != std::string::npos;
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

// A dashboard page served from loopback that keeps one value in its localStorage: each start
// reports the value it finds and stores the next one the test plans, then posts the message the
// test gave, if any, to the program (storage_server.py).
class StoragePage {
 public:
  explicit StoragePage(const DesktopHome& home)
      : log_(home.root() / "storage.log"),
        port_file_(home.root() / "storage.port"),
        plan_(home.root() / "storage.plan"),
        message_(home.root() / "storage.message"),
        server_({"/usr/bin/python3", std::string(KIV_TESTDATA_DIR) + "/storage_server.py", log_.string(),
                 port_file_.string(), plan_.string(), message_.string()}) {}
  bool ready() const { return test_support::wait_until([&] { return fs::exists(port_file_); }, 30s); }
  std::string url() const { return "http://localhost:" + kiv_desktop::testing::read_file(port_file_) + "/"; }
  // What the next start stores, and a fresh log for it.
  void plan(const std::string& value) {
    kiv_desktop::testing::write_file(plan_, value);
    kiv_desktop::testing::write_file(log_, "");
  }
  // What the page posts to the program right after its write (a request of the desktop API).
  void post_after_the_write(const std::string& message) { kiv_desktop::testing::write_file(message_, message); }
  // The log of this start: "read <value>" and, once stored, "wrote <value>".
  std::string log() const { return kiv_desktop::testing::read_file(log_); }

 private:
  fs::path log_, port_file_, plan_, message_;
  webview_shell::testing::Child server_;
};

enum class QuitPath { Tray, LocalCommand, Sigterm, Sigint, Sighup };

// The signal a quit path sends, or 0.
int signal_of(QuitPath path) {
  switch (path) {
    case QuitPath::Sigterm: return SIGTERM;
    case QuitPath::Sigint: return SIGINT;
    case QuitPath::Sighup: return SIGHUP;
    default: return 0;
  }
}

// The page stores a value and the program is quit through `path` at once, or 0.1 s later; a
// start after each quit finds that value. The network process of the web engine commits a
// page's write about half a second after it: a quit that does not wait for the web contexts to
// end loses it.
void expect_quit_keeps_storage(QuitPath path) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  StoragePage page(home);
  ASSERT_TRUE(page.ready());
  auto env = session.environment(home, {{"DASHBOARD_URL", page.url()}});
  std::string stored = "null";
  int run = 0;
  for (auto delay : {0ms, 100ms, 0ms, 100ms}) {
    std::string value = "v" + std::to_string(++run);
    SCOPED_TRACE(::testing::Message() << "run " << run << ", quit " << delay.count() << " ms after the write");
    page.plan(value);
    DesktopProcess p(home, {"--allow-multiple"}, env, "run" + std::to_string(run));
    // The tray's entry is looked up beforehand, so that its click goes at once.
    std::optional<TrayEntry> quit_entry;
    if (path == QuitPath::Tray) {
      ASSERT_TRUE(test_support::wait_until(
          [&] { return (quit_entry = tray_entry(session, p.pid(), "Quit Orvane Tavi")).has_value(); }, 60s))
          << p.out() << p.err();
    }
    ASSERT_TRUE(test_support::wait_until([&] { return page.log().find("wrote " + value) != std::string::npos; }, 60s))
        << page.log() << p.out() << p.err();
    const int signal = signal_of(path);
    if (signal) {
      ASSERT_TRUE(test_support::wait_until([&] { return catches(p.pid(), {signal}); }, 60s)) << p.out() << p.err();
    }
    std::this_thread::sleep_for(delay);
    const auto quit_at = std::chrono::steady_clock::now();
    switch (path) {
      case QuitPath::Tray:
        ASSERT_TRUE(click(session, *quit_entry));
        break;
      case QuitPath::LocalCommand:
        ASSERT_TRUE(local_command(home.desktop_socket(), quit_command()));
        break;
      default:
        ASSERT_TRUE(p.signal(signal));
        break;
    }
    if (signal) {
      // Ended by the signal, as its sender expects, after the orderly quit and before its bound:
      // the signal handler's bound, which a sender relies on, is checked here as it stands.
      ASSERT_TRUE(p.wait()) << p.out() << p.err();
      EXPECT_EQ(p.ended_by(), signal) << p.out() << p.err();
      EXPECT_LT(std::chrono::steady_clock::now() - quit_at, webview_shell::SignalHandler::DEFAULT_BOUND);
    } else {
      EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
    }
    EXPECT_TRUE(ended_the_web_contexts(p.out())) << p.out();
    EXPECT_NE(page.log().find("read " + stored), std::string::npos) << page.log();
    stored = value;
  }
  page.plan("");
  DesktopProcess last(home, {"--allow-multiple"}, env, "last");
  ASSERT_TRUE(test_support::wait_until([&] { return page.log().find("read ") != std::string::npos; }, 60s))
      << last.out() << last.err();
  EXPECT_EQ(page.log(), "read " + stored + "\n");
}

TEST(DesktopGui, TheTraysQuitKeepsWhatThePageStored) { expect_quit_keeps_storage(QuitPath::Tray); }
TEST(DesktopGui, TheLocalQuitKeepsWhatThePageStored) { expect_quit_keeps_storage(QuitPath::LocalCommand); }
TEST(DesktopGui, SigtermKeepsWhatThePageStored) { expect_quit_keeps_storage(QuitPath::Sigterm); }
TEST(DesktopGui, SigintKeepsWhatThePageStored) { expect_quit_keeps_storage(QuitPath::Sigint); }
TEST(DesktopGui, SighupKeepsWhatThePageStored) { expect_quit_keeps_storage(QuitPath::Sighup); }

// The main thread of a process held stopped (hold_thread.py) while its other threads run on, as a
// main loop stuck in a long call would be, until the process ends or this goes away.
class HeldMainThread {
 public:
  HeldMainThread(const DesktopHome& home, pid_t pid) : out_(home.root() / "hold.out") {
    base::process::Command cmd("/usr/bin/python3");
    cmd.args({std::string(KIV_TESTDATA_DIR) + "/hold_thread.py", std::to_string(pid)})
        .set_stdin(base::process::Stdio::Null)
        .set_stdout(base::process::Stdio::file(out_))
        .set_stderr(base::process::Stdio::file(home.root() / "hold.err"));
    if (auto child = cmd.spawn()) tracer_.emplace(std::move(*child));
  }
  ~HeldMainThread() {
    if (tracer_) test_support::end_child(*tracer_);
  }
  // "held" once the thread has stopped, "refused: <why>" when it cannot be traced.
  std::string state() const {
    std::string out;
    test_support::wait_until([&] { return !(out = kiv_desktop::testing::read_file(out_)).empty(); }, 30s);
    return out.substr(0, out.find('\n'));
  }

 private:
  fs::path out_;
  std::optional<base::process::Child> tracer_;
};

// With its main thread stuck, the program still ends by a quit signal: by the first once its
// bound (5 s) has passed, by a second one (of any of them) at once.
TEST(DesktopGui, AStuckMainLoopStillEndsByTheSignal) {
  REQUIRE_SESSION(session);
  const auto bound = webview_shell::SignalHandler::DEFAULT_BOUND;
  for (const auto& signals : std::vector<std::vector<int>>{
           {SIGTERM}, {SIGINT}, {SIGHUP}, {SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGHUP, SIGINT}}) {
    std::string name;
    for (int s : signals) name += std::string(name.empty() ? "" : " then ") + ::sigabbrev_np(s);
    SCOPED_TRACE(name);
    DesktopHome home;
    DesktopProcess p(home, {"--allow-multiple", "--no-dashboard"}, session.environment(home), "stuck");
    ASSERT_TRUE(test_support::wait_until([&] { return catches(p.pid(), {SIGTERM, SIGINT, SIGHUP}); }, 60s))
        << p.out() << p.err();
    HeldMainThread held(home, p.pid());
    auto state = held.state();
    if (state.starts_with("refused")) GTEST_SKIP() << "cannot hold a thread of another process: " << state;
    ASSERT_EQ(state, "held");
    const auto first_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.signal(signals.front()));
    auto last_at = first_at;
    if (signals.size() > 1) {
      std::this_thread::sleep_for(500ms);
      ASSERT_TRUE(p.running()) << "a single signal ended a stuck process at once";
      last_at = std::chrono::steady_clock::now();
      ASSERT_TRUE(p.signal(signals.back()));
    }
    ASSERT_TRUE(p.wait(30s)) << p.threads();
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(p.ended_by(), signals.back()) << p.out() << p.err();
    if (signals.size() == 1) {
      EXPECT_GE(now - first_at, bound);
      EXPECT_LT(now - first_at, bound + 4s);
      EXPECT_NE(p.err().find("did not end the process in time"), std::string::npos) << p.err();
    } else {
      EXPECT_LT(now - last_at, 3s);
    }
  }
}

// The program an applied update started, which the test did not start itself: known by the pid
// it wrote to a file, and stopped as DesktopProcess stops its own (SIGTERM, then SIGKILL if it
// does not end within a few seconds) when the object goes.
class RelaunchedProgram {
 public:
  explicit RelaunchedProgram(fs::path pid_file) : pid_file_(std::move(pid_file)) {}
  ~RelaunchedProgram() { stop(); }
  RelaunchedProgram(const RelaunchedProgram&) = delete;
  RelaunchedProgram& operator=(const RelaunchedProgram&) = delete;

  bool started() const { return pid() > 0; }
  bool running() const { return test_support::process_runs(pid()); }
  void stop() {
    if (!running()) return;
    ::kill(pid(), SIGTERM);
    if (!test_support::wait_until([&] { return !running(); }, 5s)) {
      ::kill(pid(), SIGKILL);
      test_support::wait_until([&] { return !running(); }, 5s);
    }
  }

 private:
  pid_t pid() const { return std::atoi(kiv_desktop::testing::read_file(pid_file_).c_str()); }
  fs::path pid_file_;
};

// The end of an applied update quits as the tray's Quit does: the page's last write is kept, the
// new AppImage has been started, and the process ends with 0, its web contexts ended in order. The
// new AppImage runs this build's program, which opens the same data directory, page and storage
// as soon as it can, while the old process ends.
TEST(DesktopGui, AnAppliedUpdateKeepsWhatThePageStored) {
  REQUIRE_SESSION(session);
  DesktopHome home;
  StoragePage page(home);
  ASSERT_TRUE(page.ready());
  kiv_install::testing::ReleaseServer release;
  const auto appimage = home.root() / "Tavi.AppImage";
  const auto relaunched = home.root() / "relaunched";
  const auto relaunched_out = home.root() / "relaunched.out";
  kiv_desktop::testing::write_file(appimage, "old AppImage");
  fs::permissions(appimage, fs::perms::owner_all);
  // The new AppImage records how it was started, then runs the program as the test's own starts
  // do, which leave the update at start-up alone.
  RelaunchedProgram new_program(home.root() / "relaunched.pid");
  using test_support::shell_quoted;
  release.offer("99.0.0", "#!/bin/sh\necho \"$@\" > " + shell_quoted(relaunched) + "\necho $$ > " +
                              shell_quoted(home.root() / "relaunched.pid") + "\nexec " +
                              shell_quoted(kiv_desktop::testing::desktop_binary()) +
                              " \"$@\" --ignore-immediate-update > " + shell_quoted(relaunched_out) + " 2>&1\n");
  kiv_desktop::testing::write_file(home.root() / "metadata.json", R"({"packaged_as": "appImage"})");
  auto env = session.environment(home, {{"DASHBOARD_URL", page.url()},
                                        {"APPIMAGE", appimage.string()},
                                        {"TAVI_DESKTOP_RELEASE_URL", release.url()},
                                        {"TAVI_BUNDLE_METADATA_PATH", (home.root() / "metadata.json").string()}});
  const std::vector<std::string> args = {"--allow-multiple", "--ignore-immediate-update"};
  page.plan("before the update");
  {
    DesktopProcess p(home, args, env, "updating");
    ASSERT_TRUE(test_support::wait_until([&] { return page.log().find("wrote ") != std::string::npos; }, 60s))
        << page.log() << p.out() << p.err();
    page.plan("");  // the new program's page stores nothing
    ::local::Command update;
    update.mutable_update();
    (void)local_command(home.desktop_socket(), update);  // the process may end before it answers
    EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
    EXPECT_TRUE(ended_the_web_contexts(p.out())) << p.out();
  }
  EXPECT_TRUE(test_support::wait_until([&] { return new_program.started(); }, 30s));
  EXPECT_EQ(kiv_desktop::testing::read_file(relaunched), "--allow-multiple\n");
  // The new program's page reads what the old one stored, and the value stays once it has quit.
  EXPECT_TRUE(test_support::wait_until([&] { return page.log().find("read ") != std::string::npos; }, 60s))
      << kiv_desktop::testing::read_file(relaunched_out);
  EXPECT_EQ(page.log(), "read before the update\n");
  new_program.stop();
  EXPECT_FALSE(new_program.running());
  page.plan("");
  DesktopProcess after(home, args, env, "after");
  ASSERT_TRUE(test_support::wait_until([&] { return page.log().find("read ") != std::string::npos; }, 60s))
      << after.out() << after.err();
  EXPECT_EQ(page.log(), "read before the update\n");
}

// The page asks for the uninstall right after its write, as the dashboard's request would, and
// stores once more, in a new IndexedDB database, when the answer comes; the program exits a
// second later. Once it and the web engine's processes have ended, nothing is left of its data
// directories, though the web engine brought the page's directories back before the end began
// (the new database) and wrote into them during the end and after it (the local storage's files
// as it closes). The uninstall stops every other desktop process of this user, so the program
// runs in a process namespace of its own (the test's second half, in a child). The display and the
// bus stay outside: an X server in the namespace takes the display numbers of the servers outside,
// whose lock files name processes it cannot see.
TEST(DesktopGui, AnUninstallRightAfterAPageWriteLeavesNoWebData) {
  if (!test_support::in_child()) {
    // The program keeps its user id there: the uninstall stops the desktop processes of that user.
    const auto unshare = test_support::unshare_command({.pid = true, .kill_child = true});
    if (!unshare) GTEST_SKIP() << unshare.error();
    REQUIRE_SESSION(session);
    auto env = test_support::current_environment();  // with the private desktop's DISPLAY
    env["DBUS_SESSION_BUS_ADDRESS"] = session.bus_address();
    auto inner = test_support::run_current_test_in_namespaces(*unshare, env);
    EXPECT_EQ(inner.status, 0) << inner.output;
    return;
  }
  DesktopHome home;
  StoragePage page(home);
  ASSERT_TRUE(page.ready());
  // The survey page goes to a stub, and would go to a closed loopback port.
  home.write_settings(R"({"install.uninstallSurveyUrl": "http://127.0.0.1:9/survey"})");
  const auto stubs = home.root() / "stubs";
  fs::create_directories(stubs);
  kiv_desktop::testing::write_file(stubs / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(stubs / "xdg-open", fs::perms::owner_all);
  ::kiv::ClientOriginatedMessage uninstall;
  uninstall.set_id(1);
  uninstall.mutable_onboarding_request()->set_action(::kiv::ONBOARDING_ACTION_UNINSTALL);
  page.plan("before the uninstall");
  page.post_after_the_write(base::base64::encode(uninstall.SerializeAsString()));
  const auto webview_dir = home.data_dir().parent_path() / "Orvane-tavi";
  fs::create_directories(webview_dir);
  DesktopProcess p(home, {"--allow-multiple"},
                   program_environment(home, std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                       {{"DASHBOARD_URL", page.url()}, {"PATH", stubs.string() + ":" + std::getenv("PATH")}}));
  ASSERT_TRUE(test_support::wait_until([&] { return page.log().find("wrote ") != std::string::npos; }, 60s))
      << page.log() << p.out() << p.err();
  // The case is only made when the page stored into its new database after the answer came.
  ASSERT_TRUE(test_support::wait_until([&] { return page.log().find("stored answer") != std::string::npos; }, 60s))
      << "the page did not store after the answer; its log:\n" << page.log() << p.out() << p.err();
  EXPECT_EQ(p.wait(), 0) << p.out() << p.err();
  EXPECT_TRUE(ended_the_web_contexts(p.out())) << p.out();
  EXPECT_EQ(test_support::left_of(home.data_dir()), "-") << "once the program had ended; the page's log:\n" << page.log();
  EXPECT_TRUE(test_support::wait_until([&] { return kiv_desktop::testing::engine_processes_of(home.home()).empty(); }, 30s));
  EXPECT_EQ(test_support::left_of(home.data_dir()), "-") << "once the web engine's processes had ended too";
  EXPECT_EQ(test_support::left_of(webview_dir), "-");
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
