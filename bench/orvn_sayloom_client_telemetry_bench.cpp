// Writing a UserTriggerDecisionEvent with 50 diagnostics (its whole union member, as a
// SendTelemetryEvent body holds it) with the record writers, side by side with building and
// dumping the same object as an nlohmann::ordered_json. Both give the same text. The goal: the
// writers in at most half nlohmann's time.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "orvn_sayloom_client/protocol_serde/telemetry.hpp"

namespace {

using namespace orvn_sayloom_client::types;

template <class B>
auto make(B&& builder) {
  return *std::move(builder).build();
}

const UserTriggerDecisionEvent& event() {
  static const UserTriggerDecisionEvent built = [] {
    std::vector<IdeDiagnostic> diagnostics;
    for (int i = 0; i < 50; ++i) {
      diagnostics.push_back(make(IdeDiagnostic::builder()
                                     .range(make(Range::builder()
                                                     .start(make(Position::builder().line(i).character(0)))
                                                     .end(make(Position::builder().line(i).character(40 + i)))))
                                     .source("shellcheck SC20" + std::to_string(i))
                                     .severity(DiagnosticSeverity::Kind::Warning)
                                     .ide_diagnostic_type(IdeDiagnosticType::Kind::BestPractice)));
    }
    return make(UserTriggerDecisionEvent::builder()
                    .session_id("8c1d2f2e-5b7a-4c1e-9d3f-2a6b7c8d9e0f")
                    .request_id("req-0123456789")
                    .customization_qel("qel:nxr:sayloom:us-east-1:000000000000:customization/C1")
                    .programming_language(make(ProgrammingLanguage::builder().language_name("shell")))
                    .completion_type(CompletionType::Kind::Line)
                    .suggestion_state(SuggestionState::Kind::Accept)
                    .recommendation_latency_milliseconds(250.0)
                    .timestamp(DateTime::from_secs_and_nanos(1700000000, 250'000'000))
                    .generated_line(1)
                    .accepted_character_count(12)
                    .added_ide_diagnostics(diagnostics)
                    .removed_ide_diagnostics({}));
  }();
  return built;
}

std::string ours() {
  std::string out;
  nxr_trelk_json::serialize::JsonObjectWriter obj(out);
  (void)orvn_sayloom_client::protocol_serde::ser_telemetry_event(obj, TelemetryEvent(event()));
  obj.finish();
  return out;
}

// The same object through nlohmann's ordered document.
std::string theirs() {
  const auto& e = event();
  using J = nlohmann::ordered_json;
  J record;
  record["sessionId"] = e.session_id();
  record["requestId"] = e.request_id();
  if (e.customization_qel()) record["customizationQel"] = *e.customization_qel();
  record["programmingLanguage"] = J{{"languageName", e.programming_language().language_name()}};
  record["completionType"] = e.completion_type().as_str();
  record["suggestionState"] = e.suggestion_state().as_str();
  record["recommendationLatencyMilliseconds"] = e.recommendation_latency_milliseconds();
  record["timestamp"] = e.timestamp().as_secs_f64();
  if (e.generated_line() != 0) record["generatedLine"] = e.generated_line();
  if (e.accepted_character_count() != 0) record["acceptedCharacterCount"] = e.accepted_character_count();
  auto diagnostics = [](const std::vector<IdeDiagnostic>& list) {
    J out = J::array();
    for (const auto& d : list) {
      J item;
      const auto& r = *d.range();
      item["range"] = J{{"start", J{{"line", r.start().line()}, {"character", r.start().character()}}},
                        {"end", J{{"line", r.end().line()}, {"character", r.end().character()}}}};
      item["source"] = *d.source();
      item["severity"] = d.severity()->as_str();
      item["ideDiagnosticType"] = d.ide_diagnostic_type().as_str();
      out.push_back(std::move(item));
    }
    return out;
  };
  record["addedIdeDiagnostics"] = diagnostics(*e.added_ide_diagnostics());
  record["removedIdeDiagnostics"] = diagnostics(*e.removed_ide_diagnostics());
  J top;
  top["userTriggerDecisionEvent"] = std::move(record);
  return top.dump();
}

void BM_TelemetryEventWriters(benchmark::State& state) {
  const TelemetryEvent union_value(event());
  for (auto _ : state) {
    std::string out;
    nxr_trelk_json::serialize::JsonObjectWriter obj(out);
    auto written = orvn_sayloom_client::protocol_serde::ser_telemetry_event(obj, union_value);
    obj.finish();
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(ours().size());
}
BENCHMARK(BM_TelemetryEventWriters);

void BM_TelemetryEventOrderedJson(benchmark::State& state) {
  if (ours() != theirs()) {
    state.SkipWithError("the two texts differ");
    return;
  }
  for (auto _ : state) {
    std::string out = theirs();
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TelemetryEventOrderedJson);

}  // namespace

BENCHMARK_MAIN();
