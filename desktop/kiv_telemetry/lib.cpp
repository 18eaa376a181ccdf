#include "kiv_telemetry/lib.hpp"

#include <mutex>
#include <utility>
#include <variant>

#include "base/log.hpp"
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
  const std::uint64_t millis = d.secs * 1000 + d.nanos / 1'000'000;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(millis));
}

double millis_f64(kiv_telemetry_core::Duration d) {
  return (static_cast<double>(d.secs) + static_cast<double>(d.nanos) / 1e9) * 1000.0;
}

base::awaitable<void> post_metric(fennick::client::Client metrics, base::Uuid client_id, fennick::types::MetricDatum datum) {
  std::string os_version = os_version_text(kiv_util::system_info::os_version());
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

base::awaitable<void> send_record(CompletionService completion, sy::TelemetryEvent record, sy::UserContext context,
                                  sy::OptOutPreference preference) {
  auto sending = completion(std::move(record), std::move(context), preference);
  auto sent = co_await std::move(sending);
  if (!sent) KIV_ERROR({{"err", sent.error().to_string()}}, "Failed to send telemetry event");
}

}  // namespace

sy::OptOutPreference opt_out_preference() {
  return sy::OptOutPreference(util::telemetry_is_disabled() ? sy::OptOutPreference::Kind::Optout
                                                            : sy::OptOutPreference::Kind::Optin);
}

std::string os_version_text(const std::optional<kiv_util::system_info::OSVersion>& version) {
  return version ? version->to_string() : std::string();
}

std::optional<sy::UserContext> Client::user_context() const { return user_context::user_context(client_id_); }

base::awaitable<void> Client::send_telemetry_fennick_metric(event::AppTelemetryEvent event) const {
  if (util::telemetry_is_disabled()) co_return;
  auto datum = std::move(event).into_event().into_metric_datum();
  if (!datum || !metrics_) co_return;
  auto spawning = spawn_into_join_set(post_metric(*metrics_, client_id_, std::move(*datum)), "telemetry post");
  co_await std::move(spawning);
}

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
    auto sending = send_sy_telemetry_user_trigger_decision_event(
        e->session_id, e->request_id, e->latency, kiv_telemetry_core::is_accepted(e->suggestion_state),
        e->suggested_chars_len, e->number_of_recommendations);
    co_await std::move(sending);
  } else if (const auto* e = std::get_if<EventType::ChatAddedMessage>(&kind)) {
    auto sending = send_sy_telemetry_chat_add_message_event(e->conversation_id, e->message_id);
    co_await std::move(sending);
  }
}

base::awaitable<void> Client::spawn_record(sy::TelemetryEvent record) const {
  if (!completion_) co_return;
  auto context = user_context();
  if (!context) co_return;
  auto spawning =
      spawn_into_join_set(send_record(*completion_, std::move(record), std::move(*context), opt_out_preference()),
                          "telemetry record");
  co_await std::move(spawning);
}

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
  if (!completion_) co_return;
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
  if (!built) {
    KIV_ERROR({{"err", built.error().to_string()}}, "Failed to build user trigger decision event");
    co_return;
  }
  auto spawning = spawn_record(sy::TelemetryEvent(std::move(*built)));
  co_await std::move(spawning);
}

base::awaitable<void> Client::send_sy_telemetry_chat_add_message_event(std::string conversation_id,
                                                                       std::string message_id) const {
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

JoinSetCell& JOIN_SET() {
  static JoinSetCell cell;
  return cell;
}

base::awaitable<void> spawn_into_join_set(base::awaitable<void> task, std::string name) {
  auto& cell = JOIN_SET();
  auto guard = co_await cell.mutex.lock();
  cell.set.spawn(std::move(task), std::move(name));
}

namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<testing::Event> events;
  std::vector<kiv_telemetry_core::Event> emitted;
};

Recorder& recorder() {
  static Recorder r;
  return r;
}

void record(testing::Event e) {
  auto& r = recorder();
  std::lock_guard lock(r.mutex);
  r.events.push_back(std::move(e));
}

// The stand-in's emitter: it keeps each event in memory.
class RecordingEmitter final : public kiv_telemetry_core::TelemetryEmitter {
 public:
  base::awaitable<void> send(kiv_telemetry_core::Event event) const override {
    {
      auto& r = recorder();
      std::lock_guard lock(r.mutex);
      r.emitted.push_back(std::move(event));
    }
    co_return;
  }
  kiv_telemetry_core::AnyRef as_any() const override { return kiv_telemetry_core::AnyRef::of(*this); }
};

}  // namespace

void init_global_telemetry_emitter() { kiv_telemetry_core::init_global_telemetry_emitter(RecordingEmitter{}); }

base::awaitable<void> send_completion_inserted(std::string root_command, std::optional<std::string> terminal,
                                               std::optional<std::string> shell) {
  testing::Event e{"completion_inserted", {{"root_command", std::move(root_command)}}};
  if (terminal) e.fields.emplace_back("terminal", std::move(*terminal));
  if (shell) e.fields.emplace_back("shell", std::move(*shell));
  record(std::move(e));
  co_return;
}

base::awaitable<void> send_dashboard_page_viewed(std::string route) {
  record({"dashboard_page_viewed", {{"route", std::move(route)}}});
  co_return;
}

base::awaitable<void> send_did_select_profile(kiv_telemetry_core::TaviProfileSwitchIntent source,
                                              std::string orvanetavi_profile_region,
                                              kiv_telemetry_core::TelemetryResult result,
                                              std::optional<std::string> sso_region,
                                              std::optional<std::int64_t> profile_count) {
  testing::Event e{"did_select_profile",
                   {{"source", std::string(kiv_telemetry_core::to_string(source))},
                    {"orvanetavi_profile_region", std::move(orvanetavi_profile_region)},
                    {"result", std::string(kiv_telemetry_core::to_string(result))}}};
  if (sso_region) e.fields.emplace_back("sso_region", std::move(*sso_region));
  if (profile_count) e.fields.emplace_back("profile_count", std::to_string(*profile_count));
  record(std::move(e));
  co_return;
}

base::awaitable<void> send_user_logged_in() {
  record({"user_logged_in", {}});
  co_return;
}

base::awaitable<void> send_menu_bar_actioned(std::string item_id) {
  record({"menu_bar_actioned", {{"item_id", std::move(item_id)}}});
  co_return;
}

std::vector<std::string> recorded_menu_bar_actions(bool clear) {
  auto& r = recorder();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> ids;
  for (const auto& e : r.events) {
    if (e.name == "menu_bar_actioned") ids.push_back(e.fields.front().second);
  }
  if (clear) std::erase_if(r.events, [](const testing::Event& e) { return e.name == "menu_bar_actioned"; });
  return ids;
}

namespace testing {

std::vector<Event> recorded() {
  auto& r = recorder();
  std::lock_guard lock(r.mutex);
  return r.events;
}

void clear() {
  auto& r = recorder();
  std::lock_guard lock(r.mutex);
  r.events.clear();
  r.emitted.clear();
}

std::vector<kiv_telemetry_core::Event> emitted() {
  auto& r = recorder();
  std::lock_guard lock(r.mutex);
  return r.emitted;
}

}  // namespace testing

}  // namespace kiv_telemetry
