#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_telemetry_core/lib.hpp"
#include "orvn_fennick_telemetry_client/protocol_serde.hpp"
#include "test_support/child.hpp"

namespace kiv_telemetry_core {
namespace {

using ET = EventType;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// 1,700,000,000.123456789 s after the epoch: 1700000000123 ms.
const auto kTime = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(123'456'789));
const std::string kUrl = "https://start.example/u";

std::string datum_json(Event e) {
  auto d = std::move(e).into_metric_datum();
  EXPECT_TRUE(d.has_value());
  std::string out;
  nxr_trelk_json::serialize::JsonObjectWriter w(out);
  orvn_fennick_telemetry_client::protocol_serde::ser_metric_datum(w, *d);
  w.finish();
  return out;
}

// The expected JSON of a datum stamped kTime.
std::string want(std::string_view name, const Pairs& pairs, bool passive = false) {
  std::string out = fmt::format(R"({{"MetricName":"{}","EpochTimestamp":1700000000123,"Unit":"None","Value":1.0,"Metadata":[)", name);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out += fmt::format(R"({}{{"Key":"{}","Value":"{}"}})", i ? "," : "", pairs[i].first, pairs[i].second);
  }
  out += passive ? R"(],"Passive":true})" : "]}";
  return out;
}

Event at(EventType ty, std::optional<std::string> url = kUrl) { return Event{kTime, std::move(url), std::move(ty)}; }

