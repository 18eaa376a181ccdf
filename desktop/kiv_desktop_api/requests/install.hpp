#pragma once
// The dashboard's install request: install, remove or query one of the program's system
// integrations (the shells' start-up files, SSH, the desktop and autostart entries, the GNOME
// Shell extension), answered as a `kiv.InstallResponse`.

#include <memory>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "kiv_desktop_api/requests/mod.hpp"
#include "kiv_integrations/lib.hpp"
#include "kiv_os_shim/context.hpp"

namespace dbus::gnome_shell {
class ShellExtensions;
}  // namespace dbus::gnome_shell

namespace kiv_desktop_api::requests::install {

// The state keys the request writes.
inline constexpr std::string_view MANAGE_DESKTOP_ENTRY_KEY = "appimage.manageDesktopEntry";
inline constexpr std::string_view GNOME_EXTENSION_PERMISSION_KEY = "desktop.gnomeExtensionInstallationPermissionGranted";

// The outcome of an install or uninstall as the response's `result`: RESULT_OK, or
// RESULT_ERROR with the error's display text (or the fixed text).
RequestResult integration_result(const kiv_integrations::Result& outcome);
RequestResult integration_result(std::string error_text);
// INSTALLATION_STATUS_INSTALLED when the integration's check succeeds, else NOT_INSTALLED.
base::awaitable<RequestResult> integration_status(const kiv_integrations::Integration& integration);

// The GNOME Shell extension branch: the UUID by the shell's version, the packaged version file
// and archive for it, then the action on the extension integration. Install grants the
// permission to install the extension at start-up, uninstall withdraws it.
base::awaitable<RequestResult> install_gnome_extension(::kiv::InstallAction action, kiv_os_shim::ContextArc context,
                                                       std::shared_ptr<const dbus::gnome_shell::ShellExtensions> extensions);

// The request on the context's OS shim. A component or action number the schema does not
// declare answers `error` and touches nothing.
base::awaitable<RequestResult> install(::kiv::InstallRequest request, kiv_os_shim::ContextArc context);

// An integration error as the dotfile entries show it: the verbose title, a line feed and, with
// advice, a line feed, the advice and two line feeds; terminal escape sequences removed.
std::string verbose_text(const kiv_integrations::Error& error);
// `text` without its terminal escape sequences: CSI ("ESC [" up to a final byte), OSC, DCS, SOS,
// PM and APC strings (up to BEL or "ESC \"), and two-byte ESC sequences.
std::string strip_ansi_escapes(std::string_view text);

}  // namespace kiv_desktop_api::requests::install
