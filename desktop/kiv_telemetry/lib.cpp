/*
 * Sends telemetry events to two services: metrics go to one, and records of user interactions go
 * to the completion service. The free send functions complete an event and queue a task in the
 * process-wide join set. That task gets the shared client, sends the migration event if it is
 * still due, and queues a further task for each service that takes the event. Callers therefore
 * wait for the queueing and not for the network, and a failed post is logged rather than returned.
 * Either service can be absent, in which case its part is skipped.
 */
#include "kiv_telemetry/lib.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "kiv_api_client/clients/client.hpp"
#include "kiv_nxr_common/app_name.hpp"
#include "kiv_nxr_common/http_client.hpp"
#include "kiv_telemetry/endpoint.hpp"
#include "kiv_telemetry/user_context.hpp"
#include "kiv_telemetry/util.hpp"
#include "kiv_util/constants.hpp"

namespace kiv_telemetry {

namespace {
constexpr std::string_view log_target = "kiv_telemetry";

// The build target's operating system and processor, as the metric post names them.
constexpr std::string_view TARGET_OS = "linux";
#if defined(__x86_64__)
constexpr std::string_view TARGET_ARCH = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view TARGET_ARCH = "aarch64";
#else
#error "unsupported target architecture"
#endif

namespace sy = orvn_sayloom_client::types;
namespace fennick = orvn_fennick_telemetry_client;

// Seconds times 1,000 plus whole milliseconds of the nanoseconds, kept to the low 32 bits.
std::int32_t whole_millis_i32(kiv_telemetry_core::Duration d) {
  // 2 s and 345,678,901 ns give 2345. From 2,147,483,648 ms on, a little under 25 days, the value
  // no longer fits the signed range and comes out negative.
  const std::uint64_t millis = d.secs * 1000 + d.nanos / 1'000'000;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(millis));
}

// Keeps the fraction that whole_millis_i32 drops: 1 s and 500,000 ns give 1000.5.
double millis_f64(kiv_telemetry_core::Duration d) {
  return (static_cast<double>(d.secs) + static_cast<double>(d.nanos) / 1e9) * 1000.0;
}

// Takes everything by value because it runs as a task of its own in the join set and may outlast
// the Client that queued it.
base::awaitable<void> post_metric(fennick::client::Client metrics, base::Uuid client_id, fennick::types::MetricDatum datum) {
  std::string os_version = os_version_text(kiv_util::system_info::os_version());
  // Copied now, since the datum is moved into the request and the name is still needed if the post
  // fails.
  std::string metric_name = datum.metric_name;
  const fennick::types::NxrProduct product(fennick::types::NxrProduct::Kind::SayloomTerminal);
  KIV_DEBUG({{"product", base::debug_string(product)}, {"metric_datum", base::debug_string(datum)}}, "Posting metrics");
  auto sending = metrics.post_metrics()
                     .nxr_product(product)
                     .nxr_product_version(std::string(kiv_util::constants::APP_VERSION))
                     .client_id(client_id.to_string())
                     .os(std::string(TARGET_OS))
                     .os_architecture(std::string(TARGET_ARCH))
                     .os_version(std::move(os_version))
                     .metric_data(std::move(datum))
                     .send();
  auto sent = co_await std::move(sending);
  if (!sent) {
    KIV_ERROR({{"err", base::DisplayErrorContext(sent.error())}, {"metric_name", metric_name}}, "Failed to post metric");
  }
}

// Like post_metric, owns its arguments. `completion` stays in this coroutine's frame until the
// send is over, so the API client captured inside it lives as long as the call that uses it.
base::awaitable<void> send_record(CompletionService completion, sy::TelemetryEvent record, sy::UserContext context,
                                  sy::OptOutPreference preference) {
  auto sending = completion(std::move(record), std::move(context), preference);
  auto sent = co_await std::move(sending);
  if (!sent) KIV_ERROR({{"err", sent.error().to_string()}}, "Failed to send telemetry event");
}

}  // namespace

