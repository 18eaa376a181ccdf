#pragma once
// What the page learns of the platform: the operating system and, on Linux, the desktop
// environment, the display server and whether the program runs from an AppImage.

#include "kiv_desktop_api/requests/mod.hpp"
#include "kiv_os_shim/context.hpp"

namespace kiv_desktop_api::requests::platform {

// From the context's OS shim and environment: macOS answers `os` alone; Linux adds the desktop
// (GNOME only), the display server and the AppImage form; another system answers `error`
// "Unsupported operating system". An unrecognised desktop or display server fails with the
// detection's text.
RequestResult get_platform_info(kiv_os_shim::ContextRef context);

}  // namespace kiv_desktop_api::requests::platform
