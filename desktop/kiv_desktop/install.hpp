#pragma once
// The install step of every start: the AppImage's command-line executables, the GNOME Shell
// extension and the desktop and autostart entries as background tasks, then the record of the
// running version and the refresh of an installed SSH integration.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "base/semver.hpp"
#include "dbus/gnome_shell.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_settings/error.hpp"
#include "kiv_settings/fwd.hpp"
#include "kiv_settings/state.hpp"

namespace kiv_desktop::install {

constexpr std::string_view log_target = "kiv_desktop::install";

// The version of this program, fixed at build time.
std::string_view program_version();
// The same, parsed.
base::semver::Version current_version();

// The state key of the version that ran last.
inline constexpr std::string_view PREVIOUS_VERSION_KEY = "desktop.versionAtPreviousLaunch";
// Stores the version's text ("1.19.7") in PREVIOUS_VERSION_KEY.
std::expected<void, kiv_settings::Error> set_previous_version(base::semver::Version version);

// Starts the install tasks of run_linux_install, records the running version and refreshes an
// installed SSH integration. Never fails: every failure is logged. `ignore_immediate_update`
// has no effect on this platform.
base::awaitable<void> run_install(kiv_os_shim::ContextArc ctx, bool ignore_immediate_update);
// Starts the detached tasks (each logging its own failure) and returns at once: the AppImage's
// executables (with "APPIMAGE" set), the GNOME Shell extension, then the desktop entry followed
// by the autostart entry.
base::awaitable<void> run_linux_install(kiv_os_shim::ContextArc ctx,
                                        std::shared_ptr<const kiv_settings::settings::Settings> settings,
                                        std::shared_ptr<const kiv_settings::state::State> state);

// The command-line executables the AppImage carries in its "bin" directory, in the order they
// are handled.
inline constexpr std::string_view APPIMAGE_BINARIES[] = {"tavi", "taviterm", "tavichat"};
// How long an installed executable may take to print its version.
inline constexpr std::chrono::seconds VERSION_PROBE_LIMIT{10};

// Keeps the executables of ~/.local/bin at the program's version: a missing one is copied from
// the AppImage mount (the working directory), one whose "--version" output differs from the
// version is replaced, one that cannot be run (or takes longer than the limit) is logged and
// left alone. Stops at the first failed copy.
base::awaitable<std::expected<void, base::Error>> install_appimage_binaries(kiv_os_shim::ContextArc ctx);
base::awaitable<std::expected<void, base::Error>> install_appimage_binaries_for(kiv_os_shim::ContextArc ctx,
                                                                               std::string app_version,
                                                                               std::chrono::milliseconds probe_limit);
// Copies "bin/<name>" of the working directory to `target` with its permission bits, through a
// temporary file in the target's directory renamed over the target (a running executable is
// replaced, not rewritten). Fails with "Unable to copy <name>" and the cause.
base::awaitable<std::expected<void, base::Error>> copy_binary_from_appimage_mount(kiv_os_shim::ContextArc ctx,
                                                                                 std::string name,
                                                                                 std::filesystem::path target);
// A "--version" output reduced to the version: from the first ASCII digit on, trimmed.
std::string parse_version(std::string_view output);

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
