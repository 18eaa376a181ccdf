/*
 * Pins what the metric records emit as data points. One test converts a default-constructed record
 * of each listed type and compares name, passive flag and key order with a literal table; another
 * sets fields and follows their texts, the time and the value through the conversion; the last
 * checks the time used when none is set. The conversion consumes the record, so the checks work on
 * the resulting datum.
 */
#include "nxr_fennick_telemetry_definitions/lib.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nxr_fennick_telemetry_definitions {
namespace {

namespace m = inner::metrics;
namespace t = inner::types;
using orvn_fennick_telemetry_client::types::MetadataEntry;
using orvn_fennick_telemetry_client::types::MetricDatum;
using orvn_fennick_telemetry_client::types::Unit;

// The part of a datum that differs between records; shape_of checks the rest itself. Keys stay in
// emission order.
struct Shape {
  std::string name;
  bool passive;
  std::vector<std::string> keys;
};

// Converts a default-constructed record and reduces it to a Shape. What must hold for each record,
// unit None, value 1.0 and an empty text for each unset key, is checked here and not in the table.
template <class R>
Shape shape_of() {
  MetricDatum d = R{}.into_metric_datum();
  Shape s{d.metric_name, d.passive, {}};
  EXPECT_EQ(d.unit, Unit(Unit::Kind::None)) << d.metric_name;
  EXPECT_EQ(d.value, 1.0) << d.metric_name;
  EXPECT_TRUE(d.metadata.has_value()) << d.metric_name;
  // value_or turns absent metadata into an empty list, so the loop does not dereference an empty
  // optional and the key comparison still runs.
  for (const auto& e : d.metadata.value_or(std::vector<MetadataEntry>{})) {
    s.keys.push_back(e.key.value_or("<unset>"));
    EXPECT_EQ(e.value, std::optional<std::string>("")) << d.metric_name << " " << *e.key;
  }
  return s;
}

TEST(MetricDefinitions, NamesKeysAndPassiveFlags) {
  const std::string url = "credentialStartUrl", shell = "sayloomterminal_inTarnshell", conv = "orvanetaviConversationId";
  const std::vector<std::string> ts = {"sayloomterminal_terminal", "sayloomterminal_terminalVersion",
                                       "sayloomterminal_shell", "sayloomterminal_shellVersion"};
  // Builds the list as url, the four ts keys, then the tail: a tail of two gives 1 + 4 + 2 = 7
  // keys.
  auto with_ts = [&](std::vector<std::string> tail) {
    std::vector<std::string> k = {url};
    k.insert(k.end(), ts.begin(), ts.end());
    k.insert(k.end(), tail.begin(), tail.end());
    return k;
  };
  // Each row pairs the actual shape with the expected one. The shape_of calls run while the table
  // is built, so their own expectations report before the comparisons below.
  const std::vector<std::pair<Shape, Shape>> table = {
      {shape_of<m::OrvanetaviStartChat>(), {"orvanetavi_startChat", false, {conv, url, shell}}},
      {shape_of<m::SayloomterminalAddChatMessage>(),
       {"sayloomterminal_addChatMessage", false, {conv, url, shell, "sayloomterminal_contextFileLength"}}},
      {shape_of<m::OrvanetaviEndChat>(), {"orvanetavi_endChat", false, {conv, url, shell}}},
      {shape_of<m::SayloomterminalUserLoggedIn>(), {"sayloomterminal_userLoggedIn", false, {url, shell}}},
      {shape_of<m::SayloomterminalRefreshCredentials>(),
       {"sayloomterminal_refreshCredentials", false, {url, "requestId", "oauthFlow", "result", "reason", shell}}},
      {shape_of<m::SayloomterminalCompletionInserted>(),
       {"sayloomterminal_completionInserted", false,
        with_ts({"sayloomterminal_command", "sayloomterminal_duration", shell})}},
      {shape_of<m::SayloomterminalInlineShellActioned>(),
       {"sayloomterminal_inlineShellActioned", false,
        with_ts({"sayloomterminal_duration", "sayloomterminal_accepted", "sayloomterminal_typedCount",
                 "sayloomterminal_suggestedCount", "sayloomterminal_suggestionState", shell})}},
      {shape_of<m::SayloomterminalTranslationActioned>(),
       {"sayloomterminal_translationActioned", false,
        with_ts({"sayloomterminal_duration", "sayloomterminal_timeToSuggestion", "sayloomterminal_accepted", shell})}},
      {shape_of<m::SayloomterminalCliSubcommandExecuted>(),
       {"sayloomterminal_cliSubcommandExecuted", false, with_ts({"sayloomterminal_subcommand", shell})}},
      {shape_of<m::SayloomterminalDoctorCheckFailed>(),
       {"sayloomterminal_doctorCheckFailed", false, with_ts({"sayloomterminal_doctorCheck", shell})}},
      {shape_of<m::SayloomterminalDashboardPageViewed>(),
       {"sayloomterminal_dashboardPageViewed", false, {url, "sayloomterminal_route"}}},
      {shape_of<m::SayloomterminalMenuBarActioned>(),
       {"sayloomterminal_menuBarActioned", false, {url, "sayloomterminal_menuBarItem"}}},
      {shape_of<m::SayloomterminalKivUserMigrated>(), {"sayloomterminal_kivUserMigrated", false, {url}}},
      {shape_of<m::SayloomterminalMigrateOldClientId>(),
       {"sayloomterminal_migrateOldClientId", false, {url, "sayloomterminal_oldClientId"}}},
      {shape_of<m::SayloomterminalToolUseSuggested>(),
       {"sayloomterminal_toolUseSuggested", false,
        {url, conv, "sayloomterminal_utteranceId", "sayloomterminal_userInputId", "sayloomterminal_toolUseId",
         "sayloomterminal_toolName", "sayloomterminal_isToolUseAccepted", "sayloomterminal_isToolValid",
         "sayloomterminal_toolUseIsSuccess", "sayloomterminal_isCustomTool",
         "sayloomterminal_customToolInputTokenSize", "sayloomterminal_customToolOutputTokenSize",
         "sayloomterminal_customToolLatency"}}},
      {shape_of<m::SayloomterminalMcpServerInit>(),
       {"sayloomterminal_mcpServerInit", false,
        {conv, "sayloomterminal_mcpServerInitFailureReason", "sayloomterminal_toolsPerMcpServer"}}},
      {shape_of<m::OrvanetaviDidSelectProfile>(),
       {"orvanetavi_didSelectProfile", true,
        {"source", "orvaneTaviProfileRegion", "result", "ssoRegion", url, "profileCount"}}},
      {shape_of<m::OrvanetaviProfileState>(),
       {"orvanetavi_profileState", true, {"source", "orvaneTaviProfileRegion", "result", "ssoRegion", url}}},
  };
  // The row count goes with the 18 records: adding a record calls for a new row and a new number
  // here.
  ASSERT_EQ(table.size(), 18u);
  for (const auto& [got, want] : table) {
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.passive, want.passive) << want.name;
    // Vector equality compares order as well as content, so swapping two keys in a record fails
    // here.
    EXPECT_EQ(got.keys, want.keys) << want.name;
  }
}

