#include "kiv_desktop/platform/linux/mod.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/platform/linux/sway.hpp"
#include "kiv_desktop/platform/linux/x11.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "test_support/child.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace kiv_desktop::platform::linux;
using kiv_desktop::testing::ChannelProxy;
using kiv_util::terminal::Terminal;
namespace utils = kiv_desktop::utils;

TEST(PlatformState, DumpBeforeDetection) {
  auto loop = ChannelProxy::make();
  PlatformStateImpl state(loop.proxy);
  EXPECT_EQ(state.to_json().dump(2),
            "{\n  \"active_window_data\": null,\n  \"display_server_state\": null,\n  \"active_terminal\": null,\n"
            "  \"ibus_connected\": false\n}");
  EXPECT_FALSE(state.get_active_window());
}

TEST(PlatformState, DumpOfEachDisplayServer) {
  auto loop = ChannelProxy::make();
  PlatformStateImpl state(loop.proxy);
  state.set_active_window_data({1, 2, 3, 4, 5, 6, 7, 8, std::numeric_limits<float>::quiet_NaN()});
  state.set_active_terminal(Terminal(Terminal::Kind::Konsole));
  state.ibus_connected = true;
  state.set_display_server_state(DisplayServerState{DisplayServerState::Mutter{}});
  EXPECT_EQ(state.to_json().dump(),
            R"({"active_window_data":{"inner_x":1,"inner_y":2,"inner_width":3,"inner_height":4,"outer_x":5,)"
            R"("outer_y":6,"outer_width":7,"outer_height":8,"scale":null},"display_server_state":"Mutter",)"
            R"("active_terminal":"konsole","ibus_connected":true})");

  PlatformStateImpl x(loop.proxy);
  auto x11_state = std::make_shared<x11::X11State>();
  x.set_display_server_state(DisplayServerState{DisplayServerState::X11{x11_state}});
  EXPECT_EQ(x.to_json()["display_server_state"].dump(), R"({"X11":{"active_window":null}})");
  x11_state->replace_active_window({42, std::nullopt});
  EXPECT_EQ(x.to_json()["display_server_state"].dump(), R"({"X11":{"active_window":{"id":42,"window_geometry":null}}})");
  x11_state->replace_active_window({7, utils::Rect{utils::PhysicalPosition{-3, 4}, utils::PhysicalSize{800, 600}}});
  EXPECT_EQ(x.to_json()["display_server_state"].dump(),
            R"({"X11":{"active_window":{"id":7,"window_geometry":{"position":{"Physical":{"x":-3,"y":4}},)"
            R"("size":{"Physical":{"width":800,"height":600}}}}}})");

  PlatformStateImpl s(loop.proxy);
  auto [tx, rx] = base::mpsc::unbounded<sway::SwayCommand>();
  auto sway_state = std::make_shared<sway::SwayState>(tx);
  s.set_display_server_state(DisplayServerState{DisplayServerState::Sway{sway_state}});
  EXPECT_EQ(s.to_json()["display_server_state"].dump(), R"({"Sway":{"active_window_rect":null,"active_terminal":null}})");
  sway_state->set_active_window_rect(utils::Rect{utils::LogicalPosition{10, 20}, utils::LogicalSize{800.5, 600}});
  sway_state->set_active_terminal(Terminal(Terminal::Kind::Alacritty));
  EXPECT_EQ(s.to_json()["display_server_state"].dump(),
            R"({"Sway":{"active_window_rect":{"position":{"Logical":{"x":10.0,"y":20.0}},)"
            R"("size":{"Logical":{"width":800.5,"height":600.0}}},"active_terminal":"alacritty"}})");
  // Under Sway the tracker's rectangle is only seen in the dump.
  EXPECT_FALSE(s.get_active_window());
}

TEST(PlatformState, ActiveWindowUnderMutterClampsTheSize) {
  auto loop = ChannelProxy::make();
  PlatformStateImpl state(loop.proxy);
  state.set_display_server_state(DisplayServerState{DisplayServerState::Mutter{}});
  EXPECT_FALSE(state.get_active_window());
  state.set_active_window_data({0, 0, 0, 0, 100, -50, -5, 300, 1});
  EXPECT_EQ(state.get_active_window(),
            (utils::Rect{utils::PhysicalPosition{100, -50}, utils::PhysicalSize{0, 300}}));
}

