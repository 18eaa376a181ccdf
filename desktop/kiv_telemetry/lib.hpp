#pragma once
// STAND-IN for the telemetry client (kiv_telemetry with kiv_telemetry_core), which is not built
// yet. It keeps the rule start-up relies on (the process-wide emitter is installed exactly once)
// and the usage-event calls of the program (the pages' events, the tray's menu) with their
// arguments. Nothing is sent: each event is
// only recorded in memory, so tests can see what would have gone out. The real component
// replaces this file; the names and signatures stay.

#include <cstdint>
#include <optional>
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

// A completion was inserted into the terminal.
base::awaitable<void> send_completion_inserted(std::string root_command, std::optional<std::string> terminal,
                                               std::optional<std::string> shell);

// A dashboard page was shown, by its route.
base::awaitable<void> send_dashboard_page_viewed(std::string route);

// An item of the tray's menu was chosen, by its id.
base::awaitable<void> send_menu_bar_actioned(std::string item_id);

// The ids of the menu events recorded so far, oldest first; with `clear` they are forgotten.
std::vector<std::string> recorded_menu_bar_actions(bool clear = false);

namespace testing {

// One recorded event: its name and its fields in the order the call takes them (an absent
// optional field is left out).
struct Event {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;
  bool operator==(const Event&) const = default;
};

// The events recorded so far in this process, oldest first.
std::vector<Event> recorded();
// Forgets them.
void clear();

}  // namespace testing

}  // namespace kiv_telemetry
