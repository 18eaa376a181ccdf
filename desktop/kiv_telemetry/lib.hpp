#pragma once
// The telemetry client: the process-wide client and its senders, the emitter installed at
// start-up, the entry point every event of the process goes through, and the named senders.
//
//   kiv_telemetry::init_global_telemetry_emitter();              // start-up, once
//   co_await kiv_telemetry::send_dashboard_page_viewed("/settings");
//   co_await kiv_telemetry::dispatch_or_send_event(co_await AppTelemetryEvent::new_(ty));
//   co_await kiv_telemetry::send_within(kiv_telemetry::send_user_logged_in());  // then reply
//
// Nothing here fails toward its caller, and nothing waits for the network: the direct send of an
// event (the first build of the client, which may ask credential sources, the migration and the
// requests) is a task of its own in JOIN_SET, whose failures are logged there.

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
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "kiv_nxr_common/http_client.hpp"
#include "kiv_telemetry/event.hpp"
#include "kiv_telemetry/pelvane.hpp"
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

// How long a caller that answers someone after a send waits for it: the time the identity cache
// gives one credentials load.
inline constexpr std::chrono::seconds SEND_WAIT_LIMIT{5};

// Runs `send` (one of the senders below) as a task of JOIN_SET and waits for it for at most
// `limit`; a send still running then goes on in the background, with one debug log. For the
// replies that go out once their event is on its way: the wait is the event's login-context
// lookup and its hand-off, never the network.
base::awaitable<void> send_within(base::awaitable<void> send, base::Duration limit = SEND_WAIT_LIMIT);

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

  // The process-wide client's making: the client id of this installation; the metrics client
  // over the process's shared HTTPS client, signed with the stage's identity-pool credentials
  // (none, with one error log, when the process has no HTTPS client or the metrics client cannot
  // be made); the completion service, when its client can be made. It also deletes the state row
  // of credentials an earlier build kept. Never fails.
  static base::awaitable<Client> new_(TelemetryStage stage = TelemetryStage::prod());

  const base::Uuid& client_id() const { return client_id_; }
  bool has_metrics_client() const { return metrics_.has_value(); }
  bool has_completion_service() const { return completion_.has_value(); }

  // One event: the client-id migration, the completion-service record of its kind, the metric
  // post.
  base::awaitable<void> send_event(event::AppTelemetryEvent event) const;

  // Once per state database ("telemetry.sentMigrateClientIdEvent" set on the first call, also
  // when nothing follows): the client id an earlier release kept in the settings, posted as a
  // MigrateClientId metric. A flag that cannot be read or written is logged and tried again by
  // the next call.
  base::awaitable<void> send_migrate() const;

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

// The metrics client of the telemetry client over `http`, signed with the stage's identity-pool
// credentials; none, with one error log, when `http` has no shared HTTPS client under it or the
// client cannot be made.
std::optional<orvn_fennick_telemetry_client::client::Client> metrics_client_over(const TelemetryStage& stage,
                                                                                 kiv_nxr_common::http_client::Client http);

inline constexpr std::string_view MIGRATE_FLAG_KEY = "telemetry.sentMigrateClientIdEvent";

// The process-wide client: built by the first caller with Client::new_, while concurrent first
// callers wait for it; never replaced.
base::AsyncOnceCell<Client>& CLIENT();
base::awaitable<std::reference_wrapper<const Client>> global_client();

// Sends one completed event with the process-wide client, in a task of JOIN_SET: the first
// build of the client, the migration step and the spawning of the requests all run there, so the
// caller waits only for the hand-off.
base::awaitable<void> send_event(event::AppTelemetryEvent event);

// The emitter this program installs: each event gets its login context and goes to
// dispatch_or_send_event. Stateless.
class DispatchingTelemetryEmitter final : public kiv_telemetry_core::TelemetryEmitter {
 public:
  base::awaitable<void> send(kiv_telemetry_core::Event event) const override;
  kiv_telemetry_core::AnyRef as_any() const override { return kiv_telemetry_core::AnyRef::of(*this); }
};

// Installs a DispatchingTelemetryEmitter (start-up, once; a second call ends the process with
// "The global telemetry emitter can only be initialized once").
void init_global_telemetry_emitter();

// The entry point of every event: logs "Dispatching telemetry event" and "Dispatch failed,
// falling back to send_event" (debug, each with the event), then sends it directly.
base::awaitable<void> dispatch_or_send_event(event::AppTelemetryEvent event);

// The named senders: each builds its event with the login context and hands it to
// dispatch_or_send_event, whether or not an emitter is installed.

// A completion was inserted into the terminal.
base::awaitable<void> send_completion_inserted(std::string command, std::optional<std::string> terminal,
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

// The user logged in.
base::awaitable<void> send_user_logged_in();

// An item of the tray's menu was chosen, by its id (none leaves the item out).
base::awaitable<void> send_menu_bar_actioned(std::optional<std::string> menu_bar_item);

namespace testing {

// How many times Client::new_ has run in this process.
std::size_t client_builds();

}  // namespace testing

}  // namespace kiv_telemetry
