#pragma once
// STAND-IN for the GNOME Shell extension manager, which is not built yet. The start-up task
// that installs the packaged extension decides nothing and installs nothing. Replaced by the
// real subsystem when it lands.

#include <expected>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_os_shim/context.hpp"

namespace kiv_desktop::install {

// Installs or updates the GNOME Shell extension when its own conditions say so. Here: nothing,
// success.
base::awaitable<std::expected<void, base::Error>> install_gnome_shell_extension(kiv_os_shim::ContextArc ctx);

}  // namespace kiv_desktop::install