// The cloud-shell flag is cached per process: each case runs in a child with a known environment.
void golden_table(const std::string& in_shell) {
  const std::string s = in_shell;
  const Pairs ts_empty = {{"sayloomterminal_terminal", ""},
                          {"sayloomterminal_terminalVersion", ""},
                          {"sayloomterminal_shell", ""},
                          {"sayloomterminal_shellVersion", ""}};
  auto url_ts = [&](Pairs ts, Pairs tail) {
    Pairs p = {{"credentialStartUrl", kUrl}};
    p.insert(p.end(), ts.begin(), ts.end());
    p.insert(p.end(), tail.begin(), tail.end());
    return p;
  };
  const Pairs ts_full = {{"sayloomterminal_terminal", "kitty"},
                         {"sayloomterminal_terminalVersion", "0.3"},
                         {"sayloomterminal_shell", "zsh"},
                         {"sayloomterminal_shellVersion", "5.9"}};
  struct Row {
    Event event;
    std::string json;
  };
  std::vector<Row> rows;
  rows.push_back({at(ET::UserLoggedIn{}),
                  want("sayloomterminal_userLoggedIn", {{"credentialStartUrl", kUrl}, {"sayloomterminal_inTarnshell", s}})});
  rows.push_back({at(ET::RefreshCredentials{"rq-1", TelemetryResult::Cancelled, std::nullopt, "DeviceCode"}),
                  want("sayloomterminal_refreshCredentials", {{"credentialStartUrl", kUrl},
                                                              {"requestId", "rq-1"},
                                                              {"oauthFlow", "DeviceCode"},
                                                              {"result", "Cancelled"},
                                                              {"reason", ""},
                                                              {"sayloomterminal_inTarnshell", s}})});
  rows.push_back({at(ET::CompletionInserted{"git", "kitty", std::nullopt}, std::nullopt),
                  want("sayloomterminal_completionInserted", {{"credentialStartUrl", ""},
                                                              {"sayloomterminal_terminal", "kitty"},
                                                              {"sayloomterminal_terminalVersion", ""},
                                                              {"sayloomterminal_shell", ""},
                                                              {"sayloomterminal_shellVersion", ""},
                                                              {"sayloomterminal_command", "git"},
                                                              {"sayloomterminal_duration", ""},
                                                              {"sayloomterminal_inTarnshell", s}})});
  rows.push_back({at(ET::InlineShellCompletionActioned{"sess", "req", SuggestionState::Accept, std::nullopt, -3, 2,
                                                       Duration{1, 5}, "kitty", "0.3", "zsh", "5.9"}),
                  want("sayloomterminal_inlineShellActioned",
                       url_ts(ts_full, {{"sayloomterminal_duration", ""},
                                        {"sayloomterminal_accepted", "true"},
                                        {"sayloomterminal_typedCount", ""},
                                        {"sayloomterminal_suggestedCount", "-3"},
                                        {"sayloomterminal_suggestionState", "ACCEPT"},
                                        {"sayloomterminal_inTarnshell", s}}))});
  rows.push_back({at(ET::TranslationActioned{Duration{9, 0}, SuggestionState::Reject}),
                  want("sayloomterminal_translationActioned",
                       url_ts(ts_empty, {{"sayloomterminal_duration", ""},
                                         {"sayloomterminal_timeToSuggestion", ""},
                                         {"sayloomterminal_accepted", "false"},
                                         {"sayloomterminal_inTarnshell", s}}))});
  rows.push_back({at(ET::CliSubcommandExecuted{"doctor", "kitty", "0.3", "zsh", "5.9"}),
                  want("sayloomterminal_cliSubcommandExecuted",
                       url_ts(ts_full, {{"sayloomterminal_subcommand", "doctor"}, {"sayloomterminal_inTarnshell", s}}))});
  rows.push_back({at(ET::DoctorCheckFailed{"path"}),
                  want("sayloomterminal_doctorCheckFailed",
                       url_ts(ts_empty, {{"sayloomterminal_doctorCheck", "path"}, {"sayloomterminal_inTarnshell", s}}))});
  rows.push_back({at(ET::DashboardPageViewed{"/settings"}),
                  want("sayloomterminal_dashboardPageViewed", {{"credentialStartUrl", kUrl}, {"sayloomterminal_route", "/settings"}})});
  rows.push_back({at(ET::MenuBarActioned{std::nullopt}),
                  want("sayloomterminal_menuBarActioned", {{"credentialStartUrl", kUrl}, {"sayloomterminal_menuBarItem", ""}})});
  rows.push_back({at(ET::KivUserMigrated{}), want("sayloomterminal_kivUserMigrated", {{"credentialStartUrl", kUrl}})});
  rows.push_back({at(ET::ChatStart{"conv"}), want("orvanetavi_startChat", {{"orvanetaviConversationId", "conv"},
                                                                           {"credentialStartUrl", kUrl},
                                                                           {"sayloomterminal_inTarnshell", s}})});
  rows.push_back({at(ET::ChatEnd{"conv"}), want("orvanetavi_endChat", {{"orvanetaviConversationId", "conv"},
                                                                       {"credentialStartUrl", kUrl},
                                                                       {"sayloomterminal_inTarnshell", s}})});
  rows.push_back({at(ET::ChatAddedMessage{"conv", "msg", 18'446'744'073'709'551'615u}),
                  want("sayloomterminal_addChatMessage", {{"orvanetaviConversationId", "conv"},
                                                          {"credentialStartUrl", kUrl},
                                                          {"sayloomterminal_inTarnshell", s},
                                                          {"sayloomterminal_contextFileLength", "-1"}})});
  rows.push_back({at(ET::MigrateClientId{"0b1c2d3e-0000-4000-8000-000000000000"}),
                  want("sayloomterminal_migrateOldClientId",
                       {{"credentialStartUrl", kUrl}, {"sayloomterminal_oldClientId", "0b1c2d3e-0000-4000-8000-000000000000"}})});
  rows.push_back({at(ET::ToolUseSuggested{"conv", "utt", std::nullopt, "tu", "fs_read", true, std::nullopt, false, false,
                                          (std::uint64_t{1} << 63) + 1, 7, std::nullopt}),
                  want("sayloomterminal_toolUseSuggested", {{"credentialStartUrl", kUrl},
                                                            {"orvanetaviConversationId", "conv"},
                                                            {"sayloomterminal_utteranceId", "utt"},
                                                            {"sayloomterminal_userInputId", ""},
                                                            {"sayloomterminal_toolUseId", "tu"},
                                                            {"sayloomterminal_toolName", "fs_read"},
                                                            {"sayloomterminal_isToolUseAccepted", "true"},
                                                            {"sayloomterminal_isToolValid", "false"},
                                                            {"sayloomterminal_toolUseIsSuccess", ""},
                                                            {"sayloomterminal_isCustomTool", "false"},
                                                            {"sayloomterminal_customToolInputTokenSize", "-9223372036854775807"},
                                                            {"sayloomterminal_customToolOutputTokenSize", "7"},
                                                            {"sayloomterminal_customToolLatency", ""}})});
  rows.push_back({at(ET::McpServerInit{"conv", std::nullopt, 0}),
                  want("sayloomterminal_mcpServerInit", {{"orvanetaviConversationId", "conv"},
                                                         {"sayloomterminal_mcpServerInitFailureReason", ""},
                                                         {"sayloomterminal_toolsPerMcpServer", "0"}})});
  rows.push_back({at(ET::DidSelectProfile{TaviProfileSwitchIntent::Reload, "us-east-1", TelemetryResult::Succeeded,
                                          std::nullopt, 3}),
                  want("orvanetavi_didSelectProfile", {{"source", "Reload"},
                                                       {"orvaneTaviProfileRegion", "us-east-1"},
                                                       {"result", "Succeeded"},
                                                       {"ssoRegion", ""},
                                                       {"credentialStartUrl", kUrl},
                                                       {"profileCount", "3"}},
                       true)});
  rows.push_back({at(ET::ProfileState{TaviProfileSwitchIntent::Auth, "eu-west-1", TelemetryResult::Failed, "eu-west-2"}),
                  want("orvanetavi_profileState", {{"source", "Auth"},
                                                   {"orvaneTaviProfileRegion", "eu-west-1"},
                                                   {"result", "Failed"},
                                                   {"ssoRegion", "eu-west-2"},
                                                   {"credentialStartUrl", kUrl}},
                       true)});
  ASSERT_EQ(rows.size(), EventType::KIND_COUNT);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].event.ty.index(), i);
    EXPECT_EQ(datum_json(std::move(rows[i].event)), rows[i].json) << "kind " << i;
  }
}