TEST(PlatformState, SwayCoordinates) {
  struct Case {
    double in;
    std::int32_t out;
  } cases[] = {
      {12.7, 12},         {-3.2, -3},           {1e12, 2147483647},
      {-1e12, -2147483647 - 1}, {std::nan(""), 0}, {2147483647.9, 2147483647},
      {-0.9, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sway_coordinate(c.in), c.out) << c.in;
}

TEST(PlatformState, IgnoredEventsOnlyLogAtTrace) {
  namespace e = kiv_desktop::platform::platform_bound_event;
  auto loop = ChannelProxy::make();
  auto state = std::make_shared<PlatformStateImpl>(loop.proxy);
  base::log::ScopedCapture logs;
  kiv_desktop::platform::PlatformBoundEvent events[] = {
      e::InitializePostRun{},       e::EditBufferChanged{},        e::FullscreenStateUpdated{true, false},
      e::AccessibilityUpdated{true}, e::AccessibilityUpdateRequested{},
      e::AppWindowFocusChanged{kiv_desktop::webview::WindowId::owned("dashboard")},
      e::CaretPositionUpdateRequested{}, e::WindowDestroyed{},      e::ExternalWindowFocusChanged{},
  };
  for (const auto& ev : events) state->handle(ev);
  std::vector<std::string> seen;
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.level, base::log::Level::Trace);
    seen.push_back(r.message);
  }
  EXPECT_THAT(seen, ::testing::ElementsAre(
                        "Ignoring initialize post run event", "Ignoring edit buffer changed event",
                        "Ignoring full screen state updated event", "Ignoring accessibility updated event",
                        "Ignoring accessibility update requested event", "Ignoring app window focus changed event",
                        "Ignoring caret position update requested event", "Ignoring window destroyed event",
                        "Ignoring external window focus changed event"));
  EXPECT_EQ(state->to_json()["display_server_state"], nullptr);
  EXPECT_TRUE(loop.drain().empty());
}

// The platform task under one environment, in a child process: what it logged (message and
// fields) and the display-server state it left.
TEST(PlatformTask, DetectionMatrix) {
  if (test_support::in_child()) {
    auto loop = ChannelProxy::make();
    auto state = std::make_shared<PlatformStateImpl>(loop.proxy);
    std::string lines;
    {
      base::log::ScopedCapture logs(base::log::Level::Info);
      base::block_on(platform_task(state));
      for (const auto& r : logs.records()) {
        if (r.target != "kiv_desktop::platform::linux") continue;
        lines += std::string(base::log::level_name(r.level)) + " " + r.message;
        for (const auto& f : r.fields) lines += " " + f.name + "=" + f.value;
        lines += "\n";
      }
    }
    test_support::child_report("log", lines);
    test_support::child_report("state", state->to_json()["display_server_state"].dump());
    return;
  }
  test_support::TempDir dir;
  const std::string sock = (dir / "sway.sock").string();
  // The address error shows the client error's text and has it as its cause.
  const std::string ibus =
      "ERROR Unable to initialize ibus err=invalid D-Bus address: \"garbage\": invalid D-Bus address: \"garbage\"\n";
  struct Case {
    std::map<std::string, std::string> env;
    std::string log;
    std::string state;
  } cases[] = {
      {{}, "INFO Detected X11 server\n" + ibus, R"({"X11":{"active_window":null}})"},
      {{{"XDG_SESSION_TYPE", "x11"}}, "INFO Detected X11 server\n" + ibus, R"({"X11":{"active_window":null}})"},
      {{{"XDG_SESSION_TYPE", "tty"}},
       "ERROR Unable to detect display server err=unknown display server `tty`\n" + ibus, "null"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       "INFO Detected Wayland server\nINFO Detected Gnome\n" + ibus, R"("Mutter")"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
       "INFO Detected Wayland server\nINFO Detected Plasma\n" + ibus, "null"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "i3"}},
       "INFO Detected Wayland server\nWARN Detected non wayland compositor I3\n" + ibus, "null"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "sway"}},
       "INFO Detected Wayland server\n" + ibus, "null"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "sway"}, {"SWAYSOCK", sock}},
       "INFO Detected Wayland server\nINFO Detected sway sway_socket=" + sock + "\n" + ibus,
       R"({"Sway":{"active_window_rect":null,"active_terminal":null}})"},
  };
  // The icon theme's setting is read from a home of the test's own, not from the user's.
  const std::string home = (dir / "home").string();
  for (auto& c : cases) {
    c.env.emplace("IBUS_ADDRESS", "garbage");
    c.env.emplace("HOME", home);
    auto r = test_support::run_current_test_in_child(c.env);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["log"], c.log) << r.output;
    EXPECT_EQ(r.values["state"], c.state);
  }
  auto unknown = test_support::run_current_test_in_child(
      {{"XDG_SESSION_TYPE", "wayland"}, {"IBUS_ADDRESS", "garbage"}, {"HOME", home}});
  EXPECT_THAT(unknown.values["log"], ::testing::StartsWith("INFO Detected Wayland server\nERROR Unknown wayland compositor err="));
}

TEST(Gtk, ErrorsNameTheRoutineAndPlace) {
  gtk::Error e(gtk::Error::Kind::InitFailed);
  EXPECT_EQ(e.message(), "Failed to initialize GTK");
  EXPECT_EQ(gtk::Error(gtk::Error::Kind::MainContext).message(), "Failed to acquire default main context");
  auto debug = base::debug_string(e);
  EXPECT_THAT(debug, ::testing::HasSubstr("gtk::init"));
  EXPECT_THAT(debug, ::testing::HasSubstr("mod_test.cpp:"));
}

}  // namespace