// Asked anew on each call rather than kept in the client, so a record carries the preference as it
// stands when the record is queued.
sy::OptOutPreference opt_out_preference() {
  return sy::OptOutPreference(util::telemetry_is_disabled() ? sy::OptOutPreference::Kind::Optout
                                                            : sy::OptOutPreference::Kind::Optin);
}

// An unknown version becomes empty text, so the metric post sets its version field either way.
std::string os_version_text(const std::optional<kiv_util::system_info::OSVersion>& version) {
  return version ? version->to_string() : std::string();
}

std::optional<sy::UserContext> Client::user_context() const { return user_context::user_context(client_id_); }

// Opting out stops a metric here, before anything is built. Records are treated differently:
// spawn_record still sends them, with the preference attached.
base::awaitable<void> Client::send_telemetry_fennick_metric(event::AppTelemetryEvent event) const {
  if (util::telemetry_is_disabled()) co_return;
  auto datum = std::move(event).into_event().into_metric_datum();
  // An event kind may have no metric form, and `metrics_` is empty when the metrics client could
  // not be made; both end quietly here.
  if (!datum || !metrics_) co_return;
  // The task gets its own copy of the metrics client and the id, so it does not depend on this
  // object after the call returns.
  auto spawning = spawn_into_join_set(post_metric(*metrics_, client_id_, std::move(*datum)), "telemetry post");
  co_await std::move(spawning);
}

// Picks the record for the kind of event. The four kinds below have one; any other kind falls
// through and sends nothing to the completion service. Fields are copied out of the event, which
// has to stay whole because send_event passes it on to the metric afterwards.
base::awaitable<void> Client::send_sy_telemetry_event(const event::AppTelemetryEvent& event) const {
  using kiv_telemetry_core::EventType;
  const auto& kind = event.ty().kind();
  if (const auto* e = std::get_if<EventType::CompletionInserted>(&kind)) {
    auto sending = send_sy_telemetry_completion_inserted(e->command, e->terminal, e->shell);
    co_await std::move(sending);
  } else if (const auto* e = std::get_if<EventType::TranslationActioned>(&kind)) {
    auto sending = send_sy_telemetry_translation_action(e->latency, e->suggestion_state, e->terminal, e->terminal_version,
                                                        e->shell, e->shell_version);
    co_await std::move(sending);
  } else if (const auto* e = std::get_if<EventType::InlineShellCompletionActioned>(&kind)) {
    // The suggestion state is reduced to a yes or no here, so every state that is_accepted turns
    // down is reported as a rejection.
    auto sending = send_sy_telemetry_user_trigger_decision_event(
        e->session_id, e->request_id, e->latency, kiv_telemetry_core::is_accepted(e->suggestion_state),
        e->suggested_chars_len, e->number_of_recommendations);
    co_await std::move(sending);
  } else if (const auto* e = std::get_if<EventType::ChatAddedMessage>(&kind)) {
    auto sending = send_sy_telemetry_chat_add_message_event(e->conversation_id, e->message_id);
    co_await std::move(sending);
  }
}

// The common last step of all records. Without a completion service or a user context the record
// is dropped without a log line.
base::awaitable<void> Client::spawn_record(sy::TelemetryEvent record) const {
  if (!completion_) co_return;
  auto context = user_context();
  if (!context) co_return;
  auto spawning =
      spawn_into_join_set(send_record(*completion_, std::move(record), std::move(*context), opt_out_preference()),
                          "telemetry record");
  co_await std::move(spawning);
}

// A missing terminal or shell is passed on as an empty optional through the `set_` calls, so the
// record goes out without that field.
base::awaitable<void> Client::send_sy_telemetry_completion_inserted(std::string command, std::optional<std::string> terminal,
                                                                    std::optional<std::string> shell) const {
  auto record = *std::move(sy::TerminalUserInteractionEvent::builder()
                               .terminal_user_interaction_event_type(sy::TerminalUserInteractionEventType(
                                   sy::TerminalUserInteractionEventType::Kind::SayloomTerminalCompletionInserted))
                               .set_terminal(std::move(terminal))
                               .set_shell(std::move(shell))
                               .cli_tool_command(std::move(command)))
                    .build();
  auto spawning = spawn_record(sy::TelemetryEvent(std::move(record)));
  co_await std::move(spawning);
}

