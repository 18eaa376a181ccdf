// The telemetry records' writers and builders: golden bodies for the presence classes, the
// irregular keys, escapes, timestamps and doubles (checked by python3 too), the builders' first
// missing field, the redacted diagnostic and the Unknown union.
#include "orvn_sayloom_client/protocol_serde/telemetry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/process.hpp"

namespace orvn_sayloom_client::protocol_serde {
namespace {

using namespace types;
using nxr_trelk_json::serialize::JsonObjectWriter;
using operation::send_telemetry_event::SendTelemetryEventInput;

// Runs one writer over a fresh root object, in the same open, write, finish order as the request
// body, so the result can be compared as complete JSON. Any function taking (obj, record) fits,
// including the union's writer.
template <class Record, class Writer>
std::string object(const Record& record, Writer writer) {
  std::string out;
  JsonObjectWriter obj(out);
  auto written = writer(obj, record);
  // An EXPECT lets the helper still return its text after a failed write, so the caller's
  // comparison reports what was produced as well.
  EXPECT_TRUE(written) << (written ? "" : written.error().message());
  obj.finish();
  return out;
}
// The record a builder chain builds (the chain's builder is a reference, so it is moved here).
template <class B>
auto make(B&& builder) {
  // Meant for builders with their required fields set. A builder that should be refused goes
  // through try_build, which hands the result back unjudged.
  auto built = std::move(builder).build();
  EXPECT_TRUE(built) << (built ? std::string() : built.error().message());
  // The auto return type makes this a record by value, so nothing refers to the local result after
  // the return.
  return std::move(*built);
}
// Keeps the build result itself, success or error, for the tests that read the error text.
template <class B>
auto try_build(B&& builder) {
  return std::move(builder).build();
}

// The parameter is the union, so passing a plain record converts it first, and the text then
// includes the variant's key around the record's object.
std::string event_body(const TelemetryEvent& event) { return object(event, ser_telemetry_event); }

// Shortens the nested record that several events require.
ProgrammingLanguage language(std::string name) { return make(ProgrammingLanguage::builder().language_name(std::move(name))); }

// Returns a builder rather than a record, with just the seven required members set, so a test can
// add optional members or clear a required one before building. The setters return a reference to
// the temporary builder, hence the move into the returned value before that temporary ends.
UserTriggerDecisionEventBuilder required_decision() {
  return std::move(UserTriggerDecisionEvent::builder()
                       .session_id("s-1")
                       .request_id("r-1")
                       .programming_language(language("shell"))
                       .completion_type(CompletionType::Kind::Line)
                       .suggestion_state(SuggestionState::Kind::Accept)
                       .recommendation_latency_milliseconds(250.0)
                       .timestamp(DateTime::from_secs(1700000000)));
}

// Runs python3 over `script` with `arg` as its one argument; its standard output.
std::string python(const std::string& script, const std::string& arg) {
  // With -c the script text is the program and arg arrives as sys.argv[1], so no shell quoting is
  // involved.
  base::process::Command cmd("/usr/bin/python3");
  cmd.args({"-c", script, arg});
  auto out = base::process::output_blocking(std::move(cmd));
  // A failed run is recorded here, yet the caller goes on with whatever output there is, possibly
  // an empty string. Callers must therefore check for something that should be present, not just
  // for the absence of an error word.
  EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_bytes : std::string("python3 did not run"));
  return out ? out->stdout_bytes : std::string();
}

// Pins when a member appears. Required members are written even at zero, unset optional members
// are left out, and a list that is set but empty is written as []. Some counts are left out at
// zero: in the modification case the two required counts appear as 0 while
// added_character_count(0) disappears.
TEST(TelemetryWriters, PresenceClassesGoldenBodies) {
  struct Case {
    std::string name;
    // Held as the union, so the cases can mix record types in one vector.
    TelemetryEvent event;
    // The exact text, so member order and number format count as well as content.
    std::string body;
  };
  // Members come out in the record's order, not the order of the setter calls. The streak 1 case
  // sets streak_length before added_ide_diagnostics, yet streakLength is written last.
  // Whole-second timestamps have no decimal point (1700000000), while doubles keep one (250.0).
  const std::vector<Case> cases = {
      {"decision, required members only: seven keys, no customization between the second and third", make(required_decision()),
       R"({"userTriggerDecisionEvent":{"sessionId":"s-1","requestId":"r-1","programmingLanguage":{"languageName":"shell"},)"
       R"("completionType":"LINE","suggestionState":"ACCEPT","recommendationLatencyMilliseconds":250.0,"timestamp":1700000000}})"},
      {"decision, streak 0 left out", make(std::move(required_decision().streak_length(0).generated_line(0))),
       R"({"userTriggerDecisionEvent":{"sessionId":"s-1","requestId":"r-1","programmingLanguage":{"languageName":"shell"},)"
       R"("completionType":"LINE","suggestionState":"ACCEPT","recommendationLatencyMilliseconds":250.0,"timestamp":1700000000}})"},
      {"decision, streak 1 and an empty diagnostic list written",
       make(std::move(required_decision().streak_length(1).added_ide_diagnostics({}))),
       R"({"userTriggerDecisionEvent":{"sessionId":"s-1","requestId":"r-1","programmingLanguage":{"languageName":"shell"},)"
       R"("completionType":"LINE","suggestionState":"ACCEPT","recommendationLatencyMilliseconds":250.0,"timestamp":1700000000,)"
       R"("addedIdeDiagnostics":[],"streakLength":1}})"},
      {"modification writes its zero required counts",
       make(UserModificationEvent::builder()
                .session_id("s")
                .request_id("r")
                .programming_language(language("rust"))
                .modification_percentage(0.0)
                .timestamp(DateTime::from_secs(5))
                .accepted_character_count(0)
                .unmodified_accepted_character_count(0)
                .added_character_count(0)),
       R"({"userModificationEvent":{"sessionId":"s","requestId":"r","programmingLanguage":{"languageName":"rust"},)"
       R"("modificationPercentage":0.0,"timestamp":5,"acceptedCharacterCount":0,"unmodifiedAcceptedCharacterCount":0}})"},
      {"chat message with empty chunk times and the lower-case l latency",
       make(ChatAddMessageEvent::builder()
                .conversation_id("c")
                .message_id("m")
                .time_between_chunks({})
                .full_responselatency(12.5)
                .has_code_snippet(false)),
       R"({"chatAddMessageEvent":{"conversationId":"c","messageId":"m","hasCodeSnippet":false,"timeBetweenChunks":[],)"
       R"("fullResponselatency":12.5}})"},
      {"chat message with chunk times and without the list",
       make(ChatAddMessageEvent::builder().conversation_id("c").message_id("m").time_between_chunks({1.0, 0.5})),
       R"({"chatAddMessageEvent":{"conversationId":"c","messageId":"m","timeBetweenChunks":[1.0,0.5]}})"},
      {"empty terminal interaction", make(TerminalUserInteractionEvent::builder()), R"({"terminalUserInteractionEvent":{}})"},
      {"doc generation leaves its zero counts out",
       make(DocGenerationEvent::builder().conversation_id("c").number_of_add_chars(0)),
       R"({"docGenerationEvent":{"conversationId":"c"}})"},
      {"doc v2 acceptance writes them",
       make(DocV2AcceptanceEvent::builder()
                .conversation_id("c")
                .number_of_added_chars(0)
                .number_of_added_lines(0)
                .number_of_added_files(0)
                .user_decision(DocUserDecision::Kind::Reject)
                .interaction_type(DocInteractionType::Kind::UpdateReadme)
                .number_of_navigations(0)
                .folder_level(DocFolderLevel::Kind::SubFolder)),
       R"({"docV2AcceptanceEvent":{"conversationId":"c","numberOfAddedChars":0,"numberOfAddedLines":0,"numberOfAddedFiles":0,)"
       R"("userDecision":"REJECT","interactionType":"UPDATE_README","numberOfNavigations":0,"folderLevel":"SUB_FOLDER"}})"},
      {"scan succeeded with no findings",
       make(CodeScanSucceededEvent::builder()
                .programming_language(language("c"))
                .code_scan_job_id("j")
                .timestamp(DateTime::from_secs(1))
                .number_of_findings(0)),
       R"({"codeScanSucceededEvent":{"programmingLanguage":{"languageName":"c"},"codeScanJobId":"j","timestamp":1,)"
       R"("numberOfFindings":0}})"},
      {"remediations: empty, then the capital-C key", make(CodeScanRemediationsEvent::builder()),
       R"({"codeScanRemediationsEvent":{}})"},
      {"remediations with a type",
       make(CodeScanRemediationsEvent::builder()
                .code_scan_remediations_event_type(CodeScanRemediationsEventType::Kind::CodescanIssueHover)
                .includes_fix(true)),
       R"({"codeScanRemediationsEvent":{"CodeScanRemediationsEventType":"CODESCAN_ISSUE_HOVER","includesFix":true}})"},
      {"metric data: empty dimensions, a name-only dimension",
       make(MetricData::builder()
                .metric_name("n")
                .metric_value(-2.0)
                .timestamp(DateTime::from_secs(0))
                .product("p")
                .dimensions({})),
       R"({"metricData":{"metricName":"n","metricValue":-2.0,"timestamp":0,"product":"p","dimensions":[]}})"},
      {"metric data with dimensions",
       make(MetricData::builder()
                .metric_name("n")
                .metric_value(1.0)
                .timestamp(DateTime::from_secs(0))
                .product("p")
                .dimensions({make(Dimension::builder().name("k")), make(Dimension::builder()),
                             make(Dimension::builder().name("a").value("b"))})),
       R"({"metricData":{"metricName":"n","metricValue":1.0,"timestamp":0,"product":"p",)"
       R"("dimensions":[{"name":"k"},{},{"name":"a","value":"b"}]}})"},
      {"transform without a timestamp", make(TransformEvent::builder().job_id("j").lines_of_code_changed(-3)),
       R"({"transformEvent":{"jobId":"j","linesOfCodeChanged":-3}})"},
      {"feature development events",
       make(FeatureDevCodeGenerationEvent::builder().conversation_id("c").lines_of_code_generated(0).characters_of_code_generated(
           7)),
       R"({"featureDevCodeGenerationEvent":{"conversationId":"c","linesOfCodeGenerated":0,"charactersOfCodeGenerated":7}})"},
      {"feature development event", make(FeatureDevEvent::builder().conversation_id("c")),
       R"({"featureDevEvent":{"conversationId":"c"}})"},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(event_body(c.event), c.body) << c.name;
}

// Covers the records nested in others, and the enumerations both with known kinds and with texts
// outside their tables.
TEST(TelemetryWriters, SharedRecordsEnumerationsAndUnknownTexts) {
  // The three members set here are the ones the record is expected to need. The two optional ones,
  // client id and IDE version, are left unset and must not show up as null.
  const auto context = make(UserContext::builder()
                                .ide_category(IdeCategory::Kind::Cli)
                                .operating_system(OperatingSystem::Kind::Linux)
                                .product("Sayloom"));
  EXPECT_EQ(object(context, ser_user_context), R"({"ideCategory":"CLI","operatingSystem":"LINUX","product":"Sayloom"})");
  // NOTEPAD is not among the known categories. The enumeration keeps such a text, and the writer
  // sends it out unchanged instead of failing, unlike the unknown variant of the union.
  const auto notepad = make(UserContext::builder()
                                .ide_category(IdeCategory::from("NOTEPAD"))
                                .operating_system(OperatingSystem::from(""))
                                .product("p")
                                .client_id("id")
                                .ide_version("1.2"));
  EXPECT_EQ(object(notepad, ser_user_context),
            R"({"ideCategory":"NOTEPAD","operatingSystem":"","product":"p","clientId":"id","ideVersion":"1.2"})");

  // With only the type set, the range, source and severity are left out.
  EXPECT_EQ(object(make(IdeDiagnostic::builder().ide_diagnostic_type(IdeDiagnosticType::Kind::TypeError)), ser_ide_diagnostic),
            R"({"ideDiagnosticType":"TYPE_ERROR"})");
  // Built from the inside out, because each setter takes a finished record. The start character is
  // 0 and must still be written, since a position without it would be incomplete.
  const auto range = make(Range::builder()
                              .start(make(Position::builder().line(3).character(0)))
                              .end(make(Position::builder().line(3).character(12))));
  EXPECT_EQ(object(range, ser_range), R"({"start":{"line":3,"character":0},"end":{"line":3,"character":12}})");
  const auto full = make(IdeDiagnostic::builder()
                             .range(range)
                             .source("lint")
                             .severity(DiagnosticSeverity::Kind::Warning)
                             .ide_diagnostic_type(IdeDiagnosticType::Kind::BestPractice));
  // Goes two levels down, diagnostic to range to position, and so checks that each nested object
  // is closed before the next member of its parent starts.
  EXPECT_EQ(object(full, ser_ide_diagnostic),
            R"({"range":{"start":{"line":3,"character":0},"end":{"line":3,"character":12}},"source":"lint",)"
            R"("severity":"WARNING","ideDiagnosticType":"BEST_PRACTICE"})");

  // Every enumeration's texts in order (spot checks of the tables' spellings).
  EXPECT_EQ(OptOutPreference(OptOutPreference::Kind::Optout).as_str(), "OPTOUT");
  // The written text is not always derivable by a simple rule from what a reader expects, so a few
  // longer spellings are pinned directly.
  EXPECT_EQ(UserIntent(UserIntent::Kind::GenerateBrimvaleTemplate).as_str(), "GENERATE_BRIMVALE_TEMPLATE");
  EXPECT_EQ(TerminalUserInteractionEventType(TerminalUserInteractionEventType::Kind::SayloomTerminalTranslationAction).as_str(),
            "SAYLOOM_TERMINAL_TRANSLATION_ACTION");
  // These sizes change whenever a kind is added to or removed from a table, so such an edit has to
  // be repeated here.
  EXPECT_EQ(ChatMessageInteractionType::entries().size(), 9u);
  EXPECT_EQ(UserIntent::entries().size(), 10u);
  EXPECT_EQ(IdeCategory::entries().size(), 7u);
}

TEST(TelemetryWriters, EscapesTimestampsAndDoubles) {
  // Sends the text through the complete event path rather than calling a string escaper alone.
  auto terminal = [](std::string command) {
    return event_body(make(TerminalUserInteractionEvent::builder().cli_tool_command(std::move(command))));
  };
  EXPECT_EQ(terminal(std::string("a\x01"
                                 "b\n\"c\"/d\\\t\xc3\xa9")),
            R"({"terminalUserInteractionEvent":{"cliToolCommand":"a\u0001b\n\"c\"/d\\\té"}})");

