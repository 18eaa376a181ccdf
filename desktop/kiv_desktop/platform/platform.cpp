#include "kiv_desktop/platform/platform.hpp"

#include "base/log.hpp"
#include "base/overload.hpp"
#include "webview_shell/window.hpp"

namespace kiv_desktop::platform {

namespace {
constexpr std::string_view log_target = "kiv_desktop::platform";
}  // namespace

std::expected<void, PlatformError> PlatformState::handle(
    const PlatformBoundEvent& event, const webview_shell::EventLoopWindowTarget&,
    const std::unordered_map<webview::WindowId, std::shared_ptr<webview::window::WindowState>>&,
    const std::shared_ptr<webview::notification::WebviewNotificationsState>&) {
  std::visit(base::Overload{
                 [](const platform_bound_event::Initialize&) {},
                 [](const platform_bound_event::InitializePostRun&) { KIV_TRACE("Ignoring initialize post run event"); },
                 [](const platform_bound_event::AppWindowFocusChanged&) {
                   KIV_TRACE("Ignoring app window focus changed event");
                 },
                 [](const platform_bound_event::EditBufferChanged&) { KIV_TRACE("Ignoring edit buffer changed event"); },
             },
             event);
  return {};
}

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