// Differs from the record above in its latency and its acceptance flag. The latency is cut to
// whole milliseconds in 32 bits, so 1 s and 999,999 ns is reported as 1000.
base::awaitable<void> Client::send_sy_telemetry_translation_action(
    kiv_telemetry_core::Duration latency, kiv_telemetry_core::SuggestionState suggestion_state,
    std::optional<std::string> terminal, std::optional<std::string> terminal_version, std::optional<std::string> shell,
    std::optional<std::string> shell_version) const {
  auto record = *std::move(sy::TerminalUserInteractionEvent::builder()
                               .terminal_user_interaction_event_type(sy::TerminalUserInteractionEventType(
                                   sy::TerminalUserInteractionEventType::Kind::SayloomTerminalTranslationAction))
                               .set_terminal(std::move(terminal))
                               .set_terminal_version(std::move(terminal_version))
                               .set_shell(std::move(shell))
                               .set_shell_version(std::move(shell_version))
                               .time_to_suggestion(whole_millis_i32(latency))
                               .is_completion_accepted(kiv_telemetry_core::is_accepted(suggestion_state)))
                    .build();
  auto spawning = spawn_record(sy::TelemetryEvent(std::move(record)));
  co_await std::move(spawning);
}

base::awaitable<void> Client::send_sy_telemetry_user_trigger_decision_event(std::string session_id, std::string request_id,
                                                                            kiv_telemetry_core::Duration latency,
                                                                            bool accepted, std::int32_t suggested_chars_len,
                                                                            std::int32_t number_of_recommendations) const {
  // spawn_record would drop the record anyway; leaving early also avoids building it and logging a
  // build error for something that cannot be sent.
  if (!completion_) co_return;
  // Accepted characters count only for an accepted suggestion: with a length of 12, acceptance
  // reports 12 and rejection 0. The latency keeps its fraction here, and the timestamp is the time
  // of building, not the event's creation time.
  auto built = std::move(
                   sy::UserTriggerDecisionEvent::builder()
                       .session_id(std::move(session_id))
                       .request_id(std::move(request_id))
                       .programming_language(*std::move(sy::ProgrammingLanguage::builder().language_name("shell")).build())
                       .completion_type(sy::CompletionType(sy::CompletionType::Kind::Line))
                       .suggestion_state(sy::SuggestionState(accepted ? sy::SuggestionState::Kind::Accept
                                                                      : sy::SuggestionState::Kind::Reject))
                       .recommendation_latency_milliseconds(millis_f64(latency))
                       .timestamp(sy::DateTime::from_system_time(std::chrono::system_clock::now()))
                       .generated_line(1)
                       .number_of_recommendations(number_of_recommendations)
                       .accepted_character_count(accepted ? suggested_chars_len : 0))
                   .build();
  // A record that cannot be built costs only itself: the caller sees a normal return, and
  // send_event goes on to the metric.
  if (!built) {
    KIV_ERROR({{"err", built.error().to_string()}}, "Failed to build user trigger decision event");
    co_return;
  }
  auto spawning = spawn_record(sy::TelemetryEvent(std::move(*built)));
  co_await std::move(spawning);
}

base::awaitable<void> Client::send_sy_telemetry_chat_add_message_event(std::string conversation_id,
                                                                       std::string message_id) const {
  // As for the trigger decision, nothing is built when there is no service to send it to.
  if (!completion_) co_return;
  auto built =
      std::move(sy::ChatAddMessageEvent::builder().conversation_id(std::move(conversation_id)).message_id(std::move(message_id)))
          .build();
  if (!built) {
    KIV_ERROR({{"err", built.error().to_string()}}, "Failed to send telemetry event");
    co_return;
  }
  auto spawning = spawn_record(sy::TelemetryEvent(std::move(*built)));
  co_await std::move(spawning);
}

