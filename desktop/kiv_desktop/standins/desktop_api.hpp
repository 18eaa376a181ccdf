#pragma once
// STAND-IN for the page bootstrap script of the desktop API (kiv_desktop_api::init_script),
// which is not built yet: it defines `window.kiv.constants` with `supportApiProto` only. The
// real script replaces this file; the name and the signature stay.

#include <string>

namespace kiv_desktop_api::init_script {
// The bootstrap script run at the start of every page load: defines `window.kiv.constants`.
std::string javascript_init(bool support_api_proto);
}  // namespace kiv_desktop_api::init_script