TEST(MetricDefinitions, TextFormsTimeAndValue) {
  m::SayloomterminalToolUseSuggested r;
  // 1.999999999 s must come out as 1999 ms: the fraction is cut off, whereas rounding would give
  // 2000.
  r.create_time = std::chrono::system_clock::time_point(std::chrono::seconds(1) + std::chrono::nanoseconds(999'999'999));
  r.value = 0.0;
  r.sayloomterminal_is_tool_use_accepted = t::SayloomterminalIsToolUseAccepted(false);
  r.sayloomterminal_is_custom_tool = t::SayloomterminalIsCustomTool(true);
  r.sayloomterminal_custom_tool_latency = t::SayloomterminalCustomToolLatency(-5);
  r.sayloomterminal_custom_tool_input_token_size = t::SayloomterminalCustomToolInputTokenSize(0);
  // A text set to empty and a field never set, such as the one behind toolUseIsSuccess, both come
  // out as "", as the expectations below show.
  r.sayloomterminal_tool_name = t::SayloomterminalToolName("");
  r.orvanetavi_conversation_id = t::OrvanetaviConversationId(" a \"b\" ");
  auto d = std::move(r).into_metric_datum();
  EXPECT_EQ(d.epoch_timestamp, 1999);
  EXPECT_EQ(d.value, 0.0);
  ASSERT_TRUE(d.metadata);
  // Returns the value of the first entry with this key. The marker keeps an absent key apart from
  // a key whose value is empty.
  auto value_of = [&](std::string_view key) {
    for (const auto& e : *d.metadata) {
      if (e.key == key) return *e.value;
    }
    return std::string("<missing>");
  };
  EXPECT_EQ(value_of("sayloomterminal_isToolUseAccepted"), "false");
  EXPECT_EQ(value_of("sayloomterminal_isCustomTool"), "true");
  EXPECT_EQ(value_of("sayloomterminal_customToolLatency"), "-5");
  EXPECT_EQ(value_of("sayloomterminal_customToolInputTokenSize"), "0");
  EXPECT_EQ(value_of("sayloomterminal_toolName"), "");
  EXPECT_EQ(value_of("sayloomterminal_toolUseIsSuccess"), "");
  EXPECT_EQ(value_of("orvanetaviConversationId"), " a \"b\" ");
}

TEST(MetricDefinitions, NoCreateTimeIsNow) {
  // Sampled before the conversion, so the datum's time normally lies slightly later; the 50 ms
  // leave room for the run between the two readings.
  const auto now = inner::metrics::epoch_millis(std::chrono::system_clock::now());
  auto d = m::SayloomterminalKivUserMigrated{}.into_metric_datum();
  EXPECT_LE(std::abs(d.epoch_timestamp - now), 50);
  // One millisecond before the epoch gives -1, so earlier times stay negative instead of being
  // clamped to zero.
  EXPECT_EQ(inner::metrics::epoch_millis(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1))), -1);
}

}  // namespace
}  // namespace nxr_fennick_telemetry_definitions
