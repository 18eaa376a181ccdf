#include "kiv_desktop/platform/linux/ibus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/testdata/x11_server.hpp"
#include "test_support/env.hpp"
#include "test_support/session_bus.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace kiv_desktop::platform::linux;
using kiv_desktop::event::Event;
using kiv_desktop::event::WindowEvent;
using kiv_desktop::testing::ChannelProxy;
using kiv_util::terminal::Terminal;

const std::string IC = "org.freedesktop.IBus.InputContext";

dbus::Message msg(const std::string& path, const std::string& member, std::vector<std::int32_t> body = {},
                  std::string iface = IC) {
  return dbus::Message::for_test(path, iface, member, std::move(body));
}

// The caret of every geometry update queued, as its debug text.
std::vector<std::string> carets(ChannelProxy& loop) {
  std::vector<std::string> out;
  for (auto& e : loop.drain()) {
    const auto* w = kiv_desktop::event::get_if<Event::WindowEvent>(e);
    if (!w) continue;
    const auto* u = std::get_if<WindowEvent::UpdateWindowGeometry>(&w->window_event.value);
    if (!u || !u->position) continue;
    EXPECT_EQ(w->window_id.to_string(), "autocomplete");
    EXPECT_FALSE(u->size || u->anchor || u->dry_run || u->tx);
    out.push_back(base::debug_string(*u->position));
  }
  return out;
}

struct Monitor {
  ChannelProxy loop = ChannelProxy::make();
  PlatformStateImpl state{loop.proxy};
  std::set<std::string> focused;
  void feed(const dbus::Message& m) { EXPECT_TRUE(ibus::handle_message(m, focused, loop.proxy, state)); }
};

TEST(CaretMonitor, FocusGatesReports) {
  Monitor m;
  base::log::ScopedCapture logs;
  m.state.set_active_terminal(Terminal(Terminal::Kind::GnomeTerminal));
  m.feed(msg("/ic/1", "SetCursorLocation", {10, 20, 2, 18}));
  EXPECT_TRUE(logs.contains("SetCursorLocation rejected on /ic/1"));
  m.feed(msg("/ic/1", "FocusIn"));
  m.feed(msg("/ic/2", "FocusIn"));
  m.feed(msg("/ic/1", "SetCursorLocation", {10, 20, -1, 18}));
  m.feed(msg("/ic/2", "SetCursorLocation", {1, 2, 3, 4}));
  m.feed(msg("/ic/1", "SetCursorLocation", {0, 0, 0, 0}));
  EXPECT_TRUE(logs.contains("null SetCursorLocation on /ic/1"));
  m.feed(msg("/ic/1", "SetCursorLocation", {1, 2, 3}));
  EXPECT_TRUE(logs.contains("Failed deserializing message body"));
  m.feed(msg("/ic/1", "FocusOut"));
  m.feed(msg("/ic/9", "FocusOut"));
  EXPECT_TRUE(logs.contains("FocusOut on /ic/9"));
  m.feed(msg("/ic/1", "SetCursorLocation", {5, 5, 5, 5}));
  m.feed(msg("/ic/2", "SetCursorLocation", {1, 2, 3, 4}, "org.freedesktop.IBus.Other"));
  m.feed(msg("/ic/2", "SetCapabilities", {1, 2, 3, 4}));
  EXPECT_THAT(carets(m.loop),
              ::testing::ElementsAre(
                  "RelativeToCaret { caret_position: PhysicalPosition { x: 10, y: 20 }, caret_size: PhysicalSize { "
                  "width: 0, height: 18 }, origin: TopLeft }",
                  "RelativeToCaret { caret_position: PhysicalPosition { x: 1, y: 2 }, caret_size: PhysicalSize { "
                  "width: 3, height: 4 }, origin: TopLeft }"));
  // No terminal known: rejected even when focused.
  m.state.set_active_terminal(std::nullopt);
  m.feed(msg("/ic/2", "SetCursorLocation", {1, 2, 3, 4}));
  EXPECT_TRUE(carets(m.loop).empty());
}

TEST(CaretMonitor, KonsoleIsLogical) {
  Monitor m;
  m.state.set_active_terminal(Terminal(Terminal::Kind::Konsole));
  m.feed(msg("/k", "FocusIn"));
  m.feed(msg("/k", "SetCursorLocation", {10, 20, 2, 18}));
  EXPECT_THAT(carets(m.loop), ::testing::ElementsAre("RelativeToCaret { caret_position: LogicalPosition { x: 10.0, y: "
                                                     "20.0 }, caret_size: LogicalSize { width: 2.0, height: 18.0 }, "
                                                     "origin: TopLeft }"));
}

