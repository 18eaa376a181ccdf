/*
 * Defines the values a caller fills in to report telemetry and the union that carries one event.
 * Data flows one way: nested records such as ProgrammingLanguage are built first and set on an
 * event's builder, the event is taken out of a successful build() result, and it is then moved
 * into a TelemetryEvent. The union's variant is its only state. One list of variants produces its
 * alternatives, constructors and accessors, and also drives its debug printing, so these stay in
 * step. A type must be declared above the first table expansion that uses it.
 */
#pragma once
// The telemetry records of the bearer-token completion-service client: the 17 enumerations, the
// shared records (programming language, positions and ranges, diagnostics, dimensions, the user
// context), the 23 event records and the TelemetryEvent union over them, each from one field
// table X(presence, field, Type, "jsonKey", writer). The writer column names the protocol_serde
// writer of a nested record and is read only by the request writers (these shapes are never
// read); `none` marks every other value.
//
//   auto event = UserTriggerDecisionEvent::builder().session_id("s")...build();   // or the first
//                                                                                   // missing field
//   TelemetryEvent union_value = std::move(*event);

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/sealed_enum.hpp"
#include "nxr_trelk_types/shape.hpp"

namespace orvn_sayloom_client::types {

using nxr_trelk_types::date_time::DateTime;

// Each row pairs a C++ kind with its exact wire text, and this holds for all the enumeration
// tables that follow. The two spellings are independent, so neither can be worked out from the
// other: VsCode is "VSCODE" and JetBrains is "JETBRAINS", while JupyterMd is "JUPYTER_MD" and
// VisualStudio is "VISUAL_STUDIO". Editing a text changes the value that stands for the kind on
// the wire; renaming a kind changes C++ code and debug output.
#define ORVN_SAYLOOM_OPT_OUT_PREFERENCE(X) X(Optin, "OPTIN") X(Optout, "OPTOUT")
// Makes a class that holds one of the listed kinds or Unknown with its own text. Matching is
// exact: from("OPTIN") gives Kind::Optin, while from("optin") gives Kind::Unknown and as_str()
// still returns "optin". A misspelt text is therefore not rejected at this point but carried
// along, so callers that know the value should use the kind and not a string. A switch over kind()
// has to handle Unknown as well.
NXR_SEALED_ENUM(OptOutPreference, ORVN_SAYLOOM_OPT_OUT_PREFERENCE)

#define ORVN_SAYLOOM_IDE_CATEGORY(X) \
  X(Cli, "CLI")                      \
  X(Eclipse, "ECLIPSE")              \
  X(JetBrains, "JETBRAINS")          \
  X(JupyterMd, "JUPYTER_MD")         \
  X(JupyterSm, "JUPYTER_SM")         \
  X(VisualStudio, "VISUAL_STUDIO")   \
  X(VsCode, "VSCODE")
NXR_SEALED_ENUM(IdeCategory, ORVN_SAYLOOM_IDE_CATEGORY)

#define ORVN_SAYLOOM_OPERATING_SYSTEM(X) X(Linux, "LINUX") X(Mac, "MAC") X(Windows, "WINDOWS")
NXR_SEALED_ENUM(OperatingSystem, ORVN_SAYLOOM_OPERATING_SYSTEM)

#define ORVN_SAYLOOM_COMPLETION_TYPE(X) X(Block, "BLOCK") X(Line, "LINE")
NXR_SEALED_ENUM(CompletionType, ORVN_SAYLOOM_COMPLETION_TYPE)

#define ORVN_SAYLOOM_SUGGESTION_STATE(X) \
  X(Accept, "ACCEPT") X(Discard, "DISCARD") X(Empty, "EMPTY") X(Merge, "MERGE") X(Reject, "REJECT")
NXR_SEALED_ENUM(SuggestionState, ORVN_SAYLOOM_SUGGESTION_STATE)

#define ORVN_SAYLOOM_USER_INTENT(X)                                     \
  X(ApplyCommonBestPractices, "APPLY_COMMON_BEST_PRACTICES")            \
  X(CiteSources, "CITE_SOURCES")                                        \
  X(CodeGeneration, "CODE_GENERATION")                                  \
  X(ExplainCodeSelection, "EXPLAIN_CODE_SELECTION")                     \
  X(ExplainLineByLine, "EXPLAIN_LINE_BY_LINE")                          \
  X(GenerateBrimvaleTemplate, "GENERATE_BRIMVALE_TEMPLATE")             \
  X(GenerateUnitTests, "GENERATE_UNIT_TESTS")                           \
  X(ImproveCode, "IMPROVE_CODE")                                        \
  X(ShowExamples, "SHOW_EXAMPLES")                                      \
  X(SuggestAlternateImplementation, "SUGGEST_ALTERNATE_IMPLEMENTATION")
NXR_SEALED_ENUM(UserIntent, ORVN_SAYLOOM_USER_INTENT)

#define ORVN_SAYLOOM_CHAT_MESSAGE_INTERACTION_TYPE(X) \
  X(ClickBodyLink, "CLICK_BODY_LINK")                 \
  X(ClickFollowUp, "CLICK_FOLLOW_UP")                 \
  X(ClickLink, "CLICK_LINK")                          \
  X(Copy, "COPY")                                     \
  X(CopySnippet, "COPY_SNIPPET")                      \
  X(Downvote, "DOWNVOTE")                             \
  X(HoverReference, "HOVER_REFERENCE")                \
  X(InsertAtCursor, "INSERT_AT_CURSOR")               \
  X(Upvote, "UPVOTE")
NXR_SEALED_ENUM(ChatMessageInteractionType, ORVN_SAYLOOM_CHAT_MESSAGE_INTERACTION_TYPE)

#define ORVN_SAYLOOM_CHAT_ADD_MESSAGE_RESULT(X) X(Cancelled, "CANCELLED") X(Failed, "FAILED") X(Succeeded, "SUCCEEDED")
NXR_SEALED_ENUM(ChatAddMessageResult, ORVN_SAYLOOM_CHAT_ADD_MESSAGE_RESULT)

#define ORVN_SAYLOOM_CODE_ANALYSIS_SCOPE(X) X(Agentic, "AGENTIC") X(File, "FILE") X(Project, "PROJECT")
NXR_SEALED_ENUM(CodeAnalysisScope, ORVN_SAYLOOM_CODE_ANALYSIS_SCOPE)

#define ORVN_SAYLOOM_CODE_SCAN_REMEDIATIONS_EVENT_TYPE(X)  \
  X(CodescanIssueApplyFix, "CODESCAN_ISSUE_APPLY_FIX")     \
  X(CodescanIssueHover, "CODESCAN_ISSUE_HOVER")            \
  X(CodescanIssueViewDetails, "CODESCAN_ISSUE_VIEW_DETAILS")
NXR_SEALED_ENUM(CodeScanRemediationsEventType, ORVN_SAYLOOM_CODE_SCAN_REMEDIATIONS_EVENT_TYPE)

#define ORVN_SAYLOOM_DOC_USER_DECISION(X) X(Accept, "ACCEPT") X(Reject, "REJECT")
NXR_SEALED_ENUM(DocUserDecision, ORVN_SAYLOOM_DOC_USER_DECISION)

#define ORVN_SAYLOOM_DOC_INTERACTION_TYPE(X) \
  X(EditReadme, "EDIT_README") X(GenerateReadme, "GENERATE_README") X(UpdateReadme, "UPDATE_README")
NXR_SEALED_ENUM(DocInteractionType, ORVN_SAYLOOM_DOC_INTERACTION_TYPE)

#define ORVN_SAYLOOM_DOC_FOLDER_LEVEL(X) X(EntireWorkspace, "ENTIRE_WORKSPACE") X(SubFolder, "SUB_FOLDER")
NXR_SEALED_ENUM(DocFolderLevel, ORVN_SAYLOOM_DOC_FOLDER_LEVEL)

#define ORVN_SAYLOOM_INLINE_CHAT_USER_DECISION(X) X(Accept, "ACCEPT") X(Dismiss, "DISMISS") X(Reject, "REJECT")
NXR_SEALED_ENUM(InlineChatUserDecision, ORVN_SAYLOOM_INLINE_CHAT_USER_DECISION)

#define ORVN_SAYLOOM_TERMINAL_USER_INTERACTION_EVENT_TYPE(X)                  \
  X(SayloomTerminalCompletionInserted, "SAYLOOM_TERMINAL_COMPLETION_INSERTED") \
  X(SayloomTerminalTranslationAction, "SAYLOOM_TERMINAL_TRANSLATION_ACTION")
NXR_SEALED_ENUM(TerminalUserInteractionEventType, ORVN_SAYLOOM_TERMINAL_USER_INTERACTION_EVENT_TYPE)

#define ORVN_SAYLOOM_DIAGNOSTIC_SEVERITY(X) \
  X(Error, "ERROR") X(Hint, "HINT") X(Information, "INFORMATION") X(Warning, "WARNING")
NXR_SEALED_ENUM(DiagnosticSeverity, ORVN_SAYLOOM_DIAGNOSTIC_SEVERITY)

#define ORVN_SAYLOOM_IDE_DIAGNOSTIC_TYPE(X) \
  X(BestPractice, "BEST_PRACTICE")          \
  X(Other, "OTHER")                         \
  X(ReferenceError, "REFERENCE_ERROR")      \
  X(Security, "SECURITY")                   \
  X(SyntaxError, "SYNTAX_ERROR")            \
  X(TypeError, "TYPE_ERROR")
NXR_SEALED_ENUM(IdeDiagnosticType, ORVN_SAYLOOM_IDE_DIAGNOSTIC_TYPE)

// ---- shared records ----

#define ORVN_SAYLOOM_PROGRAMMING_LANGUAGE(X) X(REQ, language_name, std::string, "languageName", none)
NXR_SHAPE_RECORD(ProgrammingLanguage, ORVN_SAYLOOM_PROGRAMMING_LANGUAGE)

#define ORVN_SAYLOOM_POSITION(X)                    \
  X(REQ, line, std::int32_t, "line", none)          \
  X(REQ, character, std::int32_t, "character", none)
NXR_SHAPE_RECORD(Position, ORVN_SAYLOOM_POSITION)

#define ORVN_SAYLOOM_RANGE(X)                       \
  X(REQ, start, Position, "start", ser_position)    \
  X(REQ, end, Position, "end", ser_position)
NXR_SHAPE_RECORD(Range, ORVN_SAYLOOM_RANGE)

// The debug form never shows the source.
#define ORVN_SAYLOOM_IDE_DIAGNOSTIC(X)                                                \
  X(OPT, range, Range, "range", ser_range)                                            \
  X(SEN, source, std::string, "source", none)                                         \
  X(OPT, severity, DiagnosticSeverity, "severity", none)                              \
  X(REQ, ide_diagnostic_type, IdeDiagnosticType, "ideDiagnosticType", none)
NXR_SHAPE_RECORD(IdeDiagnostic, ORVN_SAYLOOM_IDE_DIAGNOSTIC)

#define ORVN_SAYLOOM_DIMENSION(X)               \
  X(OPT, name, std::string, "name", none)       \
  X(OPT, value, std::string, "value", none)
NXR_SHAPE_RECORD(Dimension, ORVN_SAYLOOM_DIMENSION)

#define ORVN_SAYLOOM_USER_CONTEXT(X)                                      \
  X(REQ, ide_category, IdeCategory, "ideCategory", none)                  \
  X(REQ, operating_system, OperatingSystem, "operatingSystem", none)      \
  X(REQ, product, std::string, "product", none)                           \
  X(OPT, client_id, std::string, "clientId", none)                        \
  X(OPT, ide_version, std::string, "ideVersion", none)
NXR_SHAPE_RECORD(UserContext, ORVN_SAYLOOM_USER_CONTEXT)

using IdeDiagnosticList = std::vector<IdeDiagnostic>;
using DoubleList = std::vector<double>;
using DimensionList = std::vector<Dimension>;

// ---- interaction events ----

#define ORVN_SAYLOOM_USER_TRIGGER_DECISION_EVENT(X)                                                            \
  X(REQ, session_id, std::string, "sessionId", none)                                                           \
  X(REQ, request_id, std::string, "requestId", none)                                                           \
  X(OPT, customization_qel, std::string, "customizationQel", none)                                             \
  X(REQ, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)           \
  X(REQ, completion_type, CompletionType, "completionType", none)                                              \
  X(REQ, suggestion_state, SuggestionState, "suggestionState", none)                                           \
  X(REQ, recommendation_latency_milliseconds, double, "recommendationLatencyMilliseconds", none)               \
  X(REQ, timestamp, DateTime, "timestamp", none)                                                               \
  X(OPT, trigger_to_response_latency_milliseconds, double, "triggerToResponseLatencyMilliseconds", none)       \
  X(DEF, suggestion_reference_count, std::int32_t, "suggestionReferenceCount", none)                           \
  X(DEF, generated_line, std::int32_t, "generatedLine", none)                                                  \
  X(DEF, number_of_recommendations, std::int32_t, "numberOfRecommendations", none)                             \
  X(OPT, perceived_latency_milliseconds, double, "perceivedLatencyMilliseconds", none)                         \
  X(DEF, accepted_character_count, std::int32_t, "acceptedCharacterCount", none)                               \
  X(OPT, added_ide_diagnostics, IdeDiagnosticList, "addedIdeDiagnostics", ser_ide_diagnostic)                  \
  X(OPT, removed_ide_diagnostics, IdeDiagnosticList, "removedIdeDiagnostics", ser_ide_diagnostic)              \
  X(DEF, added_character_count, std::int32_t, "addedCharacterCount", none)                                     \
  X(DEF, deleted_character_count, std::int32_t, "deletedCharacterCount", none)                                 \
  X(DEF, streak_length, std::int32_t, "streakLength", none)
// Makes the record and its builder. build() reports the first empty REQ slot in table order: with
// just session_id set, the error says "request_id was not specified but it is required when
// building UserTriggerDecisionEvent", although five later REQ slots are empty too. Moving a REQ
// row thus changes which field is named. programming_language has a required slot of its own, so
// that record must be built successfully before it can be set. The two diagnostic lists name
// ser_ide_diagnostic, the writer of one element, and not a writer of the list.
NXR_SHAPE_RECORD(UserTriggerDecisionEvent, ORVN_SAYLOOM_USER_TRIGGER_DECISION_EVENT)

#define ORVN_SAYLOOM_USER_MODIFICATION_EVENT(X)                                                        \
  X(REQ, session_id, std::string, "sessionId", none)                                                   \
  X(REQ, request_id, std::string, "requestId", none)                                                   \
  X(REQ, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)   \
  X(REQ, modification_percentage, double, "modificationPercentage", none)                              \
  X(OPT, customization_qel, std::string, "customizationQel", none)                                     \
  X(REQ, timestamp, DateTime, "timestamp", none)                                                       \
  X(REQ, accepted_character_count, std::int32_t, "acceptedCharacterCount", none)                       \
  X(REQ, unmodified_accepted_character_count, std::int32_t, "unmodifiedAcceptedCharacterCount", none)  \
  X(DEF, added_character_count, std::int32_t, "addedCharacterCount", none)                             \
  X(DEF, unmodified_added_character_count, std::int32_t, "unmodifiedAddedCharacterCount", none)
NXR_SHAPE_RECORD(UserModificationEvent, ORVN_SAYLOOM_USER_MODIFICATION_EVENT)

#define ORVN_SAYLOOM_CHAT_ADD_MESSAGE_EVENT(X)                                                         \
  X(REQ, conversation_id, std::string, "conversationId", none)                                         \
  X(REQ, message_id, std::string, "messageId", none)                                                   \
  X(OPT, customization_qel, std::string, "customizationQel", none)                                     \
  X(OPT, user_intent, UserIntent, "userIntent", none)                                                  \
  X(OPT, has_code_snippet, bool, "hasCodeSnippet", none)                                               \
  X(OPT, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)   \
  X(OPT, active_editor_total_characters, std::int32_t, "activeEditorTotalCharacters", none)            \
  X(OPT, time_to_first_chunk_milliseconds, double, "timeToFirstChunkMilliseconds", none)               \
  X(OPT, time_between_chunks, DoubleList, "timeBetweenChunks", none)                                   \
  X(OPT, full_responselatency, double, "fullResponselatency", none)                                    \
  X(OPT, request_length, std::int32_t, "requestLength", none)                                          \
  X(OPT, response_length, std::int32_t, "responseLength", none)                                        \
  X(OPT, number_of_code_blocks, std::int32_t, "numberOfCodeBlocks", none)                              \
  X(OPT, has_project_level_context, bool, "hasProjectLevelContext", none)                              \
  X(OPT, result, ChatAddMessageResult, "result", none)
NXR_SHAPE_RECORD(ChatAddMessageEvent, ORVN_SAYLOOM_CHAT_ADD_MESSAGE_EVENT)

#define ORVN_SAYLOOM_CHAT_INTERACT_WITH_MESSAGE_EVENT(X)                                        \
  X(REQ, conversation_id, std::string, "conversationId", none)                                  \
  X(REQ, message_id, std::string, "messageId", none)                                            \
  X(OPT, customization_qel, std::string, "customizationQel", none)                              \
  X(OPT, interaction_type, ChatMessageInteractionType, "interactionType", none)                 \
  X(OPT, interaction_target, std::string, "interactionTarget", none)                            \
  X(OPT, accepted_character_count, std::int32_t, "acceptedCharacterCount", none)                \
  X(OPT, accepted_line_count, std::int32_t, "acceptedLineCount", none)                          \
  X(OPT, accepted_snippet_has_reference, bool, "acceptedSnippetHasReference", none)             \
  X(OPT, has_project_level_context, bool, "hasProjectLevelContext", none)                       \
  X(OPT, user_intent, UserIntent, "userIntent", none)                                           \
  X(OPT, added_ide_diagnostics, IdeDiagnosticList, "addedIdeDiagnostics", ser_ide_diagnostic)   \
  X(OPT, removed_ide_diagnostics, IdeDiagnosticList, "removedIdeDiagnostics", ser_ide_diagnostic)
NXR_SHAPE_RECORD(ChatInteractWithMessageEvent, ORVN_SAYLOOM_CHAT_INTERACT_WITH_MESSAGE_EVENT)

#define ORVN_SAYLOOM_CHAT_USER_MODIFICATION_EVENT(X)                                                   \
  X(REQ, conversation_id, std::string, "conversationId", none)                                         \
  X(OPT, customization_qel, std::string, "customizationQel", none)                                     \
  X(REQ, message_id, std::string, "messageId", none)                                                   \
  X(OPT, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)   \
  X(REQ, modification_percentage, double, "modificationPercentage", none)                              \
  X(OPT, has_project_level_context, bool, "hasProjectLevelContext", none)
NXR_SHAPE_RECORD(ChatUserModificationEvent, ORVN_SAYLOOM_CHAT_USER_MODIFICATION_EVENT)

#define ORVN_SAYLOOM_INLINE_CHAT_EVENT(X)                                                              \
  X(REQ, request_id, std::string, "requestId", none)                                                   \
  X(REQ, timestamp, DateTime, "timestamp", none)                                                       \
  X(DEF, input_length, std::int32_t, "inputLength", none)                                              \
  X(DEF, num_selected_lines, std::int32_t, "numSelectedLines", none)                                   \
  X(DEF, num_suggestion_add_chars, std::int32_t, "numSuggestionAddChars", none)                        \
  X(DEF, num_suggestion_add_lines, std::int32_t, "numSuggestionAddLines", none)                        \
  X(DEF, num_suggestion_del_chars, std::int32_t, "numSuggestionDelChars", none)                        \
  X(DEF, num_suggestion_del_lines, std::int32_t, "numSuggestionDelLines", none)                        \
  X(OPT, code_intent, bool, "codeIntent", none)                                                        \
  X(OPT, user_decision, InlineChatUserDecision, "userDecision", none)                                  \
  X(OPT, response_start_latency, double, "responseStartLatency", none)                                 \
  X(OPT, response_end_latency, double, "responseEndLatency", none)                                     \
  X(OPT, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)
NXR_SHAPE_RECORD(InlineChatEvent, ORVN_SAYLOOM_INLINE_CHAT_EVENT)

// Every member optional.
#define ORVN_SAYLOOM_TERMINAL_USER_INTERACTION_EVENT(X)                                                          \
  X(OPT, terminal_user_interaction_event_type, TerminalUserInteractionEventType, "terminalUserInteractionEventType", \
    none)                                                                                                        \
  X(OPT, terminal, std::string, "terminal", none)                                                                \
  X(OPT, terminal_version, std::string, "terminalVersion", none)                                                 \
  X(OPT, shell, std::string, "shell", none)                                                                      \
  X(OPT, shell_version, std::string, "shellVersion", none)                                                       \
  X(OPT, duration, std::int32_t, "duration", none)                                                               \
  X(OPT, time_to_suggestion, std::int32_t, "timeToSuggestion", none)                                             \
  X(OPT, is_completion_accepted, bool, "isCompletionAccepted", none)                                             \
  X(OPT, cli_tool_command, std::string, "cliToolCommand", none)
NXR_SHAPE_RECORD(TerminalUserInteractionEvent, ORVN_SAYLOOM_TERMINAL_USER_INTERACTION_EVENT)

// ---- code, documentation and transformation events ----

#define ORVN_SAYLOOM_CODE_SCAN_EVENT(X)                                                                \
  X(REQ, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)   \
  X(REQ, code_scan_job_id, std::string, "codeScanJobId", none)                                         \
  X(REQ, timestamp, DateTime, "timestamp", none)                                                       \
  X(OPT, code_analysis_scope, CodeAnalysisScope, "codeAnalysisScope", none)
NXR_SHAPE_RECORD(CodeScanEvent, ORVN_SAYLOOM_CODE_SCAN_EVENT)
NXR_SHAPE_RECORD(CodeScanFailedEvent, ORVN_SAYLOOM_CODE_SCAN_EVENT)

#define ORVN_SAYLOOM_CODE_SCAN_SUCCEEDED_EVENT(X)                                                      \
  X(REQ, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)   \
  X(REQ, code_scan_job_id, std::string, "codeScanJobId", none)                                         \
  X(REQ, timestamp, DateTime, "timestamp", none)                                                       \
  X(REQ, number_of_findings, std::int32_t, "numberOfFindings", none)                                   \
  X(OPT, code_analysis_scope, CodeAnalysisScope, "codeAnalysisScope", none)
NXR_SHAPE_RECORD(CodeScanSucceededEvent, ORVN_SAYLOOM_CODE_SCAN_SUCCEEDED_EVENT)

// Every member optional; the event type's key starts with a capital C.
#define ORVN_SAYLOOM_CODE_SCAN_REMEDIATIONS_EVENT(X)                                                   \
  X(OPT, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)   \
  X(OPT, code_scan_remediations_event_type, CodeScanRemediationsEventType, "CodeScanRemediationsEventType", none) \
  X(OPT, timestamp, DateTime, "timestamp", none)                                                       \
  X(OPT, detector_id, std::string, "detectorId", none)                                                 \
  X(OPT, finding_id, std::string, "findingId", none)                                                   \
  X(OPT, rule_id, std::string, "ruleId", none)                                                         \
  X(OPT, component, std::string, "component", none)                                                    \
  X(OPT, reason, std::string, "reason", none)                                                          \
  X(OPT, result, std::string, "result", none)                                                          \
  X(OPT, includes_fix, bool, "includesFix", none)
NXR_SHAPE_RECORD(CodeScanRemediationsEvent, ORVN_SAYLOOM_CODE_SCAN_REMEDIATIONS_EVENT)

#define ORVN_SAYLOOM_CODE_FIX_EVENT_HEAD(X)                                                            \
  X(REQ, job_id, std::string, "jobId", none)                                                           \
  X(OPT, rule_id, std::string, "ruleId", none)                                                         \
  X(OPT, detector_id, std::string, "detectorId", none)                                                 \
  X(OPT, finding_id, std::string, "findingId", none)                                                   \
  X(OPT, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)
#define ORVN_SAYLOOM_CODE_FIX_GENERATION_EVENT(X)                                \
  ORVN_SAYLOOM_CODE_FIX_EVENT_HEAD(X)                                            \
  X(OPT, lines_of_code_generated, std::int32_t, "linesOfCodeGenerated", none)    \
  X(OPT, chars_of_code_generated, std::int32_t, "charsOfCodeGenerated", none)
NXR_SHAPE_RECORD(CodeFixGenerationEvent, ORVN_SAYLOOM_CODE_FIX_GENERATION_EVENT)
#define ORVN_SAYLOOM_CODE_FIX_ACCEPTANCE_EVENT(X)                              \
  ORVN_SAYLOOM_CODE_FIX_EVENT_HEAD(X)                                          \
  X(OPT, lines_of_code_accepted, std::int32_t, "linesOfCodeAccepted", none)    \
  X(OPT, chars_of_code_accepted, std::int32_t, "charsOfCodeAccepted", none)
NXR_SHAPE_RECORD(CodeFixAcceptanceEvent, ORVN_SAYLOOM_CODE_FIX_ACCEPTANCE_EVENT)

#define ORVN_SAYLOOM_CODE_COVERAGE_EVENT(X)                                                               \
  X(OPT, customization_qel, std::string, "customizationQel", none)                                        \
  X(REQ, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)      \
  X(REQ, accepted_character_count, std::int32_t, "acceptedCharacterCount", none)                          \
  X(REQ, total_character_count, std::int32_t, "totalCharacterCount", none)                                \
  X(REQ, timestamp, DateTime, "timestamp", none)                                                          \
  X(DEF, unmodified_accepted_character_count, std::int32_t, "unmodifiedAcceptedCharacterCount", none)     \
  X(DEF, total_new_code_character_count, std::int32_t, "totalNewCodeCharacterCount", none)                \
  X(DEF, total_new_code_line_count, std::int32_t, "totalNewCodeLineCount", none)                          \
  X(DEF, user_written_code_character_count, std::int32_t, "userWrittenCodeCharacterCount", none)          \
  X(DEF, user_written_code_line_count, std::int32_t, "userWrittenCodeLineCount", none)                    \
  X(DEF, added_character_count, std::int32_t, "addedCharacterCount", none)
NXR_SHAPE_RECORD(CodeCoverageEvent, ORVN_SAYLOOM_CODE_COVERAGE_EVENT)

#define ORVN_SAYLOOM_TEST_GENERATION_EVENT(X)                                                          \
  X(REQ, job_id, std::string, "jobId", none)                                                           \
  X(REQ, group_name, std::string, "groupName", none)                                                   \
  X(OPT, timestamp, DateTime, "timestamp", none)                                                       \
  X(OPT, ide_category, IdeCategory, "ideCategory", none)                                               \
  X(OPT, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)   \
  X(OPT, number_of_unit_test_cases_generated, std::int32_t, "numberOfUnitTestCasesGenerated", none)    \
  X(OPT, number_of_unit_test_cases_accepted, std::int32_t, "numberOfUnitTestCasesAccepted", none)      \
  X(OPT, lines_of_code_generated, std::int32_t, "linesOfCodeGenerated", none)                          \
  X(OPT, lines_of_code_accepted, std::int32_t, "linesOfCodeAccepted", none)                            \
  X(OPT, chars_of_code_generated, std::int32_t, "charsOfCodeGenerated", none)                          \
  X(OPT, chars_of_code_accepted, std::int32_t, "charsOfCodeAccepted", none)
NXR_SHAPE_RECORD(TestGenerationEvent, ORVN_SAYLOOM_TEST_GENERATION_EVENT)

// The documentation records spell like counts differently; each keeps its own keys.
#define ORVN_SAYLOOM_DOC_GENERATION_EVENT(X)                                          \
  X(REQ, conversation_id, std::string, "conversationId", none)                        \
  X(DEF, number_of_add_chars, std::int32_t, "numberOfAddChars", none)                 \
  X(DEF, number_of_add_lines, std::int32_t, "numberOfAddLines", none)                 \
  X(DEF, number_of_add_files, std::int32_t, "numberOfAddFiles", none)                 \
  X(OPT, user_decision, DocUserDecision, "userDecision", none)                        \
  X(OPT, interaction_type, DocInteractionType, "interactionType", none)               \
  X(OPT, user_identity, std::string, "userIdentity", none)                            \
  X(DEF, number_of_navigation, std::int32_t, "numberOfNavigation", none)              \
  X(OPT, folder_level, DocFolderLevel, "folderLevel", none)
NXR_SHAPE_RECORD(DocGenerationEvent, ORVN_SAYLOOM_DOC_GENERATION_EVENT)

#define ORVN_SAYLOOM_DOC_V2_GENERATION_EVENT(X)                                       \
  X(REQ, conversation_id, std::string, "conversationId", none)                        \
  X(REQ, number_of_generated_chars, std::int32_t, "numberOfGeneratedChars", none)     \
  X(REQ, number_of_generated_lines, std::int32_t, "numberOfGeneratedLines", none)     \
  X(REQ, number_of_generated_files, std::int32_t, "numberOfGeneratedFiles", none)     \
  X(OPT, interaction_type, DocInteractionType, "interactionType", none)               \
  X(DEF, number_of_navigations, std::int32_t, "numberOfNavigations", none)            \
  X(OPT, folder_level, DocFolderLevel, "folderLevel", none)
NXR_SHAPE_RECORD(DocV2GenerationEvent, ORVN_SAYLOOM_DOC_V2_GENERATION_EVENT)

#define ORVN_SAYLOOM_DOC_V2_ACCEPTANCE_EVENT(X)                                       \
  X(REQ, conversation_id, std::string, "conversationId", none)                        \
  X(REQ, number_of_added_chars, std::int32_t, "numberOfAddedChars", none)             \
  X(REQ, number_of_added_lines, std::int32_t, "numberOfAddedLines", none)             \
  X(REQ, number_of_added_files, std::int32_t, "numberOfAddedFiles", none)             \
  X(REQ, user_decision, DocUserDecision, "userDecision", none)                        \
  X(REQ, interaction_type, DocInteractionType, "interactionType", none)               \
  X(REQ, number_of_navigations, std::int32_t, "numberOfNavigations", none)            \
  X(REQ, folder_level, DocFolderLevel, "folderLevel", none)
NXR_SHAPE_RECORD(DocV2AcceptanceEvent, ORVN_SAYLOOM_DOC_V2_ACCEPTANCE_EVENT)

#define ORVN_SAYLOOM_FEATURE_DEV_EVENT(X) X(REQ, conversation_id, std::string, "conversationId", none)
NXR_SHAPE_RECORD(FeatureDevEvent, ORVN_SAYLOOM_FEATURE_DEV_EVENT)

#define ORVN_SAYLOOM_FEATURE_DEV_CODE_GENERATION_EVENT(X)                                          \
  X(REQ, conversation_id, std::string, "conversationId", none)                                     \
  X(REQ, lines_of_code_generated, std::int32_t, "linesOfCodeGenerated", none)                      \
  X(REQ, characters_of_code_generated, std::int32_t, "charactersOfCodeGenerated", none)            \
  X(OPT, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)
NXR_SHAPE_RECORD(FeatureDevCodeGenerationEvent, ORVN_SAYLOOM_FEATURE_DEV_CODE_GENERATION_EVENT)

#define ORVN_SAYLOOM_FEATURE_DEV_CODE_ACCEPTANCE_EVENT(X)                                          \
  X(REQ, conversation_id, std::string, "conversationId", none)                                     \
  X(REQ, lines_of_code_accepted, std::int32_t, "linesOfCodeAccepted", none)                        \
  X(REQ, characters_of_code_accepted, std::int32_t, "charactersOfCodeAccepted", none)              \
  X(OPT, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)
NXR_SHAPE_RECORD(FeatureDevCodeAcceptanceEvent, ORVN_SAYLOOM_FEATURE_DEV_CODE_ACCEPTANCE_EVENT)

#define ORVN_SAYLOOM_TRANSFORM_EVENT(X)                                                                \
  X(REQ, job_id, std::string, "jobId", none)                                                           \
  X(OPT, timestamp, DateTime, "timestamp", none)                                                       \
  X(OPT, ide_category, IdeCategory, "ideCategory", none)                                               \
  X(OPT, programming_language, ProgrammingLanguage, "programmingLanguage", ser_programming_language)   \
  X(OPT, lines_of_code_changed, std::int32_t, "linesOfCodeChanged", none)                              \
  X(OPT, chars_of_code_changed, std::int32_t, "charsOfCodeChanged", none)                              \
  X(OPT, lines_of_code_submitted, std::int32_t, "linesOfCodeSubmitted", none)
NXR_SHAPE_RECORD(TransformEvent, ORVN_SAYLOOM_TRANSFORM_EVENT)

#define ORVN_SAYLOOM_METRIC_DATA(X)                                   \
  X(REQ, metric_name, std::string, "metricName", none)                \
  X(REQ, metric_value, double, "metricValue", none)                   \
  X(REQ, timestamp, DateTime, "timestamp", none)                      \
  X(REQ, product, std::string, "product", none)                       \
  X(OPT, dimensions, DimensionList, "dimensions", ser_dimension)
NXR_SHAPE_RECORD(MetricData, ORVN_SAYLOOM_METRIC_DATA)

// ---- the union ----

// X(Variant, "jsonKey", snake_name): the variants in declaration order; each is written under its
// key by ser_<snake_name>.
#define ORVN_SAYLOOM_TELEMETRY_EVENT(X)                                                        \
  X(ChatAddMessageEvent, "chatAddMessageEvent", chat_add_message_event)                        \
  X(ChatInteractWithMessageEvent, "chatInteractWithMessageEvent", chat_interact_with_message_event) \
  X(ChatUserModificationEvent, "chatUserModificationEvent", chat_user_modification_event)      \
  X(CodeCoverageEvent, "codeCoverageEvent", code_coverage_event)                               \
  X(CodeFixAcceptanceEvent, "codeFixAcceptanceEvent", code_fix_acceptance_event)               \
  X(CodeFixGenerationEvent, "codeFixGenerationEvent", code_fix_generation_event)               \
  X(CodeScanEvent, "codeScanEvent", code_scan_event)                                           \
  X(CodeScanFailedEvent, "codeScanFailedEvent", code_scan_failed_event)                        \
  X(CodeScanRemediationsEvent, "codeScanRemediationsEvent", code_scan_remediations_event)      \
  X(CodeScanSucceededEvent, "codeScanSucceededEvent", code_scan_succeeded_event)               \
  X(DocGenerationEvent, "docGenerationEvent", doc_generation_event)                            \
  X(DocV2AcceptanceEvent, "docV2AcceptanceEvent", doc_v2_acceptance_event)                     \
  X(DocV2GenerationEvent, "docV2GenerationEvent", doc_v2_generation_event)                     \
  X(FeatureDevCodeAcceptanceEvent, "featureDevCodeAcceptanceEvent", feature_dev_code_acceptance_event) \
  X(FeatureDevCodeGenerationEvent, "featureDevCodeGenerationEvent", feature_dev_code_generation_event) \
  X(FeatureDevEvent, "featureDevEvent", feature_dev_event)                                     \
  X(InlineChatEvent, "inlineChatEvent", inline_chat_event)                                     \
  X(MetricData, "metricData", metric_data)                                                     \
  X(TerminalUserInteractionEvent, "terminalUserInteractionEvent", terminal_user_interaction_event) \
  X(TestGenerationEvent, "testGenerationEvent", test_generation_event)                         \
  X(TransformEvent, "transformEvent", transform_event)                                         \
  X(UserModificationEvent, "userModificationEvent", user_modification_event)                   \
  X(UserTriggerDecisionEvent, "userTriggerDecisionEvent", user_trigger_decision_event)

#define ORVN_SAYLOOM_UNION_ALTERNATIVE_(Variant, key, snake) Variant,
#define ORVN_SAYLOOM_UNION_MEMBERS_(Variant, key, snake)                                    \
  TelemetryEvent(Variant v) : v_(std::move(v)) {}                                           \
  const Variant* as_##snake() const { return std::get_if<Variant>(&v_); }

// Exactly one event record, or Unknown (which cannot be sent).
class TelemetryEvent {
 public:
  // An empty marker for an event that is none of the records. It keeps no name or data, so nothing
  // can be recovered from it later. It is nested in the class and so is a different type from the
  // Unknown of IdentityDetails. The struct is public so that a visitor over value() can name it,
  // while the constructor that takes it is private.
  struct Unknown {
    // With no members to compare, the result is true for any two markers. It has to exist because
    // std::variant compares its alternatives with ==; without it TelemetryEvent values could not
    // be compared, even when both hold records.
    bool operator==(const Unknown&) const = default;
  };
  // Each row becomes a converting constructor and an accessor: the MetricData row gives
  // TelemetryEvent(MetricData) and as_metric_data(). The constructors are not explicit, so a
  // record can be passed directly where an event is expected; it is copied unless moved in. An
  // accessor returns null when another alternative is held, and its pointer leads into this
  // object, so it must not outlive it or be kept across an assignment. The rows need distinct
  // types, as a repeated type would declare the same constructor twice.
  ORVN_SAYLOOM_TELEMETRY_EVENT(ORVN_SAYLOOM_UNION_MEMBERS_)
  static TelemetryEvent unknown() { return TelemetryEvent(Unknown{}); }
  // Tells the marker from a record, not a filled record from an empty one: a
  // TerminalUserInteractionEvent with none of its optional fields set is still a known event and
  // gives false. Check this before sending, because the marker has no key in the variant list to
  // be written under.
  bool is_unknown() const { return std::holds_alternative<Unknown>(v_); }
  // The held alternative is compared first, then the contents. CodeScanEvent and
  // CodeScanFailedEvent share one field table, yet two events of these types with the same job id,
  // language and timestamp are unequal, since they are separate classes. Two Unknown events are
  // equal. The compiler derives != from this.
  bool operator==(const TelemetryEvent&) const = default;
  // UserTriggerDecisionEvent(UserTriggerDecisionEvent { .. }) / Unknown
  void fmt_debug(::base::DebugFormatter& f) const;

