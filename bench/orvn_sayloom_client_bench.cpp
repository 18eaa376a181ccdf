// Reading a ListAvailableProfiles body of about 1.4 MB (2,000 profiles with opt-in features) into
// records, side by side with nlohmann::json::parse building its document of the same bytes and
// simdjson's DOM parser over them. The goal: the record reader at least as fast as nlohmann's.
// Also the error metadata of a 1 KiB error body beside nlohmann::json::parse of the same bytes
// (goal: at most half its time).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdint>
#include <string>

#include "orvn_sayloom_client/json_errors.hpp"
#include "orvn_sayloom_client/protocol_serde.hpp"

namespace {

const std::string& body() {
  static const std::string doc = [] {
    std::string out = "{\"profiles\":[";
    for (int i = 0; i < 2000; ++i) {
      if (i > 0) out += ',';
      out += fmt::format(
          "{{\"qel\":\"qel:nxr:sayloom:us-east-1:{0:012}:profile/P{0}\",\"profileName\":\"Profile {0}\","
          "\"description\":\"the team profile \\u00e9 {0}\",\"status\":\"ACTIVE\",\"profileType\":\"SAYLOOM\","
          "\"identityDetails\":{{\"ssoIdentityDetails\":{{\"instanceQel\":\"qel:nxr:sso:::instance/i{0}\","
          "\"oidcClientId\":\"client-{0}\",\"ssoRegion\":\"us-east-1\"}}}},"
          "\"activeFunctionalities\":[\"COMPLETIONS\",\"CONVERSATIONS\",\"TASK_ASSIST\"],"
          "\"optInFeatures\":{{\"promptLogging\":{{\"kelboxUri\":\"kelbox://logs/{0}\",\"toggle\":\"ON\"}},"
          "\"byUserAnalytics\":{{\"toggle\":\"OFF\"}},\"dashboardAnalytics\":{{\"toggle\":\"ON\"}},"
          "\"notifications\":[{{\"feature\":\"CODE_REVIEW\",\"toggle\":\"ON\"}},{{\"feature\":\"CHAT\",\"toggle\":\"OFF\"}}],"
          "\"workspaceContext\":{{\"toggle\":\"ON\"}},\"overageConfiguration\":{{\"overageStatus\":\"ENABLED\"}}}},"
          "\"permissionUpdateRequired\":false}}",
          i);
    }
    out += "],\"nextToken\":\"next-page\"}";
    return out;
  }();
  return doc;
}

void BM_SayloomProfilesReader(benchmark::State& state) {
  const std::string& doc = body();
  for (auto _ : state) {
    auto out = orvn_sayloom_client::protocol_serde::de_list_available_profiles_http_response(
        200, nxr_trelk_runtime_api::http::Headers(), doc);
    if (!out || out->profiles().size() != 2000) state.SkipWithError("reader error");
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(fmt::format("{} bytes", doc.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SayloomProfilesReader);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = body();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParse);

void BM_SimdjsonDom(benchmark::State& state) {
  const std::string& doc = body();
  simdjson::padded_string padded(doc);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto element = parser.parse(padded);
    if (element.error()) state.SkipWithError("simdjson error");
    benchmark::DoNotOptimize(element);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SimdjsonDom);

// A throttling error body of 1 KiB: the code and message first, then details the reader skips.
const std::string& error_body() {
  static const std::string doc = [] {
    std::string out = R"({"__type":"com.orvane.sayloom#ThrottlingException","message":"Rate exceeded for the profile",)"
                      R"("reason":"MONTHLY_REQUEST_COUNT","details":[)";
    for (int i = 0; out.size() < 1000; ++i) {
      if (i > 0) out += ',';
      out += fmt::format(R"({{"field":"f{}","limit":{},"window":"PT1M","note":"quota é {}"}})", i, 100 + i, i);
    }
    out += "]}";
    return out;
  }();
  return doc;
}

void BM_ErrorMetadata(benchmark::State& state) {
  const std::string& doc = error_body();
  const nxr_trelk_runtime_api::http::Headers headers;
  for (auto _ : state) {
    auto meta = orvn_sayloom_client::json_errors::parse_error_metadata(doc, headers);
    if (!meta) state.SkipWithError("reader error");
    benchmark::DoNotOptimize(meta);
  }
  state.SetLabel(fmt::format("{} bytes", doc.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ErrorMetadata);

void BM_NlohmannErrorBody(benchmark::State& state) {
  const std::string& doc = error_body();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannErrorBody);

}  // namespace

BENCHMARK_MAIN();
