#include "kiv_desktop/install.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/standins/gnome_extension.hpp"
#include "kiv_desktop/standins/install.hpp"
#include "kiv_desktop/standins/integrations.hpp"
#include "kiv_util/error.hpp"
#include "kiv_util/system_info/linux.hpp"

namespace kiv_desktop::install {

std::string_view program_version() { return KIV_DESKTOP_VERSION; }

namespace {

base::awaitable<void> appimage_task(kiv_os_shim::ContextArc ctx) {
  auto done = co_await install_appimage_binaries(std::move(ctx));
  if (!done) KIV_ERROR({{"err", done.error()}}, "Unable to install binaries under the local bin directory");
}

base::awaitable<void> gnome_shell_extension_task(kiv_os_shim::ContextArc ctx) {
  auto done = co_await install_gnome_shell_extension(std::move(ctx));
  if (!done) KIV_ERROR({{"err", done.error()}}, "Unable to install the GNOME Shell extension");
}

// The autostart entry is attempted after the desktop entry, whatever became of it.
base::awaitable<void> desktop_entries_task(kiv_os_shim::ContextArc ctx) {
  auto desktop = co_await install_desktop_entry(ctx);
  if (!desktop) KIV_ERROR({{"err", desktop.error()}}, "Unable to install desktop entry");
  auto autostart = co_await install_autostart_entry(ctx);
  if (!autostart) KIV_ERROR({{"err", autostart.error()}}, "Unable to install autostart entry");
}

}  // namespace

base::awaitable<void> run_install(kiv_os_shim::ContextArc ctx, bool /*ignore_immediate_update*/) {
  co_await run_linux_install(std::move(ctx));
}

base::awaitable<void> run_linux_install(kiv_os_shim::ContextArc ctx) {
  if (ctx->env().in_appimage()) base::spawn(appimage_task(ctx), "install-appimage-binaries");

  if (auto server = kiv_util::system_info::linux::get_display_server(*ctx); !server) {
    if (server.error().kind() == kiv_util::Error::Kind::UnknownDisplayServer) {
      KIV_ERROR("Unknown value set for XDG_SESSION_TYPE: {}. This must be set to x11 or wayland.",
                server.error().text());
    }
  }

  base::spawn(gnome_shell_extension_task(ctx), "install-gnome-shell-extension");
  base::spawn(desktop_entries_task(ctx), "install-desktop-entries");

  if (auto recorded = set_previous_version(program_version()); !recorded) {
    KIV_ERROR({{"err", recorded.error()}}, "Failed to set previous version");
  }

  if (auto ssh = kiv_integrations::ssh::SshIntegration::create()) {
    if (auto refreshed = co_await ssh->reinstall(); !refreshed) {
      KIV_ERROR({{"err", refreshed.error()}}, "Failed updating ssh integration");
    }
  }
}

}  // namespace kiv_desktop::install
