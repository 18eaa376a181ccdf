// Building the application's bearer completion-service client per piece of work, as the desktop
// and the telemetry client do (the shared configuration, the endpoint settings and the stored
// profile read again each time), beside building one request object of the shared HTTPS client
// (a POST with a JSON body and three headers). Budget: at most 1 ms per client.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "kiv_api_client/clients/client.hpp"
#include "kiv_request/http.hpp"
#include "kiv_settings/state.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace {

// A private data directory with a settings file and a stored profile, outside the cloud shell.
struct DataHome {
  DataHome() {
    std::filesystem::create_directories(dir.path() / "orvane-tavi");
    std::ofstream(dir.path() / "orvane-tavi" / "settings.json") << R"({"api.timeout": 60000})";
    (void)kiv_settings::state::set_value(
        "api.sayloom.profile", nlohmann::json{{"qel", "qel:orv:sayloom:eu-central-1:1:profile/p"}, {"profile_name", "p"}});
  }
  test_support::TempDir dir;
  test_support::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
  test_support::ScopedEnv execution_env{"NXR_EXECUTION_ENV", std::nullopt};
};

void BM_ClientNewBearer(benchmark::State& state) {
  DataHome home;
  for (auto _ : state) {
    auto client = base::block_on(kiv_api_client::clients::client::Client::new_());
    if (!client || client->is_signed() || !client->profile_qel()) state.SkipWithError("not the bearer client with a profile");
    benchmark::DoNotOptimize(client);
  }
}
BENCHMARK(BM_ClientNewBearer)->Unit(benchmark::kMicrosecond);

void BM_SharedClientRequest(benchmark::State& state) {
  const std::string body = R"({"profileQel":"qel:orv:sayloom:eu-central-1:1:profile/p"})";
  for (auto _ : state) {
    auto request = kiv_request::Request::post("https://sayloom.eu-central-1.api.orvane.dev/", body);
    request.headers.append("content-type", "application/x-orv-json-1.0");
    request.headers.append("x-orv-target", "OrvaneSayloomService.ListAvailableCustomizations");
    request.headers.append("authorization", "Bearer token");
    request.timeout = std::chrono::milliseconds(60000);
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_SharedClientRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
