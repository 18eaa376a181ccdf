// The event-to-metric conversion: each kind fills the metric record of its own.

#include <utility>

#include "kiv_telemetry_core/lib.hpp"
#include "kiv_util/system_info.hpp"
#include "nxr_fennick_telemetry_definitions/lib.hpp"

namespace kiv_telemetry_core {

// Forwarding from here keeps the system_info header out of lib.hpp and so out of its users.
bool in_tarnshell() { return kiv_util::system_info::in_tarnshell(); }

namespace {

namespace m = nxr_fennick_telemetry_definitions::inner::metrics;
namespace t = nxr_fennick_telemetry_definitions::inner::types;
using orvn_fennick_telemetry_client::types::MetricDatum;
using Time = std::optional<std::chrono::system_clock::time_point>;
using OptString = std::optional<std::string>;

// The value-typed field of an optional event field.
template <class V, class T>
std::optional<V> opt(std::optional<T> v) {
  // An absent value stays absent instead of turning into an empty string or zero. V cannot be
  // deduced and is named by the caller; T follows from the argument.
  if (!v) return std::nullopt;
  // Two steps: the content is converted to the type V wraps, then wrapped in V. An optional bool
  // holding false therefore gives a present V made from false, not an empty result.
  return V(typename V::Value(std::move(*v)));
}
// Carried bit for bit as a signed 64-bit integer.
std::int64_t as_i64(std::uint64_t v) { return static_cast<std::int64_t>(v); }
// Unsigned counts come through here instead of opt so that the change of sign goes through as_i64.
// Values up to 2^63 - 1 keep their number; 2^64 - 1 would come out as -1.
template <class V>
std::optional<V> opt_u64(std::optional<std::uint64_t> v) {
  if (!v) return std::nullopt;
  return V(as_i64(*v));
}
// Copies the view into a string of its own, the form in which the overloads below pass
// enumerations to the record types.
std::string text(TelemetryResult r) { return std::string(to_string(r)); }
std::string text(TaviProfileSwitchIntent i) { return std::string(to_string(i)); }

// The fields every record with them gets.
template <class R>
R start(Time time, OptString url) {
  // Fields that neither this function nor the calling overload assigns keep the record's defaults.
  // R needs both members set here; a record without a start URL has to be built by hand, as for
  // McpServerInit.
  R r;
  r.create_time = time;
  r.credential_start_url = opt<t::CredentialStartUrl>(std::move(url));
  return r;
}
template <class R>
R start_in_shell(Time time, OptString url) {
  // For records that also have the cloud-shell flag. Using it with a record that lacks the member
  // does not compile, and such kinds call start directly.
  R r = start<R>(time, std::move(url));
  r.sayloomterminal_in_tarnshell = t::SayloomterminalInTarnshell(in_tarnshell());
  return r;
}
// The terminal and shell fields of the records that carry them.
template <class R, class E>
void terminal_and_shell(R& r, E& e) {
  // Moves four strings out of the event, so the caller must not read them afterwards; its other
  // fields are untouched. E must have all four members, which is why CompletionInserted, with no
  // version fields, sets its two by hand.
  r.sayloomterminal_terminal = opt<t::SayloomterminalTerminal>(std::move(e.terminal));
  r.sayloomterminal_terminal_version = opt<t::SayloomterminalTerminalVersion>(std::move(e.terminal_version));
  r.sayloomterminal_shell = opt<t::SayloomterminalShell>(std::move(e.shell));
  r.sayloomterminal_shell_version = opt<t::SayloomterminalShellVersion>(std::move(e.shell_version));
}

// The visitor behind into_metric_datum, with one overload for each alternative of Kind; a new kind
// without an overload fails to compile at the visit. Overloads take the kind as an rvalue and move
// its strings into the record. They may also move `url` out, so one Convert serves a single visit.
struct Convert {
  Time time;
  OptString url;

