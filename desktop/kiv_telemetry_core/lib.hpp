#pragma once
// One usage event of the program, and the process-wide sink that events are handed to.
//
//   kiv_telemetry_core::init_global_telemetry_emitter(MyEmitter{...});   // once, at start-up
//   co_await kiv_telemetry_core::send_event(
//       Event::new_(EventType::DashboardPageViewed{"/settings"}));
//
// Before an emitter is installed, `send_event` drops the event without a trace. Once installed,
// the emitter is read without a lock (one acquire load on the send path).

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/type_id.hpp"
#include "orvn_fennick_telemetry_client/types.hpp"

// Every kind in its fixed order: K(Name, FIELDS).
#define KIV_TELEMETRY_EVENT_KINDS(K) \
  K(UserLoggedIn, KIV_TELEMETRY_USER_LOGGED_IN) \
  K(RefreshCredentials, KIV_TELEMETRY_REFRESH_CREDENTIALS) \
  K(CompletionInserted, KIV_TELEMETRY_COMPLETION_INSERTED) \
  K(InlineShellCompletionActioned, KIV_TELEMETRY_INLINE_SHELL_COMPLETION_ACTIONED) \
  K(TranslationActioned, KIV_TELEMETRY_TRANSLATION_ACTIONED) \
  K(CliSubcommandExecuted, KIV_TELEMETRY_CLI_SUBCOMMAND_EXECUTED) \
  K(DoctorCheckFailed, KIV_TELEMETRY_DOCTOR_CHECK_FAILED) \
  K(DashboardPageViewed, KIV_TELEMETRY_DASHBOARD_PAGE_VIEWED) \
  K(MenuBarActioned, KIV_TELEMETRY_MENU_BAR_ACTIONED) \
  K(KivUserMigrated, KIV_TELEMETRY_KIV_USER_MIGRATED) \
  K(ChatStart, KIV_TELEMETRY_CHAT_START) \
  K(ChatEnd, KIV_TELEMETRY_CHAT_END) \
  K(ChatAddedMessage, KIV_TELEMETRY_CHAT_ADDED_MESSAGE) \
  K(MigrateClientId, KIV_TELEMETRY_MIGRATE_CLIENT_ID) \
  K(ToolUseSuggested, KIV_TELEMETRY_TOOL_USE_SUGGESTED) \
  K(McpServerInit, KIV_TELEMETRY_MCP_SERVER_INIT) \
  K(DidSelectProfile, KIV_TELEMETRY_DID_SELECT_PROFILE) \
  K(ProfileState, KIV_TELEMETRY_PROFILE_STATE)

