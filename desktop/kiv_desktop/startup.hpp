#pragma once
// The start-up of the desktop process, from process entry to the call that hands the main
// thread to the GUI event loop.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kiv_desktop/cli.hpp"
#include "kiv_os_shim/env.hpp"

namespace kiv_desktop {

// The status of a fatal start-up error (printed with its cause first).
inline constexpr uint8_t FAILURE_STATUS = 1;

// The process entry: builds the asynchronous runtime and runs the start-up task on this
// thread, which later becomes the GTK thread. Returns the process's exit status.
int main(int argc, char** argv);

// The start-up task. Returns the exit status of an early exit, or the event loop's exit code.
uint8_t start(const cli::Cli& cli);

// The value "GDK_BACKEND" must get before GTK starts, none when the environment stays as it is:
// "x11" when "TAVI_BACKEND" is unset (or not valid Unicode), nothing for "default", else its
// value.
std::optional<std::string> gdk_backend(const std::expected<std::string, kiv_os_shim::env::VarError>& tavi_backend);

// Prints "<message>: <cause>" to standard error.
void print_fatal(std::string_view message, std::string_view cause);

}  // namespace kiv_desktop