TEST(CaretMonitor, RelativeCaret) {
  Monitor m;
  base::log::ScopedCapture logs;
  m.feed(msg("/r", "FocusIn"));
  m.feed(msg("/r", "SetCursorLocationRelative", {11, 40, 2, 18}));  // no window data: nothing
  EXPECT_TRUE(carets(m.loop).empty());
  m.state.set_active_window_data({0, 0, 0, 0, 100, 50, 0, 0, 2.0f});
  m.feed(msg("/r", "SetCursorLocationRelative", {11, 40, 2, 18}));
  EXPECT_TRUE(logs.contains("resolved cursor to {x: 106, y: 61}"));
  m.state.set_active_window_data({0, 0, 0, 0, 0, 0, 0, 0, 1.0f});
  m.feed(msg("/r", "SetCursorLocationRelative", {7, 30, 3, 10}));
  // Wrapping additions at the 32-bit edge.
  m.state.set_active_window_data({0, 0, 0, 0, std::numeric_limits<std::int32_t>::max(), 0, 0, 0, 1.0f});
  m.feed(msg("/r", "SetCursorLocationRelative", {1, 0, 0, 0}));
  EXPECT_THAT(carets(m.loop),
              ::testing::ElementsAre(::testing::HasSubstr("LogicalPosition { x: 106.0, y: 61.0 }, caret_size: "
                                                          "LogicalSize { width: 2.0, height: 18.0 }"),
                                     ::testing::HasSubstr("LogicalPosition { x: 7.0, y: 20.0 }"),
                                     ::testing::HasSubstr("LogicalPosition { x: -2147483648.0, y: 0.0 }")));
}

