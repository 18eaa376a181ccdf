#include "kiv_desktop/platform/platform.hpp"

#include "kiv_desktop/platform/linux/icons.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"

namespace kiv_desktop::platform {

PlatformState::PlatformState(event::Proxy proxy)
    : inner_(std::make_shared<linux::PlatformStateImpl>(std::move(proxy))) {}

std::expected<void, PlatformError> PlatformState::handle(
    const PlatformBoundEvent& event, const webview_shell::EventLoopWindowTarget&,
    const std::unordered_map<webview::WindowId, std::shared_ptr<webview::window::WindowState>>&,
    const std::shared_ptr<webview::notification::WebviewNotificationsState>&) {
  // The extra reference keeps the state alive for the call, whoever drops theirs meanwhile.
  auto keep = inner_;
  keep->handle(event);
  return {};
}

std::optional<utils::Rect> PlatformState::get_active_window() const { return inner_->get_active_window(); }

std::expected<void, PlatformError> PlatformState::position_window(webview_shell::Window& window,
                                                                  const webview::WindowId&,
                                                                  const utils::Position& position) const {
  inner_->position_window(window, position);
  return {};
}

const event::Proxy& PlatformState::proxy() const { return inner_->proxy(); }

base::awaitable<std::optional<protocol::Asset>> PlatformState::icon_lookup(protocol::AssetSpecifier specifier) {
  auto looking = linux::icons::icon_lookup(std::move(specifier));
  co_return co_await std::move(looking);
}

nlohmann::ordered_json PlatformState::to_json() const { return inner_->to_json(); }

void PlatformState::fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("PlatformState").field(*inner_).finish(); }

}  // namespace kiv_desktop::platform