// The cell pairs the task set with an awaitable mutex. Take that lock before touching `set`, as
// spawn_into_join_set does.
JoinSetCell& JOIN_SET() {
  // Never destroyed: its tasks may still run while the process exits.
  static auto* cell = new JoinSetCell;
  return *cell;
}

// Returns once the task is in the set, not when it has finished. Tasks in the set call this
// themselves, since an event's task queues its posts here, so the set can grow while earlier tasks
// run. Code that kept the lock while waiting for such a task would deadlock.
base::awaitable<void> spawn_into_join_set(base::awaitable<void> task, std::string name) {
  auto& cell = JOIN_SET();
  // The guard lives to the end of the coroutine, so the lock covers the spawn and is released on
  // return.
  auto guard = co_await cell.mutex.lock();
  cell.set.spawn(std::move(task), std::move(name));
}

namespace {

// Signals the end of `send` to send_within. The result of the signal is ignored because the
// receiver may be gone once the limit has passed.
base::awaitable<void> send_then_tell(base::awaitable<void> send, base::oneshot::Sender<std::monostate> done) {
  co_await std::move(send);
  (void)done.send(std::monostate{});
}

}  // namespace

// Limits the wait, not the send. The send runs in the join set, so a timeout abandons only the
// receiver: with a limit of 1 s and a send that takes 3 s, this returns after 1 s and the send
// carries on for the other 2. Awaiting `send` directly under the timeout would tie its life to the
// wait.
base::awaitable<void> send_within(base::awaitable<void> send, base::Duration limit) {
  auto [done, finished] = base::oneshot::channel<std::monostate>();
  auto spawning = spawn_into_join_set(send_then_tell(std::move(send), std::move(done)), "telemetry send");
  co_await std::move(spawning);
  auto waiting = finished.recv();
  auto waited = co_await base::timeout(limit, std::move(waiting));
  // An empty result means that the limit passed first. It is logged at debug level only, as the
  // send may still succeed.
  if (!waited) {
    KIV_DEBUG({{"limit", base::debug_duration(limit)}}, "Telemetry send still running, going on without waiting for it");
  }
}

namespace {

std::atomic<std::size_t>& client_build_count() {
  static std::atomic<std::size_t> n{0};
  return n;
}

}  // namespace

// Gives no client, after logging why, when there is no HTTP client or the configuration is
// refused. Client::new_ accepts that and builds a client that posts no metrics.
std::optional<fennick::client::Client> metrics_client_over(const TelemetryStage& stage,
                                                           kiv_nxr_common::http_client::Client http) {
  using nxr_credential_types::provider::credentials::SharedCredentialsProvider;
  // Has to come before the builder, which moves `http` away.
  if (!http.inner()) {
    KIV_ERROR({{"err", kiv_nxr_common::http_client::kUnavailableMessage}},
              "Failed to create the telemetry metrics client; no metric is posted");
    return std::nullopt;
  }
  auto builder = fennick::config::Builder()
                     .http_client(nxr_trelk_runtime_api::client::http::SharedHttpClient(std::move(http)))
                     .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::latest())
                     .endpoint_resolver(std::make_shared<const endpoint::StaticEndpoint>(stage.endpoint))
                     .app_name(kiv_nxr_common::app_name())
                     .region(stage.region)
                     .credentials_provider(SharedCredentialsProvider(pelvane::PelvaneProvider(stage)));
  // Only std::logic_error and the types derived from it, such as std::invalid_argument, count as a
  // refused configuration; any other exception passes through to the caller.
  try {
    return fennick::client::Client::from_conf(std::move(builder).build());
  } catch (const std::logic_error& e) {
    // A configuration the client refuses is a fault of this build; telemetry goes without.
    KIV_ERROR({{"err", e.what()}}, "Failed to create the telemetry metrics client; no metric is posted");
    return std::nullopt;
  }
}

