#include "kiv_desktop/platform/linux/mod.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/log.hpp"
#include "base/overload.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/platform/linux/sway.hpp"
#include "kiv_desktop/platform/linux/x11.hpp"
#include "kiv_desktop/platform/linux/ibus.hpp"
#include "kiv_desktop/platform/linux/icons.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_util/system_info/linux.hpp"
#include "webview_shell/event_loop.hpp"
#include "webview_shell/window.hpp"

namespace kiv_desktop::platform::linux {

namespace {

constexpr std::string_view log_target = "kiv_desktop::platform::linux";

namespace si = kiv_util::system_info::linux;

nlohmann::ordered_json display_server_json(const DisplayServerState& state) {
  using J = nlohmann::ordered_json;
  return std::visit(base::Overload{
                        [](const DisplayServerState::X11& x) {
                          J out = J::object();
                          out["X11"] = x.state->to_json();
                          return out;
                        },
                        [](const DisplayServerState::Mutter&) { return J("Mutter"); },
                        [](const DisplayServerState::Sway& s) {
                          J out = J::object();
                          out["Sway"] = s.state->to_json();
                          return out;
                        },
                    },
                    state.value);
}

}  // namespace

void ActiveWindowData::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ActiveWindowData")
      .field("inner_x", inner_x)
      .field("inner_y", inner_y)
      .field("inner_width", inner_width)
      .field("inner_height", inner_height)
      .field("outer_x", outer_x)
      .field("outer_y", outer_y)
      .field("outer_width", outer_width)
      .field("outer_height", outer_height)
      .field("scale", scale)
      .finish();
}

nlohmann::ordered_json to_json(const ActiveWindowData& d) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["inner_x"] = d.inner_x;
  out["inner_y"] = d.inner_y;
  out["inner_width"] = d.inner_width;
  out["inner_height"] = d.inner_height;
  out["outer_x"] = d.outer_x;
  out["outer_y"] = d.outer_y;
  out["outer_width"] = d.outer_width;
  out["outer_height"] = d.outer_height;
  // A float that is not finite has no JSON form.
  if (std::isfinite(d.scale)) {
    out["scale"] = static_cast<double>(d.scale);
  } else {
    out["scale"] = nullptr;
  }
  return out;
}

void DisplayServerState::fmt_debug(base::DebugFormatter& f) const {
  std::visit(base::Overload{
                 [&](const X11&) { f.write("X11(..)"); },
                 [&](const Mutter&) { f.write("Mutter"); },
                 [&](const Sway&) { f.write("Sway(..)"); },
             },
             value);
}

std::optional<ActiveWindowData> PlatformStateImpl::active_window_data() const {
  std::lock_guard lock(active_window_data_mutex_);
  return active_window_data_;
}

void PlatformStateImpl::set_active_window_data(ActiveWindowData data) {
  std::lock_guard lock(active_window_data_mutex_);
  active_window_data_ = data;
}

std::optional<DisplayServerState> PlatformStateImpl::display_server_state() const {
  std::lock_guard lock(display_server_state_mutex_);
  return display_server_state_;
}

void PlatformStateImpl::set_display_server_state(DisplayServerState state) {
  std::lock_guard lock(display_server_state_mutex_);
  display_server_state_ = std::move(state);
}

std::optional<kiv_util::terminal::Terminal> PlatformStateImpl::active_terminal() const {
  std::lock_guard lock(active_terminal_mutex_);
  return active_terminal_;
}

void PlatformStateImpl::set_active_terminal(std::optional<kiv_util::terminal::Terminal> terminal) {
  std::lock_guard lock(active_terminal_mutex_);
  active_terminal_ = std::move(terminal);
}