namespace kiv_telemetry_core {

// What the user did with a suggestion.
enum class SuggestionState { Accept, Discard, Empty, Reject };
// "ACCEPT", "DISCARD", "EMPTY", "REJECT".
std::string_view as_str(SuggestionState s);
// True for Accept only.
inline bool is_accepted(SuggestionState s) { return s == SuggestionState::Accept; }
// The member's name.
std::string_view name(SuggestionState s);
void fmt_debug(base::DebugFormatter& f, SuggestionState s);

// The outcome of the reported operation; displays as the member's name.
enum class TelemetryResult { Succeeded, Failed, Cancelled };
std::string_view to_string(TelemetryResult r);
void fmt_debug(base::DebugFormatter& f, TelemetryResult r);

// Why a profile was selected; displays as the member's name.
enum class TaviProfileSwitchIntent { User, Auth, Update, Reload };
std::string_view to_string(TaviProfileSwitchIntent i);
void fmt_debug(base::DebugFormatter& f, TaviProfileSwitchIntent i);

// A non-negative span in whole seconds and nanoseconds below one second.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  static Duration from_nanos(std::chrono::nanoseconds d);
  bool operator==(const Duration&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// The kind of an event and its data. The kinds' order is fixed: the metric conversion follows it.
class EventType {
 public:
  using OptString = std::optional<std::string>;

  // One field table per kind, in the kind's field order: F(type, name).
#define KIV_TELEMETRY_USER_LOGGED_IN(F)
#define KIV_TELEMETRY_REFRESH_CREDENTIALS(F) \
    F(std::string, request_id) \
    F(TelemetryResult, result) \
    F(OptString, reason) \
    F(std::string, oauth_flow)
#define KIV_TELEMETRY_COMPLETION_INSERTED(F) \
    F(std::string, command) \
    F(OptString, terminal) \
    F(OptString, shell)
#define KIV_TELEMETRY_INLINE_SHELL_COMPLETION_ACTIONED(F) \
    F(std::string, session_id) \
    F(std::string, request_id) \
    F(SuggestionState, suggestion_state) \
    F(std::optional<std::int64_t>, edit_buffer_len) \
    F(std::int32_t, suggested_chars_len) \
    F(std::int32_t, number_of_recommendations) \
    F(Duration, latency) \
    F(OptString, terminal) \
    F(OptString, terminal_version) \
    F(OptString, shell) \
    F(OptString, shell_version)
#define KIV_TELEMETRY_TRANSLATION_ACTIONED(F) \
    F(Duration, latency) \
    F(SuggestionState, suggestion_state) \
    F(OptString, terminal) \
    F(OptString, terminal_version) \
    F(OptString, shell) \
    F(OptString, shell_version)
#define KIV_TELEMETRY_CLI_SUBCOMMAND_EXECUTED(F) \
    F(std::string, subcommand) \
    F(OptString, terminal) \
    F(OptString, terminal_version) \
    F(OptString, shell) \
    F(OptString, shell_version)
#define KIV_TELEMETRY_DOCTOR_CHECK_FAILED(F) \
    F(std::string, doctor_check) \
    F(OptString, terminal) \
    F(OptString, terminal_version) \
    F(OptString, shell) \
    F(OptString, shell_version)
#define KIV_TELEMETRY_DASHBOARD_PAGE_VIEWED(F) \
    F(std::string, route)
#define KIV_TELEMETRY_MENU_BAR_ACTIONED(F) \
    F(OptString, menu_bar_item)
#define KIV_TELEMETRY_KIV_USER_MIGRATED(F)
#define KIV_TELEMETRY_CHAT_START(F) \
    F(std::string, conversation_id)
#define KIV_TELEMETRY_CHAT_END(F) \
    F(std::string, conversation_id)
#define KIV_TELEMETRY_CHAT_ADDED_MESSAGE(F) \
    F(std::string, conversation_id) \
    F(std::string, message_id) \
    F(std::optional<std::uint64_t>, context_file_length)
#define KIV_TELEMETRY_MIGRATE_CLIENT_ID(F) \
    F(std::string, old_client_id)
#define KIV_TELEMETRY_TOOL_USE_SUGGESTED(F) \
    F(std::string, conversation_id) \
    F(OptString, utterance_id) \
    F(OptString, user_input_id) \
    F(OptString, tool_use_id) \
    F(OptString, tool_name) \
    F(bool, is_accepted) \
    F(std::optional<bool>, is_success) \
    F(std::optional<bool>, is_valid) \
    F(bool, is_custom_tool) \
    F(std::optional<std::uint64_t>, input_token_size) \
    F(std::optional<std::uint64_t>, output_token_size) \
    F(std::optional<std::uint64_t>, custom_tool_call_latency)
#define KIV_TELEMETRY_MCP_SERVER_INIT(F) \
    F(std::string, conversation_id) \
    F(OptString, init_failure_reason) \
    F(std::uint64_t, number_of_tools)
#define KIV_TELEMETRY_DID_SELECT_PROFILE(F) \
    F(TaviProfileSwitchIntent, source) \
    F(std::string, orvanetavi_profile_region) \
    F(TelemetryResult, result) \
    F(OptString, sso_region) \
    F(std::optional<std::int64_t>, profile_count)
#define KIV_TELEMETRY_PROFILE_STATE(F) \
    F(TaviProfileSwitchIntent, source) \
    F(std::string, orvanetavi_profile_region) \
    F(TelemetryResult, result) \
    F(OptString, sso_region)
#define KIV_TELEMETRY_KIND_FIELD(type, name) type name{};
#define KIV_TELEMETRY_KIND(Name, FIELDS)                    \
  struct Name {                                            \
    FIELDS(KIV_TELEMETRY_KIND_FIELD)                       \
    bool operator==(const Name&) const = default;          \
    void fmt_debug(base::DebugFormatter& f) const;         \
  };
  KIV_TELEMETRY_KIND(UserLoggedIn, KIV_TELEMETRY_USER_LOGGED_IN)
  KIV_TELEMETRY_KIND(RefreshCredentials, KIV_TELEMETRY_REFRESH_CREDENTIALS)
  KIV_TELEMETRY_KIND(CompletionInserted, KIV_TELEMETRY_COMPLETION_INSERTED)
  KIV_TELEMETRY_KIND(InlineShellCompletionActioned, KIV_TELEMETRY_INLINE_SHELL_COMPLETION_ACTIONED)
  KIV_TELEMETRY_KIND(TranslationActioned, KIV_TELEMETRY_TRANSLATION_ACTIONED)
  KIV_TELEMETRY_KIND(CliSubcommandExecuted, KIV_TELEMETRY_CLI_SUBCOMMAND_EXECUTED)
  KIV_TELEMETRY_KIND(DoctorCheckFailed, KIV_TELEMETRY_DOCTOR_CHECK_FAILED)
  KIV_TELEMETRY_KIND(DashboardPageViewed, KIV_TELEMETRY_DASHBOARD_PAGE_VIEWED)
  KIV_TELEMETRY_KIND(MenuBarActioned, KIV_TELEMETRY_MENU_BAR_ACTIONED)
  KIV_TELEMETRY_KIND(KivUserMigrated, KIV_TELEMETRY_KIV_USER_MIGRATED)
  KIV_TELEMETRY_KIND(ChatStart, KIV_TELEMETRY_CHAT_START)
  KIV_TELEMETRY_KIND(ChatEnd, KIV_TELEMETRY_CHAT_END)
  KIV_TELEMETRY_KIND(ChatAddedMessage, KIV_TELEMETRY_CHAT_ADDED_MESSAGE)
  KIV_TELEMETRY_KIND(MigrateClientId, KIV_TELEMETRY_MIGRATE_CLIENT_ID)
  KIV_TELEMETRY_KIND(ToolUseSuggested, KIV_TELEMETRY_TOOL_USE_SUGGESTED)
  KIV_TELEMETRY_KIND(McpServerInit, KIV_TELEMETRY_MCP_SERVER_INIT)
  KIV_TELEMETRY_KIND(DidSelectProfile, KIV_TELEMETRY_DID_SELECT_PROFILE)
  KIV_TELEMETRY_KIND(ProfileState, KIV_TELEMETRY_PROFILE_STATE)
#undef KIV_TELEMETRY_KIND
#undef KIV_TELEMETRY_KIND_FIELD

  using Kind = std::variant<UserLoggedIn, RefreshCredentials, CompletionInserted, InlineShellCompletionActioned,
                            TranslationActioned, CliSubcommandExecuted, DoctorCheckFailed, DashboardPageViewed,
                            MenuBarActioned, KivUserMigrated, ChatStart, ChatEnd, ChatAddedMessage, MigrateClientId,
                            ToolUseSuggested, McpServerInit, DidSelectProfile, ProfileState>;
  static constexpr std::size_t KIND_COUNT = std::variant_size_v<Kind>;

  template <class K>
    requires std::constructible_from<Kind, K&&> && (!std::same_as<std::remove_cvref_t<K>, EventType>)
  EventType(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: a kind is an event type

  // The kind's place in the fixed order, 0 to 17.
  std::size_t index() const { return kind_.index(); }
  // The kind's name ("RefreshCredentials").
  std::string_view kind_name() const;
  const Kind& kind() const { return kind_; }
  Kind& kind() { return kind_; }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&kind_);
  }

  bool operator==(const EventType&) const = default;
  // The kind's name and its fields: RefreshCredentials { request_id: "r", result: Failed, ... }.
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
};

// One usage event. It owns its strings and is moved, never shared.
struct Event {
  std::optional<std::chrono::system_clock::time_point> created_time;
  std::optional<std::string> credential_start_url;
  EventType ty;