  // The timestamp is the last member written for this event, which lets the next helper append
  // just the closing braces.
  auto stamp = [](DateTime t) {
    return event_body(make(CodeScanEvent::builder().programming_language(language("x")).code_scan_job_id("j").timestamp(t)));
  };
  // The two closing braces end the event's record and the object that holds the variant's key.
  auto expect_stamp = [&](DateTime t, std::string_view text) {
    EXPECT_EQ(stamp(t), R"({"codeScanEvent":{"programmingLanguage":{"languageName":"x"},"codeScanJobId":"j","timestamp":)" +
                            std::string(text) + "}}");
  };
  // Fractions are cut after their last nonzero digit: 500,000,000 nanoseconds give .5 and
  // 250,000,000 give .25, while zero nanoseconds give no point at all.
  expect_stamp(DateTime::from_secs_and_nanos(1700000000, 500'000'000), "1700000000.5");
  expect_stamp(DateTime::from_secs_and_nanos(1, 250'000'000), "1.25");
  expect_stamp(DateTime::from_secs_and_nanos(7, 0), "7");
  // One nanosecond needs all nine decimal places. Losing the leading zeros would turn it into 0.1
  // seconds.
  expect_stamp(DateTime::from_secs_and_nanos(0, 1), "0.000000001");

  // Doubles: our text beside python's repr of the same bits (same value, same digits); the
  // non-finite values as quoted words.
  const std::vector<double> values = {1.0, 0.0, 1e16, 1e-6, 1.5e300, 0.1, 123456.789, -2.5e-10, 5e-324};
  // Collects one [text, hex] pair per value, so a single python run can check them all.
  nlohmann::json rows = nlohmann::json::array();
  for (double v : values) {
    // Only the latency is set beside the two ids, so the number is the last thing before the
    // closing braces.
    const std::string body =
        event_body(make(ChatAddMessageEvent::builder().conversation_id("c").message_id("m").full_responselatency(v)));
    const std::string prefix = R"({"chatAddMessageEvent":{"conversationId":"c","messageId":"m","fullResponselatency":)";
    // Searching from position 0 backwards can match only at the start, which makes this a
    // starts-with test. It is an ASSERT because the cut below relies on the prefix being there.
    ASSERT_EQ(body.rfind(prefix, 0), 0u) << body;
    // Removes the prefix and the final two braces. For 1.0 the body ends in :1.0}} and the text
    // left is 1.0.
    const std::string text = body.substr(prefix.size(), body.size() - prefix.size() - 2);
    // The hex form states the double exactly, so python rebuilds the same value without relying on
    // the decimal text under test. For example, 1.0 becomes 0x1p+0.
    rows.push_back({text, fmt::format("{:a}", v)});
  }
  // digits() drops the exponent, sign, point and outer zeros, so 1e16 and python's 1e+16 both
  // reduce to 1, and a zero value falls back to "0". It ignores magnitude, which is why
  // float(text) == v is checked too. The last condition requires a point or an exponent, so
  // writing 1.0 as 1 would be a mismatch.
  const std::string check = R"(
import json, sys
def digits(t):
    m = t.lower().split("e")[0].replace("-", "").replace(".", "").lstrip("0").rstrip("0")
    return m or "0"
for text, hexed in json.loads(sys.argv[1]):
    v = float.fromhex(hexed)
    ok = float(text) == v and digits(text) == digits(repr(v)) and ("." in text or "e" in text)
    print(text, repr(v), "ok" if ok else "MISMATCH")
)";
  const std::string report = python(check, rows.dump());
  EXPECT_EQ(report.find("MISMATCH"), std::string::npos) << report;
  // The script prints one line per value, nine here. Without this count, an empty report from a
  // python run that failed would pass the MISMATCH check above.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), static_cast<long>(values.size())) << report;

  // JSON has no number for these values, so the expected words carry their own quotes and appear
  // as strings.
  for (auto [v, word] : {std::pair{std::nan(""), "\"NaN\""}, std::pair{std::numeric_limits<double>::infinity(), "\"Infinity\""},
                         std::pair{-std::numeric_limits<double>::infinity(), "\"-Infinity\""}}) {
    // The prefix is wrapped in std::string because + cannot join two character pointers.
    EXPECT_EQ(
        event_body(make(ChatAddMessageEvent::builder().conversation_id("c").message_id("m").full_responselatency(v))),
        std::string(R"({"chatAddMessageEvent":{"conversationId":"c","messageId":"m","fullResponselatency":)") + word + "}}");
  }
}

