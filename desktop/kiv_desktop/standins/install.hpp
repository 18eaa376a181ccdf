#pragma once
// STAND-IN for the rest of the start-up install tasks (copying the AppImage's executables,
// kiv_desktop's install), which is not built yet.
// - The AppImage's command-line executables are not copied (the task succeeds at once).
// - `set_previous_version` stores the version text in the state key
//   "desktop.versionAtPreviousLaunch", as the real one does.
// Its issue replaces this file; the names and signatures stay.

#include <expected>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_os_shim/context.hpp"

namespace kiv_desktop::install {

// The state key of the version that ran last.
inline constexpr std::string_view PREVIOUS_VERSION_KEY = "desktop.versionAtPreviousLaunch";

// Installs the command-line executables carried in the AppImage. Here: nothing.
base::awaitable<std::expected<void, base::Error>> install_appimage_binaries(kiv_os_shim::ContextArc ctx);

// Stores the version's text in PREVIOUS_VERSION_KEY.
std::expected<void, base::Error> set_previous_version(std::string_view version);

}  // namespace kiv_desktop::install