TEST(CaretMonitor, Rounding) {
  struct Case {
    float in;
    std::int32_t out;
  } cases[] = {{5.5f, 6},     {-5.5f, -6}, {2.4f, 2}, {std::numeric_limits<float>::quiet_NaN(), 0},
               {1e10f, 2147483647}, {-1e10f, -2147483647 - 1}, {std::numeric_limits<float>::infinity(), 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(ibus::nearest_i32(c.in), c.out) << c.in;
}

void dbus_send(const std::string& address, const std::string& path, const std::string& member,
               std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"--bus=" + address, "--type=signal", path, IC + "." + member};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = base::process::output_blocking(base::process::Command("dbus-send").args(argv));
  ASSERT_TRUE(out && out->status.success());
}

std::size_t names_on(const std::string& address) {
  auto out = base::process::output_blocking(base::process::Command("dbus-send").args(
      {"--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
       "org.freedesktop.DBus.ListNames"}));
  if (!out) return 0;
  std::size_t n = 0;
  for (std::size_t at = out->stdout_bytes.find("\":"); at != std::string::npos;
       at = out->stdout_bytes.find("\":", at + 1)) {
    ++n;
  }
  return n;
}

TEST(LaunchIbus, OnAPrivateBus) {
  auto bus = std::make_unique<test_support::SessionBus>();
  ASSERT_TRUE(bus->ready());
  const auto address = bus->address();
  test_support::ScopedEnv env("IBUS_ADDRESS", address);
  auto loop = ChannelProxy::make();
  auto state = std::make_shared<PlatformStateImpl>(loop.proxy);
  state->set_active_terminal(Terminal(Terminal::Kind::Alacritty));
  const auto before = names_on(address);

  // Two launches at once make one connection.
  auto a = base::spawn_joinable(ibus::launch_ibus_connection(loop.proxy, state));
  auto b = base::spawn_joinable(ibus::launch_ibus_connection(loop.proxy, state));
  EXPECT_TRUE(base::block_on(std::move(a).join()).value());
  EXPECT_TRUE(base::block_on(std::move(b).join()).value());
  EXPECT_TRUE(state->ibus_connected.load());
  EXPECT_EQ(names_on(address), before + 1);

  dbus_send(address, "/ic/1", "FocusIn");
  dbus_send(address, "/ic/1", "SetCursorLocation", {"int32:10", "int32:20", "int32:2", "int32:18"});
  std::vector<std::string> seen;
  ASSERT_TRUE(test_support::wait_until([&] {
    auto got = carets(loop);
    seen.insert(seen.end(), got.begin(), got.end());
    return !seen.empty();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto more = carets(loop);
  seen.insert(seen.end(), more.begin(), more.end());
  EXPECT_THAT(seen, ::testing::ElementsAre(::testing::HasSubstr("PhysicalPosition { x: 10, y: 20 }")));

  // The bus going away ends the monitor and clears the flag; a later launch connects afresh.
  bus.reset();
  EXPECT_TRUE(test_support::wait_until([&] { return !state->ibus_connected.load(); }));
  auto again = base::block_on(ibus::launch_ibus_connection(loop.proxy, state));
  EXPECT_FALSE(again);
  EXPECT_FALSE(state->ibus_connected.load());  // a failed connect leaves the flag clear
}

// A bus that refuses the match rule: the launch fails and leaves the flag clear, so a later
// launch (here on a bus that takes it) connects.
TEST(LaunchIbus, AddMatchRefusedThenRetried) {
  test_support::SessionBus strict({.max_match_rules_per_connection = 0});
  ASSERT_TRUE(strict.ready());
  auto loop = ChannelProxy::make();
  auto state = std::make_shared<PlatformStateImpl>(loop.proxy);
  {
    test_support::ScopedEnv env("IBUS_ADDRESS", strict.address());
    auto refused = base::block_on(ibus::launch_ibus_connection(loop.proxy, state));
    ASSERT_FALSE(refused);
    EXPECT_THAT(base::error_chain(refused.error()), ::testing::HasSubstr("LimitsExceeded"));
    EXPECT_FALSE(state->ibus_connected.load());
  }
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  test_support::ScopedEnv env("IBUS_ADDRESS", bus.address());
  EXPECT_TRUE(base::block_on(ibus::launch_ibus_connection(loop.proxy, state)));
  EXPECT_TRUE(state->ibus_connected.load());
}

// The real IBus daemon on a private X server: a GTK entry typed into by xdotool reports its
// caret to the daemon, which hands the input-context calls to our match rule.
TEST(LaunchIbus, RealDaemonAndGtkEntry) {
  using base::process::Command;
  using base::process::Stdio;
  kiv_desktop::testing::x11::XServer x;
  ASSERT_TRUE(x.ready());
  test_support::SessionBus session;
  ASSERT_TRUE(session.ready());
  test_support::TempDir home;
  auto with_env = [&](Command cmd) {
    cmd.env("HOME", home.path().string())
        .env("DISPLAY", x.display())
        .env("DBUS_SESSION_BUS_ADDRESS", session.address())
        .env("NO_AT_BRIDGE", "1")
        .env_remove("IBUS_ADDRESS");
    return cmd;
  };
  auto daemon = with_env(Command("ibus-daemon"))
                    .args({"--panel=disable", "--emoji-extension=disable", "--config=disable"})
                    .set_stdout(Stdio::Null)
                    .set_stderr(Stdio::Null)
                    .new_process_group()
                    .spawn();
  ASSERT_TRUE(daemon);
  // Stops a child (or its whole process group) when the test ends, however it ends.
  struct Reap {
    base::process::Child& child;
    bool group;
    ~Reap() {
      (void)(group ? child.kill_process_group(SIGTERM) : child.kill(SIGTERM));
      (void)child.wait_blocking();
    }
  } stop_daemon{*daemon, true};
  const auto bus_dir = home / ".config/ibus/bus";
  ASSERT_TRUE(test_support::wait_until([&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(bus_dir, ec)) {
      if (test_support::TempDir::read(e.path()).find("IBUS_ADDRESS=") != std::string::npos) return true;
    }
    return false;
  }, std::chrono::seconds(20)));

  // Found through the address file under HOME.
  test_support::ScopedEnv env_home("HOME", home.path().string());
  test_support::ScopedEnv env_address("IBUS_ADDRESS", std::nullopt);
  auto loop = ChannelProxy::make();
  auto state = std::make_shared<PlatformStateImpl>(loop.proxy);
  state->set_active_terminal(Terminal(Terminal::Kind::GnomeTerminal));
  auto launched = base::block_on(ibus::launch_ibus_connection(loop.proxy, state));
  ASSERT_TRUE(launched) << base::error_chain(launched.error());

  auto entry = with_env(Command("/usr/bin/python3"))
                   .arg(std::string(KIV_TESTDATA_DIR) + "/gtk_entry.py")
                   .env("GTK_IM_MODULE", "ibus")
                   .set_stdout(Stdio::Piped)
                   .set_stderr(Stdio::Null)
                   .spawn();
  ASSERT_TRUE(entry);
  Reap stop_entry{*entry, false};
  const auto window = kiv_desktop::testing::x11::first_line(*entry);
  ASSERT_FALSE(window.empty());
  kiv_desktop::testing::x11::run(x.display(), {"xdotool", "windowactivate", "--sync", window});
  std::vector<std::string> seen;
  EXPECT_TRUE(test_support::wait_until([&] {
    kiv_desktop::testing::x11::run(x.display(), {"xdotool", "type", "--window", window, "a"});
    auto got = carets(loop);
    seen.insert(seen.end(), got.begin(), got.end());
    return !seen.empty();
  }, std::chrono::seconds(20)));
  EXPECT_THAT(seen, ::testing::Each(::testing::HasSubstr("caret_position: PhysicalPosition { x: ")));

  // The daemon going away ends the monitor.
  (void)daemon->kill_process_group(SIGTERM);
  (void)daemon->wait_blocking();
  EXPECT_TRUE(test_support::wait_until([&] { return !state->ibus_connected.load(); }));
}

}  // namespace