  // Created now, without a start URL.
  static Event new_(EventType ty);

  // The one data point the metrics service receives for this event (never empty): the metric
  // record of its kind filled from it (metric.cpp).
  std::optional<orvn_fennick_telemetry_client::types::MetricDatum> into_metric_datum() &&;

  bool operator==(const Event&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// Whether the process runs inside the browser-based cloud shell (worked out once per process).
bool in_tarnshell();

// A reference to an emitter with its type erased; the concrete type is recovered by `downcast`.
class AnyRef {
 public:
  template <class T>
  static AnyRef of(const T& value) {
    return AnyRef(&value, base::TypeId::of<T>());
  }
  template <class T>
  const T* downcast() const {
    return type_ == base::TypeId::of<T>() ? static_cast<const T*>(ptr_) : nullptr;
  }
  base::TypeId type() const { return type_; }

 private:
  AnyRef(const void* ptr, base::TypeId type) : ptr_(ptr), type_(type) {}
  const void* ptr_;
  base::TypeId type_;
};

// A telemetry sink. Shared by every thread: implementations must allow concurrent sends.
class TelemetryEmitter {
 public:
  virtual ~TelemetryEmitter() = default;
  virtual base::awaitable<void> send(Event event) const = 0;
  virtual AnyRef as_any() const = 0;
};

// Stores the emitter, on the heap, as the process's one sink. A second call ends the process
// with "The global telemetry emitter can only be initialized once" (the first stays installed
// until then).
void init_global_telemetry_emitter(std::unique_ptr<TelemetryEmitter> emitter);
template <class E>
  requires std::derived_from<E, TelemetryEmitter> && std::move_constructible<E>
void init_global_telemetry_emitter(E emitter) {
  init_global_telemetry_emitter(std::unique_ptr<TelemetryEmitter>(std::make_unique<E>(std::move(emitter))));
}

// The installed emitter (the cell EMITTER), or null before installation.
const TelemetryEmitter* EMITTER();

// Awaits the installed emitter's `send`; without one, drops the event silently.
base::awaitable<void> send_event(Event event);

}  // namespace kiv_telemetry_core
