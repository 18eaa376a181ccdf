#pragma once
// The focused-window hook and the two terminal allowlists.
//
// Where the program cannot watch the windows itself (GNOME on Wayland), the GNOME Shell
// extension reports the focused window over the local socket; `from_hook` records the terminal
// and its frame, or hides the popup when the focus is elsewhere.
//
//   WM_CLASS_ALLOWLIST().find("Gnome-terminal");   // X11 WM class -> Terminal
//   GSE_ALLOWLIST().find("org.gnome.Console");     // Wayland app id or WM class -> Terminal

#include <expected>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/error.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_util/terminal.hpp"

namespace local {
class FocusedWindowDataHook;
}

namespace kiv_desktop::platform {
class PlatformState;
}

namespace kiv_desktop::platform::linux {
class PlatformStateImpl;
}

namespace kiv_desktop::platform::linux::integrations {

using Allowlist = std::unordered_map<std::string, kiv_util::terminal::Terminal>;

// Built once, on first use, from the Linux terminal list; never changed.
const Allowlist& WM_CLASS_ALLOWLIST();
const Allowlist& GSE_ALLOWLIST();

// Source "wm_class" or "gse" picks the allowlist. Fails with "received invalid focus window
// data source" for any other source, or with the event loop's error when hiding fails.
std::expected<void, base::Error> from_hook(const ::local::FocusedWindowDataHook& hook, const event::Proxy& proxy,
                                           PlatformStateImpl& state);
// The same on the platform's shared handle (the local server's entry).
std::expected<void, base::Error> from_hook(const ::local::FocusedWindowDataHook& hook,
                                           const std::shared_ptr<PlatformState>& state, const event::Proxy& proxy);

}  // namespace kiv_desktop::platform::linux::integrations