// Sets every member of the decision that the expected key list names, since a member left out
// would hide a mistake in its place in the order.
TEST(TelemetryWriters, AFullBodyKeepsItsOrderAndHoldsNoNullForPython) {
  // Has a source and the required type but no range or severity, which gives the short two-key
  // object looked for at the end.
  const auto diagnostic = make(IdeDiagnostic::builder().source("s").ide_diagnostic_type(IdeDiagnosticType::Kind::Security));
  // The counts are all nonzero because a zero could leave its key out and break the expected list.
  // Reusing the diagnostic once in the added list and twice in the removed list yields three equal
  // objects.
  const auto decision = make(std::move(required_decision()
                                           .customization_qel("cq")
                                           .trigger_to_response_latency_milliseconds(1.5)
                                           .suggestion_reference_count(1)
                                           .generated_line(2)
                                           .number_of_recommendations(3)
                                           .perceived_latency_milliseconds(4.0)
                                           .accepted_character_count(5)
                                           .added_ide_diagnostics({diagnostic})
                                           .removed_ide_diagnostics({diagnostic, diagnostic})
                                           .added_character_count(6)
                                           .deleted_character_count(7)
                                           .streak_length(8)));
  // Fills all six root members, so the root's key line below is complete.
  const auto input = make(SendTelemetryEventInput::builder()
                              .client_token("t")
                              .telemetry_event(decision)
                              .opt_out_preference(OptOutPreference::Kind::Optin)
                              .user_context(make(UserContext::builder()
                                                     .ide_category(IdeCategory::Kind::Cli)
                                                     .operating_system(OperatingSystem::Kind::Linux)
                                                     .product("Sayloom")))
                              .profile_qel("pq")
                              .model_id("mi"));
  auto body = ser_send_telemetry_event_input(input);
  // An ASSERT, since the next line reads the bytes of a body that must exist.
  ASSERT_TRUE(body);
  const std::string text(*body->bytes());
  // The hook receives each object's pairs as a list, in text order, and records the keys before a
  // dict is made. It also stops on a null member. A failed assert makes python exit with an error,
  // which the helper reports.
  const std::string check = R"(
import json, sys
orders = []
def hook(pairs):
    orders.append([k for k, _ in pairs])
    for _, v in pairs:
        assert v is not None, "null"
    return dict(pairs)
json.loads(sys.argv[1], object_pairs_hook=hook)
for o in orders:
    print(",".join(o))
)";
  // The lines start with languageName, the first object to close, and end with the root's keys.
  const std::string report = python(check, text);
  // Inner objects close first.
  EXPECT_NE(report.find("sessionId,requestId,customizationQel,programmingLanguage,completionType,suggestionState,"
                        "recommendationLatencyMilliseconds,timestamp,triggerToResponseLatencyMilliseconds,"
                        "suggestionReferenceCount,generatedLine,numberOfRecommendations,perceivedLatencyMilliseconds,"
                        "acceptedCharacterCount,addedIdeDiagnostics,removedIdeDiagnostics,addedCharacterCount,"
                        "deletedCharacterCount,streakLength\n"),
            std::string::npos)
      << report;
  // The newline on both sides makes this match a whole line, so an extra key at the start or end
  // of the root object would fail.
  EXPECT_NE(report.find("\nclientToken,telemetryEvent,optOutPreference,userContext,profileQel,modelId\n"), std::string::npos)
      << report;
  // Matches the short diagnostics as whole lines, which shows that their unset range and severity
  // left no keys behind.
  EXPECT_NE(report.find("\nsource,ideDiagnosticType\n"), std::string::npos) << report;
}

