#pragma once
// The telemetry client: the process-wide set of send tasks, and the installation of the emitter.
//
// STAND-IN for the rest of the telemetry client (the installed emitter that completes and sends
// events, and the named senders), which is not built yet. The usage-event calls of the program
// (the pages' events, the tray's menu) keep their arguments, and the emitter installed at
// start-up only records what it is given. Nothing is sent: each event is only recorded in
// memory, so tests can see what would have gone out. The real senders replace the recording;
// the names and signatures stay.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "base/join_set.hpp"
#include "base/sync.hpp"
#include "base/uuid.hpp"
#include "kiv_telemetry/event.hpp"
#include "kiv_telemetry_core/lib.hpp"
#include "kiv_util/system_info.hpp"
#include "orvn_fennick_telemetry_client/client.hpp"
#include "orvn_sayloom_client/types/telemetry.hpp"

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

// The completion service as telemetry uses it: one SendTelemetryEvent with the record, the user
// context and the opt-out preference, giving success or the request's error.
using CompletionService = std::function<base::awaitable<std::expected<void, base::BoxError>>(
    orvn_sayloom_client::types::TelemetryEvent, orvn_sayloom_client::types::UserContext,
    orvn_sayloom_client::types::OptOutPreference)>;

// OPTOUT when telemetry is turned off, else OPTIN; read when called.
orvn_sayloom_client::types::OptOutPreference opt_out_preference();

// The text the metric post sends as the OS version: the detected version's display form, or
// empty when none was detected.
std::string os_version_text(const std::optional<kiv_util::system_info::OSVersion>& version);

// The telemetry client: the client id, the metrics client and the completion service, each
// shared by every task it spawns. Its senders never fail toward the caller and never wait for
// the network: each request is a task of its own in JOIN_SET, and a failure is logged there.
class Client {
 public:
  // Without a metrics client nothing is posted; without a completion service no record is sent.
  Client(base::Uuid client_id, std::optional<orvn_fennick_telemetry_client::client::Client> metrics,
         std::optional<CompletionService> completion)
      : client_id_(client_id), metrics_(std::move(metrics)), completion_(std::move(completion)) {}

  const base::Uuid& client_id() const { return client_id_; }

  // CLI, LINUX, "Sayloom", the client id and this program's version; a new record per call.
  std::optional<orvn_sayloom_client::types::UserContext> user_context() const;

  // Unless telemetry is turned off, spawns one PostMetrics with the event's datum and this
  // product's and machine's identity ("Failed to post metric" with `err` and `metric_name`).
  base::awaitable<void> send_telemetry_fennick_metric(event::AppTelemetryEvent event) const;

  // For CompletionInserted, TranslationActioned, InlineShellCompletionActioned and
  // ChatAddedMessage, the matching sender below; nothing for other kinds.
  base::awaitable<void> send_sy_telemetry_event(const event::AppTelemetryEvent& event) const;

  // Each spawns one completion-service record, also when telemetry is turned off (then marked
  // OPTOUT); a failed send is logged ("Failed to send telemetry event", `err`).
  base::awaitable<void> send_sy_telemetry_completion_inserted(std::string command, std::optional<std::string> terminal,
                                                              std::optional<std::string> shell) const;
  base::awaitable<void> send_sy_telemetry_translation_action(kiv_telemetry_core::Duration latency,
                                                             kiv_telemetry_core::SuggestionState suggestion_state,
                                                             std::optional<std::string> terminal,
                                                             std::optional<std::string> terminal_version,
                                                             std::optional<std::string> shell,
                                                             std::optional<std::string> shell_version) const;
  base::awaitable<void> send_sy_telemetry_user_trigger_decision_event(std::string session_id, std::string request_id,
                                                                      kiv_telemetry_core::Duration latency, bool accepted,
                                                                      std::int32_t suggested_chars_len,
                                                                      std::int32_t number_of_recommendations) const;
  base::awaitable<void> send_sy_telemetry_chat_add_message_event(std::string conversation_id,
                                                                 std::string message_id) const;

 private:
  // Spawns one SendTelemetryEvent of `record`, unless there is no completion service or no user
  // context.
  base::awaitable<void> spawn_record(orvn_sayloom_client::types::TelemetryEvent record) const;

  base::Uuid client_id_;
  std::optional<orvn_fennick_telemetry_client::client::Client> metrics_;
  std::optional<CompletionService> completion_;
};

// Installs the program's telemetry emitter (start-up, once; a second call ends the process with
// "The global telemetry emitter can only be initialized once").
void init_global_telemetry_emitter();

// A completion was inserted into the terminal.
base::awaitable<void> send_completion_inserted(std::string root_command, std::optional<std::string> terminal,
                                               std::optional<std::string> shell);

// A dashboard page was shown, by its route.
base::awaitable<void> send_dashboard_page_viewed(std::string route);

// The user chose a profile (or tried to): why, the profile's region ("not-set" without one),
// the outcome, the identity portal's region and the number of profiles offered, when known.
base::awaitable<void> send_did_select_profile(kiv_telemetry_core::TaviProfileSwitchIntent source,
                                              std::string orvanetavi_profile_region,
                                              kiv_telemetry_core::TelemetryResult result,
                                              std::optional<std::string> sso_region,
                                              std::optional<std::int64_t> profile_count);

// The user logged in (the emitter adds the log-in context).
base::awaitable<void> send_user_logged_in();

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
