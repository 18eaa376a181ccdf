#include "kiv_desktop/platform/platform.hpp"

#include "webview_shell/window.hpp"

namespace kiv_desktop::platform {

std::optional<utils::Rect> PlatformState::get_active_window() const {
  std::lock_guard lock(mutex_);
  return active_window_;
}

void PlatformState::set_active_window(std::optional<utils::Rect> rect) {
  std::lock_guard lock(mutex_);
  active_window_ = std::move(rect);
}

std::expected<void, PlatformError> PlatformState::position_window(webview_shell::Window& window,
                                                                  const webview::WindowId&,
                                                                  const utils::Position& position) const {
  auto logical = utils::to_logical(position, window.scale_factor());
  auto whole = utils::to_physical(logical, 1);
  window.set_outer_position(webview_shell::LogicalPosition{double(whole.x), double(whole.y)});
  return {};
}

void PlatformState::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("PlatformState").field("active_window", get_active_window()).finish();
}

}  // namespace kiv_desktop::platform