// An unknown event must fail both in the union writer and in the full body, never turning into an
// empty or partial request.
TEST(TelemetryWriters, AnUnknownEventIsRefusedWithItsText) {
  // Set up by hand because object() expects the write to succeed and would finish the text.
  std::string out;
  JsonObjectWriter obj(out);
  auto written = ser_telemetry_event(obj, TelemetryEvent::unknown());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "Cannot serialize `TelemetryEvent::Unknown`. Unknown union variants cannot be serialized. This can occur when "
            "round-tripping a response from the server that was not recognized by the SDK. Consider upgrading to the "
            "latest version of the SDK.");
  // The brace comes from opening the root object. No key follows it, so the refusal happened
  // before anything was added.
  EXPECT_EQ(out, "{");  // nothing of the union was written

  // The client token could be written, but the event's error still makes the whole call fail.
  auto body = ser_send_telemetry_event_input(
      make(SendTelemetryEventInput::builder().client_token("t").telemetry_event(TelemetryEvent::unknown())));
  ASSERT_FALSE(body);
  // Without an event the body is what is set, never null.
  auto empty = ser_send_telemetry_event_input(
      make(SendTelemetryEventInput::builder().opt_out_preference(OptOutPreference::from("MAYBE"))));
  ASSERT_TRUE(empty);
  // The unset client token and event leave no trace, and the preference text outside the table is
  // kept as given.
  EXPECT_EQ(*empty->bytes(), R"({"optOutPreference":"MAYBE"})");
}

