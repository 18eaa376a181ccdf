#pragma once
// The telemetry client: the process-wide set of send tasks, and the installation of the emitter.
//
// STAND-IN for the rest of the telemetry client (the installed emitter that completes and sends
// events, and the named senders), which is not built yet. The usage-event calls of the program
// (the pages' events, the tray's menu) keep their arguments, and the emitter installed at
// start-up only records what it is given. Nothing is sent: each event is only recorded in
// memory, so tests can see what would have gone out. The real senders replace the recording;
// the names and signatures stay.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/awaitable.hpp"
#include "base/join_set.hpp"
#include "base/sync.hpp"
#include "kiv_telemetry_core/lib.hpp"

namespace kiv_telemetry {

// The process-wide set of spawned send tasks, behind an asynchronous mutex whose waiters are
// served in arrival order. Nothing waits for these tasks; the process does not wait for them
// when it ends. Created on first use.
struct JoinSetCell {
  base::AsyncMutex mutex;
  base::JoinSet set;
};
JoinSetCell& JOIN_SET();

// Locks JOIN_SET, spawns the task into it on the runtime and releases the lock.
base::awaitable<void> spawn_into_join_set(base::awaitable<void> task, std::string name = "telemetry");

// Installs the program's telemetry emitter (start-up, once; a second call ends the process with
// "The global telemetry emitter can only be initialized once").
void init_global_telemetry_emitter();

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

// The events the emitter installed by init_global_telemetry_emitter was given, oldest first.
std::vector<kiv_telemetry_core::Event> emitted();

}  // namespace testing

}  // namespace kiv_telemetry