namespace {

// Wraps the API client in a callable that owns it, so the rest of the code needs only a function
// taking a record, a context and a preference. A client that cannot be made gives none, without a
// log line.
base::awaitable<std::optional<CompletionService>> completion_service() {
  auto made = co_await kiv_api_client::clients::client::Client::new_();
  if (!made) co_return std::nullopt;
  co_return CompletionService([client = std::move(*made)](sy::TelemetryEvent record, sy::UserContext context,
                                                          sy::OptOutPreference preference) {
    return client.send_telemetry_event(std::move(record), std::move(context), std::move(preference));
  });
}

}  // namespace

// Builds a client whatever goes wrong with its parts: a failed removal of the old row is only a
// warning, and each service may be missing independently of the other.
base::awaitable<Client> Client::new_(TelemetryStage stage) {
  // Counted at the start, so a build still waiting for the completion service is already included.
  client_build_count().fetch_add(1);
  const base::Uuid client_id = util::get_client_id();
  // Fetched credentials are kept only in memory; a row an earlier build wrote goes.
  if (auto removed = kiv_settings::state::remove_value(LEGACY_CREDENTIALS_KEY); !removed) {
    KIV_WARN({{"err", removed.error()}}, "Failed to remove stored telemetry credentials");
  }
  auto metrics = metrics_client_over(stage, kiv_nxr_common::http_client::client());
  auto completion = co_await completion_service();
  co_return Client(client_id, std::move(metrics), std::move(completion));
}

// Reports the change from an old client id, at most once for as long as the stored flag lasts.
base::awaitable<void> Client::send_migrate() const {
  // Sets the flag and learns its former value in one step, so of several concurrent callers only
  // one sees false and goes on. The flag is set before the post, so a post that fails is not
  // repeated by a later call.
  auto previous = kiv_settings::state::State().atomic_bool_or(MIGRATE_FLAG_KEY, true);
  // If the flag cannot be updated there is no telling whether the event already went out, so none
  // is sent.
  if (!previous) {
    KIV_ERROR({{"err", previous.error()}},
              "Failed to atomic_bool_or telemetry.sentMigrateClientIdEvent, skipping migrate event");
    co_return;
  }
  if (*previous) co_return;
  // With no old id there is nothing to report, and the flag stays set.
  auto old_id = util::old_client_id();
  if (!old_id) co_return;
  auto completing = event::AppTelemetryEvent::from_event(
      kiv_telemetry_core::Event::new_(kiv_telemetry_core::EventType::MigrateClientId{old_id->to_string()}));
  auto migrate = co_await std::move(completing);
  // Goes straight to the metric: send_event would call back into this function.
  auto posting = send_telemetry_fennick_metric(std::move(migrate));
  co_await std::move(posting);
}

// The order is fixed by ownership: the record step only reads the event, while the metric step
// moves it away and so must come last. The migration event is queued ahead of both.
base::awaitable<void> Client::send_event(event::AppTelemetryEvent event) const {
  auto migrating = send_migrate();
  co_await std::move(migrating);
  auto recording = send_sy_telemetry_event(event);
  co_await std::move(recording);
  auto posting = send_telemetry_fennick_metric(std::move(event));
  co_await std::move(posting);
}

base::AsyncOnceCell<Client>& CLIENT() {
  // Never destroyed: tasks may still use the client while the process exits.
  static auto* cell = new base::AsyncOnceCell<Client>();
  return *cell;
}

// Builds the client on first use and hands out a reference to it. The reference holds for the rest
// of the process because the cell is never destroyed.
base::awaitable<std::reference_wrapper<const Client>> global_client() {
  // The cell wants an initializer that can fail, but Client::new_ returns a plain Client, so the
  // error type is an empty placeholder and the result is dereferenced without a check.
  auto got = co_await CLIENT().get_or_try_init([]() -> base::awaitable<std::expected<Client, std::monostate>> {
    auto building = Client::new_();
    co_return co_await std::move(building);
  });
  co_return *got;
}

