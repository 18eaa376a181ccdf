#pragma once
// STAND-IN for the telemetry client (kiv_telemetry_core and kiv_telemetry), which is not built
// yet. It keeps only the rule start-up relies on: the process-wide emitter is installed exactly
// once; the tray's menu events are recorded in memory (tests read them back), nothing is sent.
// Replaced by the real component when it lands.

#include <string>
#include <vector>

#include "base/awaitable.hpp"

namespace kiv_telemetry_core {

// Installs the process-wide telemetry emitter. A second call ends the process with "The global
// telemetry emitter can only be initialized once".
void init_global_telemetry_emitter();

// Whether the emitter has been installed.
bool global_telemetry_emitter_initialized();

}  // namespace kiv_telemetry_core

namespace kiv_telemetry {

// Records the usage event of a chosen tray menu item. Here: appended to an in-memory list.
base::awaitable<void> send_menu_bar_actioned(std::string item_id);

// The menu item ids recorded so far, oldest first; `clear` empties the list (tests).
std::vector<std::string> recorded_menu_bar_actions(bool clear = false);

}  // namespace kiv_telemetry
