#include "kiv_desktop/platform/linux/ibus.hpp"

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "dbus/ibus.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_os_shim/context.hpp"

namespace kiv_desktop::platform::linux::ibus {

namespace {

constexpr std::string_view log_target = "kiv_desktop::platform::linux::ibus";

using event::WindowEvent;
using webview_shell::LogicalPosition;
using webview_shell::LogicalSize;
using webview_shell::PhysicalPosition;
using webview_shell::PhysicalSize;

std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

bool send_caret(const event::Proxy& proxy, event::Position position, event::Size size) {
  WindowEvent::UpdateWindowGeometry update;
  update.position = event::WindowPosition::RelativeToCaret{position, size, event::CaretOrigin::TopLeft};
  return proxy.send(event::Event::window(webview::window_id::AUTOCOMPLETE_ID, std::move(update))).has_value();
}

}  // namespace

std::int32_t nearest_i32(float v) {
  if (std::isnan(v)) return 0;
  float r = std::round(v);  // halves away from zero
  if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

bool handle_message(const dbus::Message& message, std::set<std::string>& focused, const event::Proxy& proxy,
                    PlatformStateImpl& state) {
  if (!message.path() || !message.interface() || !message.member()) return true;
  if (*message.interface() != INPUT_CONTEXT) return true;
  const auto& path = *message.path();
  const auto& member = *message.member();
  if (member == "FocusIn") {
    KIV_DEBUG("FocusIn on {}", path);
    focused.insert(path);
  } else if (member == "FocusOut") {
    KIV_DEBUG("FocusOut on {}", path);
    focused.erase(path);
  } else if (member == "SetCursorLocation") {
    if (!focused.contains(path) || !state.active_terminal()) {
      KIV_DEBUG("SetCursorLocation rejected on {}", path);
      return true;
    }
    auto body = message.read_iiii();
    if (!body) {
      KIV_ERROR({{"err", body.error().message()}}, "Failed deserializing message body");
      return true;
    }
    auto [x, y, w, h] = *body;
    if (x == 0 && y == 0 && w == 0 && h == 0) {
      KIV_DEBUG("null SetCursorLocation on {}", path);
      return true;
    }
    KIV_DEBUG("SetCursorLocation{{x: {}, y: {}}} on {}", x, y, path);
    auto terminal = state.active_terminal();
    if (terminal && terminal->kind() == kiv_util::terminal::Terminal::Kind::Konsole) {
      return send_caret(proxy, LogicalPosition{double(x), double(y)}, LogicalSize{double(w), double(h)});
    }
    auto clamp = [](std::int32_t v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v); };
    return send_caret(proxy, PhysicalPosition{x, y}, PhysicalSize{clamp(w), clamp(h)});
  } else if (member == "SetCursorLocationRelative") {
    if (!focused.contains(path)) {
      KIV_DEBUG("SetCursorLocationRelative rejected on {}", path);
      return true;
    }
    auto body = message.read_iiii();
    if (!body) {
      KIV_ERROR({{"err", body.error().message()}}, "Failed deserializing message body");
      return true;
    }
    auto [x, y, w, h] = *body;
    KIV_DEBUG("SetCursorLocationRelative{{x: {}, y: {}, h: {}}} on {}", x, y, h, path);
    auto data = state.active_window_data();
    if (!data) return true;
    const float s = data->scale;
    std::int32_t rx = wrapping_add(nearest_i32(static_cast<float>(x) / s), data->outer_x);
    std::int32_t ry =
        wrapping_sub(wrapping_add(nearest_i32(static_cast<float>(y) / s), data->outer_y), nearest_i32(static_cast<float>(h) / s));
    KIV_DEBUG("resolved cursor to {{x: {}, y: {}}}", rx, ry);
    return send_caret(proxy, LogicalPosition{double(rx), double(ry)}, LogicalSize{double(w), double(h)});
  }
  return true;
}

base::awaitable<void> caret_monitor(dbus::MessageStream stream, event::Proxy proxy,
                                    std::shared_ptr<PlatformStateImpl> state) {
  std::set<std::string> focused;
  for (;;) {
    auto next = stream.next();
    auto item = co_await std::move(next);
    if (!item) {
      KIV_DEBUG("Received end from ibus");
      break;
    }
    if (!*item) {
      KIV_ERROR({{"err", item->error().message()}}, "Failed receiving message from stream");
      break;
    }
    if (!handle_message(**item, focused, proxy, *state)) break;
  }
  state->ibus_connected.store(false);
}

base::awaitable<std::expected<void, base::Error>> launch_ibus_connection(event::Proxy proxy,
                                                                         std::shared_ptr<PlatformStateImpl> state) {
  bool expected = false;
  if (!state->ibus_connected.compare_exchange_strong(expected, true)) co_return std::expected<void, base::Error>{};
  auto ctx = kiv_os_shim::Context::create();
  auto connecting = dbus::ibus::connect_to_ibus_daemon(*ctx);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    state->ibus_connected.store(false);
    co_return std::unexpected(base::Error::from(connected.error()));
  }
  auto conn = std::move(*connected);
  KIV_DEBUG("Connected to ibus: {}", base::debug_string(*conn));
  // The stream takes every message from before the match rule is in place: an input-context
  // call that reached the connection unfiltered would be answered by the D-Bus client itself,
  // to the application that made it.
  auto stream = conn->into_message_stream();
  auto rule = fmt::format("interface='{}'", INPUT_CONTEXT);
  auto adding = conn->add_match(std::move(rule));
  auto added = co_await std::move(adding);
  if (!added) {
    state->ibus_connected.store(false);
    co_return std::unexpected(base::Error::from(added.error()));
  }
  KIV_DEBUG("Added eavesdrop to ibus proxy");
  base::spawn(caret_monitor(std::move(stream), std::move(proxy), std::move(state)), "ibus-monitor");
  co_return std::expected<void, base::Error>{};
}

}  // namespace kiv_desktop::platform::linux::ibus
