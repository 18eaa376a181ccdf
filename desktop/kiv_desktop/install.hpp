#pragma once
// The install step of every start: the AppImage's command-line executables, the GNOME Shell
// extension and the desktop and autostart entries as background tasks, then the record of the
// running version and the refresh of an installed SSH integration.

#include <expected>
#include <memory>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "dbus/gnome_shell.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_settings/fwd.hpp"

namespace kiv_desktop::install {

constexpr std::string_view log_target = "kiv_desktop::install";

// The version of this program, fixed at build time.
std::string_view program_version();

// Starts the long-running install tasks (detached, each logging its own failure) and returns
// after the short steps. Never fails: every failure is logged. `ignore_immediate_update` has no
// effect on this platform.
base::awaitable<void> run_install(kiv_os_shim::ContextArc ctx, bool ignore_immediate_update);
base::awaitable<void> run_linux_install(kiv_os_shim::ContextArc ctx);

// Brings the GNOME Shell extension into the state it should have: under Wayland and with the
// user's permission ("desktop.gnomeExtensionInstallationPermissionGranted"), installs the
// packaged one when it is missing or at another version and enables it when it is not; logs
// what it found. Fails with the error of the step that failed.
base::awaitable<std::expected<void, base::Error>> install_gnome_shell_extension(
    kiv_os_shim::ContextArc ctx, dbus::gnome_shell::ShellExtensions extensions, kiv_settings::state::State state);

// The launcher in ~/.local/share/applications from the AppImage's own entry and icon, when the
// state key "appimage.manageDesktopEntry" is true; fails outside an AppImage then.
base::awaitable<std::expected<void, base::Error>> install_desktop_entry(kiv_os_shim::ContextArc ctx,
                                                                        std::shared_ptr<const kiv_settings::state::State> state);
// The autostart link, when should_install_autostart_entry wants it.
base::awaitable<std::expected<void, base::Error>> install_autostart_entry(
    kiv_os_shim::ContextArc ctx, std::shared_ptr<const kiv_settings::settings::Settings> settings,
    std::shared_ptr<const kiv_settings::state::State> state);

}  // namespace kiv_desktop::install