// The field reported depends on the record's order, not on which setters were called or when.
TEST(TelemetryBuilders, ReportTheFirstMissingFieldInDeclarationOrder) {
  struct Case {
    std::string name;
    // Empty when the build succeeded, which none of these cases should do.
    std::optional<std::string> error;  // the build error's text
    std::string field;
    std::string record;
  };
  // Reduces a build result to its error text, so results for different record types fit in one
  // Case. The return type is spelled out because the two returns have different types.
  auto drop = [](auto built) -> std::optional<std::string> {
    if (!built) return built.error().message();
    return std::nullopt;
  };
  // The second case sets completion_type but not programming_language or the later required
  // members, and the error names programming_language because it comes first among those missing.
  // The set_ calls with nullopt clear a field that required_decision() had already filled.
  const std::vector<Case> cases = {
      {"decision with nothing", drop(try_build(UserTriggerDecisionEvent::builder())), "session_id", "UserTriggerDecisionEvent"},
      {"decision with the two ids",
       drop(try_build(
           UserTriggerDecisionEvent::builder().session_id("s").request_id("r").completion_type(CompletionType::Kind::Block))),
       "programming_language", "UserTriggerDecisionEvent"},
      {"decision without the latency",
       drop(try_build(std::move(required_decision().set_recommendation_latency_milliseconds(std::nullopt)))),
       "recommendation_latency_milliseconds", "UserTriggerDecisionEvent"},
      {"decision without the timestamp", drop(try_build(std::move(required_decision().set_timestamp(std::nullopt)))), "timestamp",
       "UserTriggerDecisionEvent"},
      {"chat message with only a message id", drop(try_build(ChatAddMessageEvent::builder().message_id("m"))), "conversation_id",
       "ChatAddMessageEvent"},
      {"chat message with only a conversation id", drop(try_build(ChatAddMessageEvent::builder().conversation_id("c"))),
       "message_id", "ChatAddMessageEvent"},
      {"context with only a product", drop(try_build(UserContext::builder().product("p"))), "ide_category", "UserContext"},
      {"context without the product",
       drop(try_build(UserContext::builder().ide_category(IdeCategory::Kind::Cli).operating_system(OperatingSystem::Kind::Mac))),
       "product", "UserContext"},
  };
  for (const auto& c : cases) {
    // An ASSERT, because the comparison below dereferences the optional.
    ASSERT_TRUE(c.error) << c.name;
    // For the first case the full message reads "session_id was missing: session_id was not
    // specified but it is required when building UserTriggerDecisionEvent".
    const std::string details = c.field + " was not specified but it is required when building " + c.record;
    EXPECT_EQ(*c.error, c.field + " was missing: " + details) << c.name;
  }
  // Unset counts are zero, unset latencies and lists absent.
  const auto built = make(required_decision());
  // A count that was never set reads as a plain 0, the same as one set to 0. This fits the body
  // cases above, where a zero streak is left out.
  EXPECT_EQ(built.streak_length(), 0);
  EXPECT_EQ(built.accepted_character_count(), 0);
  // Latencies and lists stay optional in the built record, so an empty list can still be told
  // apart from an unset one.
  EXPECT_EQ(built.perceived_latency_milliseconds(), std::nullopt);
  EXPECT_EQ(built.added_ide_diagnostics(), std::nullopt);
}