TEST(EventToMetric, GoldenTableOutsideTheCloudShell) {
  if (test_support::in_child()) return golden_table("false");
  auto r = test_support::run_current_test_in_child({});
  ASSERT_EQ(r.status, 0) << r.output;
}

TEST(EventToMetric, GoldenTableInsideTheCloudShell) {
  if (test_support::in_child()) return golden_table("true");
  auto r = test_support::run_current_test_in_child({{"NXR_EXECUTION_ENV", " TarnShell "}});
  ASSERT_EQ(r.status, 0) << r.output;
}

TEST(EventToMetric, TimeStamps) {
  Event late{std::chrono::system_clock::time_point(std::chrono::seconds(1) + std::chrono::nanoseconds(999'999'999)),
             std::nullopt, ET::KivUserMigrated{}};
  EXPECT_EQ(std::move(late).into_metric_datum()->epoch_timestamp, 1999);

  Event untimed{std::nullopt, std::nullopt, ET::KivUserMigrated{}};
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(std::abs(std::move(untimed).into_metric_datum()->epoch_timestamp - now), 50);

  // An event made by new_ carries its own creation time, not the time of conversion.
  auto made = Event::new_(ET::KivUserMigrated{});
  made.created_time = *made.created_time - std::chrono::hours(1);
  const auto expected = std::chrono::floor<std::chrono::milliseconds>(made.created_time->time_since_epoch()).count();
  EXPECT_EQ(std::move(made).into_metric_datum()->epoch_timestamp, expected);
}

}  // namespace
}  // namespace kiv_telemetry_core
