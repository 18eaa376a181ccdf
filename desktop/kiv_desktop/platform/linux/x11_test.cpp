// The X11 tracker against a private Xvfb with openbox, windows made by a python3-xlib helper and
// focus moved with xdotool.
#include "kiv_desktop/platform/linux/x11.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/testdata/x11_server.hpp"
#include "test_support/child.hpp"
#include "test_support/wait.hpp"
#include "webview_shell/window.hpp"
#include "webview_shell/event_loop.hpp"

namespace {

using namespace kiv_desktop::platform::linux;
using kiv_desktop::testing::ChannelProxy;
using kiv_util::terminal::Terminal;
using namespace kiv_desktop::testing::x11;
namespace utils = kiv_desktop::utils;

std::size_t hides(ChannelProxy& loop) {
  std::size_t n = 0;
  for (auto& e : loop.drain()) {
    const auto* w = kiv_desktop::event::get_if<kiv_desktop::event::Event::WindowEvent>(e);
    if (w && std::holds_alternative<kiv_desktop::event::WindowEvent::Hide>(w->window_event.value)) ++n;
  }
  return n;
}

TEST(X11Tracker, FollowsTheFocusedTerminal) {
  XServer x;
  ASSERT_TRUE(x.ready());
  auto gnome = make_window(x.display(), {"Gnome-terminal"});
  auto alacritty = make_window(x.display(), {"Alacritty"});
  auto browser = make_window(x.display(), {"Firefox"});
  auto popup = make_window(x.display(), {"Orvane-tavi", "--role", "autocomplete"});
  auto dashboard = make_window(x.display(), {"Orvane-tavi", "--role", "dashboard"});
  auto proxied = make_window(x.display(), {"Gnome-terminal", "--focus-proxy"});
  for (auto* w : {&gnome, &alacritty, &browser, &popup, &dashboard, &proxied}) ASSERT_TRUE(*w && (*w)->id);

  // The terminal has the focus before the tracker starts; the tracker's first look is an
  // announcement of that same window.
  run(x.display(), {"xdotool", "windowactivate", "--sync", std::to_string(gnome->id)});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto loop = ChannelProxy::make();
  auto platform = std::make_shared<PlatformStateImpl>(loop.proxy);
  auto state = std::make_shared<x11::X11State>();
  platform->set_display_server_state(DisplayServerState{DisplayServerState::X11{state}});
  std::atomic<bool> ended{false};
  WM_REVICED_DATA.store(false);
  std::thread tracker;
  // The tracker returns once its server is gone: end it however the test ends.
  struct StopTracker {
    XServer& x;
    std::thread& tracker;
    ~StopTracker() {
      if (!tracker.joinable()) return;
      x.kill();
      tracker.join();
    }
  } stop_tracker{x, tracker};
  {
    ScopedDisplay env(x.display());
    tracker = std::thread([&] {
      base::block_on(x11::handle_x11(loop.proxy, state, platform));
      ended = true;
    });
    // Any root property change reaches a tracker that listens.
    ASSERT_TRUE(test_support::wait_until([&] {
      run(x.display(), {"xprop", "-root", "-f", "KIV_TEST", "8s", "-set", "KIV_TEST", "x"});
      return WM_REVICED_DATA.load();
    }));
  }
  hides(loop);

  auto announce = [&](std::uint32_t id) {
    run(x.display(), {"xprop", "-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW",
                      std::to_string(id)});
  };
  announce(gnome->id);
  ASSERT_TRUE(test_support::wait_until([&] { return state->active_window().has_value(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(state->active_window()->id, gnome->id);
  EXPECT_EQ(platform->active_terminal(), Terminal(Terminal::Kind::GnomeTerminal));
  EXPECT_EQ(hides(loop), 0u);  // the first focus lands on a terminal: nothing to hide

  auto activate = [&](const TestWindow& w, std::uint32_t expected_id) {
    run(x.display(), {"xdotool", "windowactivate", "--sync", std::to_string(w.id)});
    return test_support::wait_until([&] {
      auto active = state->active_window();
      return active && active->id == expected_id;
    });
  };
  struct Step {
    const char* name;
    const TestWindow& window;
    std::optional<Terminal::Kind> terminal;
    bool hidden;
  } steps[] = {
      {"terminal to terminal", *alacritty, Terminal::Kind::Alacritty, true},
      {"a browser", *browser, Terminal::Kind::Alacritty, true},
      {"the popup itself", *popup, Terminal::Kind::Alacritty, false},
      {"the dashboard", *dashboard, Terminal::Kind::Alacritty, true},
      {"back to a terminal", *gnome, Terminal::Kind::GnomeTerminal, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(activate(s.window, s.window.id));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t = platform->active_terminal();
    EXPECT_EQ(t ? std::optional(t->kind()) : std::nullopt, s.terminal);
    // The window manager may announce one activation more than once: each announcement of a
    // window where the popup does not belong hides it again.
    EXPECT_EQ(hides(loop) > 0, s.hidden);
  }

  // The recorded frame is the window manager's frame around the terminal.
  int fx, fy, fw, fh;
  std::istringstream(run(x.display(), {"/usr/bin/python3", HELPER, "frame", std::to_string(gnome->id)})) >> fx >> fy >> fw >> fh;
  EXPECT_EQ(platform->get_active_window(),
            (utils::Rect{utils::PhysicalPosition{fx, fy},
                         utils::PhysicalSize{static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh)}}));

  // The input focus on a FocusProxy child stands for its parent.
  ASSERT_TRUE(activate(*proxied, proxied->id));
  hides(loop);
  run(x.display(), {"xdotool", "windowfocus", "--sync", std::to_string(proxied->proxy)});
  announce(proxied->proxy);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(state->active_window()->id, proxied->id);
  EXPECT_EQ(hides(loop), 0u);  // the same terminal again

  // Losing the server ends the tracker, not the process.
  x.kill();
  EXPECT_TRUE(test_support::wait_until([&] { return ended.load(); }));
  tracker.join();
  WM_REVICED_DATA.store(false);
}

TEST(X11Tracker, NoServer) {
  base::log::ScopedCapture logs;
  ScopedDisplay env(":" + std::to_string(9000 + ::getpid() % 1000));
  auto loop = ChannelProxy::make();
  base::block_on(x11::handle_x11(loop.proxy, std::make_shared<x11::X11State>(),
                                 std::make_shared<PlatformStateImpl>(loop.proxy)));
  EXPECT_TRUE(logs.contains("Failed to connect to X server"));
}

// GTK started through gtk::init names the program's windows "Orvane-tavi".
TEST(GtkInit, WindowsCarryTheProgramsClass) {
  if (test_support::in_child()) {
    auto started = gtk::init();
    if (!started) {
      test_support::child_report("class", started.error().message());
      return;
    }
    test_support::child_report("again", gtk::init() ? "ok" : "failed");
    auto loop = webview_shell::EventLoop<int>::create();
    webview_shell::WindowAttributes attributes;
    auto window = webview_shell::Window::create(loop->window_target(), attributes);
    window->realize();
    auto id = window->x11_window_id();
    test_support::child_report("class", run(std::getenv("DISPLAY"), {"xprop", "-id", std::to_string(id.value_or(0)),
                                                                     "WM_CLASS"}));
    return;
  }
  XServer x;
  ASSERT_TRUE(x.ready());
  auto r = test_support::run_current_test_in_child({{"DISPLAY", x.display()}, {"PATH", std::getenv("PATH")}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["again"], "ok");
  EXPECT_EQ(r.values["class"], "WM_CLASS(STRING) = \"Orvane-tavi\", \"Orvane-tavi\"\n");
}

}  // namespace