void PlatformStateImpl::handle(const PlatformBoundEvent& event) {
  namespace e = platform_bound_event;
  std::visit(base::Overload{
                 [&](const e::Initialize&) { base::spawn(platform_task(shared_from_this()), "platform"); },
                 [](const e::InitializePostRun&) { KIV_TRACE("Ignoring initialize post run event"); },
                 [](const e::EditBufferChanged&) { KIV_TRACE("Ignoring edit buffer changed event"); },
                 [](const e::FullscreenStateUpdated&) { KIV_TRACE("Ignoring full screen state updated event"); },
                 [](const e::AccessibilityUpdated&) { KIV_TRACE("Ignoring accessibility updated event"); },
                 [](const e::AccessibilityUpdateRequested&) {
                   KIV_TRACE("Ignoring accessibility update requested event");
                 },
                 [](const e::AppWindowFocusChanged&) { KIV_TRACE("Ignoring app window focus changed event"); },
                 [](const e::CaretPositionUpdateRequested&) {
                   KIV_TRACE("Ignoring caret position update requested event");
                 },
                 [](const e::WindowDestroyed&) { KIV_TRACE("Ignoring window destroyed event"); },
                 [](const e::ExternalWindowFocusChanged&) {
                   KIV_TRACE("Ignoring external window focus changed event");
                 },
             },
             event);
}

std::expected<void, base::Error> hide_autocomplete(const event::Proxy& proxy) {
  auto sent = proxy.send(event::Event::window(webview::window_id::AUTOCOMPLETE_ID, event::WindowEvent::Hide{}));
  if (!sent) return std::unexpected(base::Error::from(sent.error()));
  return {};
}

std::int32_t sway_coordinate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);  // truncates toward zero
}

void PlatformStateImpl::position_window(webview_shell::Window& window, const utils::Position& position) const {
  std::lock_guard lock(display_server_state_mutex_);
  if (display_server_state_) {
    if (const auto* sway = std::get_if<DisplayServerState::Sway>(&display_server_state_->value)) {
      auto command = std::visit(base::Overload{
                                    [](const utils::PhysicalPosition& p) {
                                      return sway::SwayCommand{p.x, p.y};
                                    },
                                    [](const utils::LogicalPosition& p) {
                                      return sway::SwayCommand{sway_coordinate(p.x), sway_coordinate(p.y)};
                                    },
                                },
                                position);
      if (auto sent = sway->state->command_sender.send(command); !sent) {
        KIV_WARN({{"err", sent.error().message()}}, "Failed to send sway command");
      }
      return;
    }
  }
  // The window layer takes logical coordinates; whole pixels keep the popup off half pixels.
  auto logical = utils::to_logical(position, window.scale_factor());
  auto whole = utils::to_physical(logical, 1);
  window.set_outer_position(webview_shell::LogicalPosition{double(whole.x), double(whole.y)});
}

std::optional<utils::Rect> PlatformStateImpl::get_active_window() const {
  std::lock_guard lock(display_server_state_mutex_);
  if (!display_server_state_) return std::nullopt;
  return std::visit(base::Overload{
                        [](const DisplayServerState::X11& x) -> std::optional<utils::Rect> {
                          auto active = x.state->active_window();
                          if (!active) return std::nullopt;
                          return active->window_geometry;
                        },
                        [this](const DisplayServerState::Mutter&) -> std::optional<utils::Rect> {
                          auto data = active_window_data();
                          if (!data) return std::nullopt;
                          auto clamp = [](std::int32_t v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v); };
                          return utils::Rect{utils::PhysicalPosition{data->outer_x, data->outer_y},
                                             utils::PhysicalSize{clamp(data->outer_width), clamp(data->outer_height)}};
                        },
                        [](const DisplayServerState::Sway&) -> std::optional<utils::Rect> { return std::nullopt; },
                    },
                    display_server_state_->value);
}

nlohmann::ordered_json PlatformStateImpl::to_json() const {
  using J = nlohmann::ordered_json;
  J out = J::object();
  auto data = active_window_data();
  out["active_window_data"] = data ? linux::to_json(*data) : J(nullptr);
  {
    std::lock_guard lock(display_server_state_mutex_);
    out["display_server_state"] = display_server_state_ ? display_server_json(*display_server_state_) : J(nullptr);
  }
  out["active_terminal"] = kiv_util::terminal::to_json_value(active_terminal());
  out["ibus_connected"] = ibus_connected.load();
  return out;
}