// Debug text may end up in logs, so the source must not appear there, while the other fields stay
// readable.
TEST(TelemetryRecords, DebugFormsHideTheDiagnosticSource) {
  // Both a set and an unset source must print the same words, so the output does not even tell
  // whether there was one.
  for (std::optional<std::string> source : {std::optional<std::string>("secret-path"), std::optional<std::string>()}) {
    // set_source takes the optional itself, which lets the loop pass the unset value through the
    // same call.
    const auto d = make(IdeDiagnostic::builder().set_source(source).ide_diagnostic_type(IdeDiagnosticType::Kind::Other));
    EXPECT_EQ(
        base::debug_string(d),
        R"(IdeDiagnostic { range: None, source: "*** Sensitive Data Redacted ***", severity: None, ide_diagnostic_type: Other })");
  }
  EXPECT_EQ(base::debug_string(language("go")), R"(ProgrammingLanguage { language_name: "go" })");
  EXPECT_EQ(base::debug_string(make(Position::builder().line(1).character(2))), "Position { line: 1, character: 2 }");
  // A text outside the table stays visible in the debug form, wrapped to mark it as unknown.
  EXPECT_EQ(base::debug_string(IdeCategory::from("NOTEPAD")), R"(Unknown(UnknownVariantValue("NOTEPAD")))");
  // The union prints its variant's name around the record's own form, so the name shows twice.
  EXPECT_EQ(base::debug_string(TelemetryEvent(make(FeatureDevEvent::builder().conversation_id("c")))),
            R"(FeatureDevEvent(FeatureDevEvent { conversation_id: "c" }))");
  EXPECT_EQ(base::debug_string(TelemetryEvent::unknown()), "Unknown");
}

}  // namespace
}  // namespace orvn_sayloom_client::protocol_serde
