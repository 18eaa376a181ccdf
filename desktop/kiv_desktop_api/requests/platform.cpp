#include "kiv_desktop_api/requests/platform.hpp"

#include "kiv_util/system_info/linux.hpp"

namespace kiv_desktop_api::requests::platform {

RequestResult get_platform_info(kiv_os_shim::ContextRef context) {
  using kiv_os_shim::platform::Os;
  namespace linux = kiv_util::system_info::linux;
  ::kiv::ServerOriginatedMessage reply;
  auto* response = reply.mutable_get_platform_info_response();
  switch (context->platform().os()) {
    case Os::Mac: response->set_os(::kiv::OS_MACOS); return reply;
    case Os::Linux: break;
    case Os::Windows: return RequestResultImpl::error("Unsupported operating system");
  }
  auto desktop = linux::get_desktop_environment(context);
  if (!desktop) return std::unexpected(Error::from_std(desktop.error()));
  auto display = linux::get_display_server(context);
  if (!display) return std::unexpected(Error::from_std(display.error()));

  response->set_os(::kiv::OS_LINUX);
  if (*desktop == linux::DesktopEnvironment::Gnome) response->set_desktop_environment(::kiv::DESKTOP_ENVIRONMENT_GNOME);
  response->set_display_server_protocol(*display == linux::DisplayServer::Wayland ? ::kiv::DISPLAY_SERVER_PROTOCOL_WAYLAND
                                                                                   : ::kiv::DISPLAY_SERVER_PROTOCOL_X11);
  if (context->env().in_appimage()) response->set_app_bundle_type(::kiv::APP_BUNDLE_TYPE_APPIMAGE);
  return reply;
}

}  // namespace kiv_desktop_api::requests::platform