namespace {

// Owns the event, as it runs after send_event has returned to its caller.
base::awaitable<void> send_with_global_client(event::AppTelemetryEvent event) {
  auto getting = global_client();
  const Client& client = co_await std::move(getting);
  auto sending = client.send_event(std::move(event));
  co_await std::move(sending);
}

}  // namespace

base::awaitable<void> send_event(event::AppTelemetryEvent event) {
  // The first send builds the client, which may ask the credential sources of the cloud shell:
  // in its own task, so that no caller waits for them.
  auto spawning = spawn_into_join_set(send_with_global_client(std::move(event)), "telemetry event");
  co_await std::move(spawning);
}

// The start URL and time are filled in before the event is queued, so the creation time does not
// include the wait for the client to be built.
base::awaitable<void> DispatchingTelemetryEmitter::send(kiv_telemetry_core::Event event) const {
  auto completing = event::AppTelemetryEvent::from_event(std::move(event));
  auto completed = co_await std::move(completing);
  auto dispatching = dispatch_or_send_event(std::move(completed));
  co_await std::move(dispatching);
}

// Makes events emitted through the core library's global emitter take the same path as those sent
// by the functions below.
void init_global_telemetry_emitter() { kiv_telemetry_core::init_global_telemetry_emitter(DispatchingTelemetryEmitter{}); }

base::awaitable<void> dispatch_or_send_event(event::AppTelemetryEvent event) {
  KIV_DEBUG({{"event", base::dbg(event)}}, "Dispatching telemetry event");
  KIV_DEBUG({{"event", base::dbg(event)}}, "Dispatch failed, falling back to send_event");
  auto sending = send_event(std::move(event));
  co_await std::move(sending);
}

namespace {

// The shared path of the named senders below: completes the kind with a URL and a time, then
// passes the event on.
base::awaitable<void> send_named(kiv_telemetry_core::EventType ty) {
  auto completing = event::AppTelemetryEvent::new_(std::move(ty));
  auto completed = co_await std::move(completing);
  auto dispatching = dispatch_or_send_event(std::move(completed));
  co_await std::move(dispatching);
}

}  // namespace

// A plain function rather than a coroutine, like the other named senders: the arguments are moved
// into the event kind at once, and the awaitable returned is send_named's, which takes that kind
// by value.
base::awaitable<void> send_completion_inserted(std::string command, std::optional<std::string> terminal,
                                               std::optional<std::string> shell) {
  return send_named(kiv_telemetry_core::EventType::CompletionInserted{std::move(command), std::move(terminal), std::move(shell)});
}

base::awaitable<void> send_dashboard_page_viewed(std::string route) {
  return send_named(kiv_telemetry_core::EventType::DashboardPageViewed{std::move(route)});
}

base::awaitable<void> send_did_select_profile(kiv_telemetry_core::TaviProfileSwitchIntent source,
                                              std::string orvanetavi_profile_region,
                                              kiv_telemetry_core::TelemetryResult result,
                                              std::optional<std::string> sso_region,
                                              std::optional<std::int64_t> profile_count) {
  return send_named(kiv_telemetry_core::EventType::DidSelectProfile{source, std::move(orvanetavi_profile_region), result,
                                                                    std::move(sso_region), profile_count});
}

base::awaitable<void> send_user_logged_in() { return send_named(kiv_telemetry_core::EventType::UserLoggedIn{}); }

base::awaitable<void> send_menu_bar_actioned(std::optional<std::string> menu_bar_item) {
  return send_named(kiv_telemetry_core::EventType::MenuBarActioned{std::move(menu_bar_item)});
}

namespace testing {

// Counts direct calls of Client::new_ as well as the build made through global_client.
std::size_t client_builds() { return client_build_count().load(); }

}  // namespace testing

}  // namespace kiv_telemetry