void PlatformStateImpl::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("PlatformStateImpl")
      .field("active_window_data", active_window_data())
      .field("display_server_state", display_server_state())
      .field("active_terminal", active_terminal())
      .field("ibus_connected", ibus_connected.load())
      .finish_non_exhaustive();
}

base::awaitable<void> platform_task(std::shared_ptr<PlatformStateImpl> state) {
  auto proxy = state->proxy();
  auto display_server = si::get_display_server(*kiv_os_shim::Context::create());
  if (!display_server) {
    KIV_ERROR({{"err", display_server.error()}}, "Unable to detect display server");
  } else if (*display_server == si::DisplayServer::X11) {
    KIV_INFO("Detected X11 server");
    auto x11_state = std::make_shared<x11::X11State>();
    state->set_display_server_state(DisplayServerState{DisplayServerState::X11{x11_state}});
    base::spawn(x11::handle_x11(proxy, std::move(x11_state), state), "x11");
  } else {
    KIV_INFO("Detected Wayland server");
    auto desktop = si::get_desktop_environment(*kiv_os_shim::Context::create());
    if (!desktop) {
      KIV_ERROR({{"err", desktop.error()}}, "Unknown wayland compositor");
    } else {
      switch (*desktop) {
        case si::DesktopEnvironment::Gnome:
        case si::DesktopEnvironment::Plasma:
          KIV_INFO("Detected {}", si::name(*desktop));
          if (*desktop == si::DesktopEnvironment::Gnome) {
            state->set_display_server_state(DisplayServerState{DisplayServerState::Mutter{}});
          }
          break;
        case si::DesktopEnvironment::I3:
          KIV_WARN("Detected non wayland compositor {}", si::name(*desktop));
          break;
        case si::DesktopEnvironment::Sway: {
          auto socket = kiv_os_shim::env::Env::real().get("SWAYSOCK");
          if (!socket) break;
          KIV_INFO({{"sway_socket", *socket}}, "Detected sway");
          auto [tx, rx] = base::mpsc::unbounded<sway::SwayCommand>();
          auto sway_state = std::make_shared<sway::SwayState>(std::move(tx));
          state->set_display_server_state(DisplayServerState{DisplayServerState::Sway{sway_state}});
          base::spawn(sway::handle_sway(std::move(*socket), proxy, std::move(sway_state), std::move(rx)), "sway");
          break;
        }
      }
    }
  }

  auto theme = icons::init();
  if (auto chosen = co_await std::move(theme); !chosen) {
    KIV_ERROR({{"err", base::error_chain(chosen.error())}}, "Unable to initialize icons");
  }

  auto connected = co_await ibus::launch_ibus_connection(state->proxy(), state);
  if (!connected) KIV_ERROR({{"err", base::error_chain(connected.error())}}, "Unable to initialize ibus");
}

}  // namespace kiv_desktop::platform::linux

namespace kiv_desktop::platform::linux::gtk {

std::string Error::message() const {
  return kind_ == Kind::InitFailed ? "Failed to initialize GTK" : "Failed to acquire default main context";
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct(kind_ == Kind::InitFailed ? "InitFailed" : "MainContext")
      .field("function", std::string_view("gtk::init"))
      .field("location", fmt::format("{}:{}", location_.file_name(), location_.line()))
      .finish();
}

std::expected<void, Error> init() {
  if (webview_shell::is_main_thread()) return {};
  if (webview_shell::is_initialised()) {
    std::fputs("Attempted to initialize GTK from two different threads.\n", stderr);
    std::abort();
  }
  auto started = webview_shell::init(PROGRAM_NAME);
  if (started) return {};
  switch (started.error().kind()) {
    case webview_shell::Error::Kind::NotMainThread:
      std::fputs("Attempted to initialize GTK from two different threads.\n", stderr);
      std::abort();
    case webview_shell::Error::Kind::MainContext:
      return std::unexpected(Error(Error::Kind::MainContext));
    default:
      return std::unexpected(Error(Error::Kind::InitFailed));
  }
}

}  // namespace kiv_desktop::platform::linux::gtk