  MetricDatum operator()(EventType::UserLoggedIn&&) {
    // With no fields to copy, the common ones make up the whole record. The result of
    // start_in_shell is a temporary, so the conversion is called on it directly.
    return start_in_shell<m::SayloomterminalUserLoggedIn>(time, std::move(url)).into_metric_datum();
  }
  MetricDatum operator()(EventType::RefreshCredentials&& e) {
    auto r = start_in_shell<m::SayloomterminalRefreshCredentials>(time, std::move(url));
    r.request_id = t::RequestId(std::move(e.request_id));
    r.oauth_flow = t::OauthFlow(std::move(e.oauth_flow));
    // Enumerations travel as their member names: TelemetryResult::Failed is sent as "Failed".
    r.result = t::Result(text(e.result));
    r.reason = opt<t::Reason>(std::move(e.reason));
    // `r` is a named variable, so std::move is needed to call the conversion on an rvalue.
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::CompletionInserted&& e) {
    auto r = start_in_shell<m::SayloomterminalCompletionInserted>(time, std::move(url));
    r.sayloomterminal_command = t::SayloomterminalCommand(std::move(e.command));
    r.sayloomterminal_terminal = opt<t::SayloomterminalTerminal>(std::move(e.terminal));
    r.sayloomterminal_shell = opt<t::SayloomterminalShell>(std::move(e.shell));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::InlineShellCompletionActioned&& e) {
    auto r = start_in_shell<m::SayloomterminalInlineShellActioned>(time, std::move(url));
    terminal_and_shell(r, e);
    // The length is already an optional signed number, so plain opt is enough and no change of
    // sign takes place.
    r.sayloomterminal_typed_count = opt<t::SayloomterminalTypedCount>(e.edit_buffer_len);
    r.sayloomterminal_suggested_count = t::SayloomterminalSuggestedCount(e.suggested_chars_len);
    // One state feeds two fields: Reject gives "REJECT" here and false below, while Accept gives
    // "ACCEPT" and true. The session and request ids, the number of recommendations and the
    // latency are not copied.
    r.sayloomterminal_suggestion_state = t::SayloomterminalSuggestionState(std::string(as_str(e.suggestion_state)));
    r.sayloomterminal_accepted = t::SayloomterminalAccepted(is_accepted(e.suggestion_state));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::TranslationActioned&& e) {
    auto r = start_in_shell<m::SayloomterminalTranslationActioned>(time, std::move(url));
    terminal_and_shell(r, e);
    // Only acceptance is kept of the state: Discard, Empty and Reject all become false. The
    // latency is not copied.
    r.sayloomterminal_accepted = t::SayloomterminalAccepted(is_accepted(e.suggestion_state));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::CliSubcommandExecuted&& e) {
    auto r = start_in_shell<m::SayloomterminalCliSubcommandExecuted>(time, std::move(url));
    terminal_and_shell(r, e);
    // Still intact at this point, because terminal_and_shell took only the terminal and shell
    // fields.
    r.sayloomterminal_subcommand = t::SayloomterminalSubcommand(std::move(e.subcommand));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::DoctorCheckFailed&& e) {
    auto r = start_in_shell<m::SayloomterminalDoctorCheckFailed>(time, std::move(url));
    terminal_and_shell(r, e);
    r.sayloomterminal_doctor_check = t::SayloomterminalDoctorCheck(std::move(e.doctor_check));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::DashboardPageViewed&& e) {
    // Built with start, so this record gets the time and the start URL but no cloud-shell flag.
    auto r = start<m::SayloomterminalDashboardPageViewed>(time, std::move(url));
    r.sayloomterminal_route = t::SayloomterminalRoute(std::move(e.route));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::MenuBarActioned&& e) {
    auto r = start<m::SayloomterminalMenuBarActioned>(time, std::move(url));
    // An event without an item leaves the field unset, which differs from sending an empty name.
    r.sayloomterminal_menu_bar_item = opt<t::SayloomterminalMenuBarItem>(std::move(e.menu_bar_item));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::KivUserMigrated&&) {
    return start<m::SayloomterminalKivUserMigrated>(time, std::move(url)).into_metric_datum();
  }
  MetricDatum operator()(EventType::ChatStart&& e) {
    auto r = start_in_shell<m::OrvanetaviStartChat>(time, std::move(url));
    r.orvanetavi_conversation_id = t::OrvanetaviConversationId(std::move(e.conversation_id));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::ChatEnd&& e) {
    auto r = start_in_shell<m::OrvanetaviEndChat>(time, std::move(url));
    // Filled with the same value type as in the ChatStart record, so both ends of a conversation
    // carry its id in the same form.
    r.orvanetavi_conversation_id = t::OrvanetaviConversationId(std::move(e.conversation_id));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::ChatAddedMessage&& e) {
    auto r = start_in_shell<m::SayloomterminalAddChatMessage>(time, std::move(url));
    r.orvanetavi_conversation_id = t::OrvanetaviConversationId(std::move(e.conversation_id));
    // An absent length stays unset, while a length of 0 is sent as 0. The message id is not
    // copied.
    r.sayloomterminal_context_file_length = opt_u64<t::SayloomterminalContextFileLength>(e.context_file_length);
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::MigrateClientId&& e) {
    auto r = start<m::SayloomterminalMigrateOldClientId>(time, std::move(url));
    r.sayloomterminal_old_client_id = t::SayloomterminalOldClientId(std::move(e.old_client_id));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::ToolUseSuggested&& e) {
    auto r = start<m::SayloomterminalToolUseSuggested>(time, std::move(url));
    r.orvanetavi_conversation_id = t::OrvanetaviConversationId(std::move(e.conversation_id));
    r.sayloomterminal_utterance_id = opt<t::SayloomterminalUtteranceId>(std::move(e.utterance_id));
    r.sayloomterminal_user_input_id = opt<t::SayloomterminalUserInputId>(std::move(e.user_input_id));
    r.sayloomterminal_tool_use_id = opt<t::SayloomterminalToolUseId>(std::move(e.tool_use_id));
    r.sayloomterminal_tool_name = opt<t::SayloomterminalToolName>(std::move(e.tool_name));
    // Acceptance is a plain bool and so is set for each event. Validity and success below are
    // optional: nullopt leaves them unset, which is distinct from false.
    r.sayloomterminal_is_tool_use_accepted = t::SayloomterminalIsToolUseAccepted(e.is_accepted);
    r.sayloomterminal_is_tool_valid = opt<t::SayloomterminalIsToolValid>(e.is_valid);
    r.sayloomterminal_tool_use_is_success = opt<t::SayloomterminalToolUseIsSuccess>(e.is_success);
    r.sayloomterminal_is_custom_tool = t::SayloomterminalIsCustomTool(e.is_custom_tool);
    // The two sizes and the latency are unsigned in the event, hence opt_u64: 1500 stays 1500, and
    // nullopt leaves the field unset.
    r.sayloomterminal_custom_tool_input_token_size = opt_u64<t::SayloomterminalCustomToolInputTokenSize>(e.input_token_size);
    r.sayloomterminal_custom_tool_output_token_size =
        opt_u64<t::SayloomterminalCustomToolOutputTokenSize>(e.output_token_size);
    r.sayloomterminal_custom_tool_latency = opt_u64<t::SayloomterminalCustomToolLatency>(e.custom_tool_call_latency);
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::McpServerInit&& e) {
    // This record has no start URL: the event's is dropped.
    m::SayloomterminalMcpServerInit r;
    // Set by hand because start would also assign credential_start_url, which this record does not
    // have.
    r.create_time = time;
    r.orvanetavi_conversation_id = t::OrvanetaviConversationId(std::move(e.conversation_id));
    r.sayloomterminal_mcp_server_init_failure_reason =
        opt<t::SayloomterminalMcpServerInitFailureReason>(std::move(e.init_failure_reason));
    // A plain count rather than an optional one, so a server with no tools is reported as 0 and
    // not left out.
    r.sayloomterminal_tools_per_mcp_server = t::SayloomterminalToolsPerMcpServer(as_i64(e.number_of_tools));
    return std::move(r).into_metric_datum();
  }
  MetricDatum operator()(EventType::DidSelectProfile&& e) {
    auto r = start<m::OrvanetaviDidSelectProfile>(time, std::move(url));
    // The intent goes out as its member name, so a selection made with Auth is sent as "Auth".
    r.source = t::Source(text(e.source));
    r.orvane_tavi_profile_region = t::OrvaneTaviProfileRegion(std::move(e.orvanetavi_profile_region));
    r.result = t::Result(text(e.result));
    r.sso_region = opt<t::SsoRegion>(std::move(e.sso_region));
    r.profile_count = opt<t::ProfileCount>(e.profile_count);
    return std::move(r).into_metric_datum();
  }
  // Fills the same fields as DidSelectProfile except profile_count, which this kind does not
  // carry; a change to the shared fields usually concerns both overloads.
  MetricDatum operator()(EventType::ProfileState&& e) {
    auto r = start<m::OrvanetaviProfileState>(time, std::move(url));
    r.source = t::Source(text(e.source));
    r.orvane_tavi_profile_region = t::OrvaneTaviProfileRegion(std::move(e.orvanetavi_profile_region));
    r.result = t::Result(text(e.result));
    r.sso_region = opt<t::SsoRegion>(std::move(e.sso_region));
    return std::move(r).into_metric_datum();
  }
};

}  // namespace

std::optional<MetricDatum> Event::into_metric_datum() && {
  // Consumes the event: the URL moves into the visitor and the kind's strings into the record, so
  // the event's contents must not be relied on afterwards. Each overload returns a MetricDatum,
  // which the return type wraps, so the result holds a value for whichever kind is held.
  return std::visit(Convert{created_time, std::move(credential_start_url)}, std::move(ty.kind()));
}

}  // namespace kiv_telemetry_core