  using Value = std::variant<ORVN_SAYLOOM_TELEMETRY_EVENT(ORVN_SAYLOOM_UNION_ALTERNATIVE_) Unknown>;
  // Lets code handle the alternatives with std::visit instead of calling the accessors one by one.
  // A visitor must accept the 23 records and Unknown. The reference leads into this object and
  // copies nothing, so it is good only while the object lives. index() follows the variant list:
  // ChatAddMessageEvent is 0, MetricData is 17, UserTriggerDecisionEvent is 22 and Unknown is 23.
  // Inserting a row shifts the later numbers, so do not store them or write them into code.
  const Value& value() const { return v_; }

 private:
  // Used by unknown() above. Being private and explicit, it keeps code outside the class from
  // getting an event without a record through an unnoticed conversion; such code has to call
  // unknown() by name.
  explicit TelemetryEvent(Unknown u) : v_(u) {}
  // Holds exactly one alternative, in a buffer large enough for the largest record, so even a
  // small FeatureDevEvent takes up that much room. The class declares constructors and hence has
  // no default one: an event starts with a record or with Unknown chosen on purpose, and not with
  // an empty first alternative. Moving from an event leaves its alternative in place with a
  // moved-from record inside, so is_unknown() does not become true and cannot be used to detect a
  // spent event.
  Value v_;
};

}  // namespace orvn_sayloom_client::types
