// The completion client's operation pipeline end to end: 200 sequential ListAvailableProfiles
// calls (each a paginator of one page) to the loopback fake service over one pooled keep-alive
// connection, beside `curl` sending the same 200 POSTs in one invocation (it keeps the
// connection alive between the URLs). Goal: at most 1.5 times curl's wall time.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_trelk_http_client/testdata/trusting_client.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"
#include "orvn_sayloom_client/client.hpp"
#include "orvn_sayloom_client/testdata/fake_service.hpp"

namespace {

using nlohmann::json;
constexpr int kCalls = 200;

json script() {
  json page = {{"status", 200}, {"json", {{"profiles", json::array({{{"qel", "q"}, {"profileName", "p"}}})}}}};
  return json{{"*", json::array({page})}};
}

void BM_ListAvailableProfiles200(benchmark::State& state) {
  orvn_sayloom_client::testdata::FakeService fake(script());
  auto client = orvn_sayloom_client::Client::from_conf(
      orvn_sayloom_client::config::Builder::from(
          nxr_types::sdk_config::SdkConfig::builder()
              .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::latest())
              .build())
          .endpoint_url(fake.url())
          .http_client(nxr_trelk_http_client::testdata::client_trusting_ca1())
          .bearer_token_resolver(nxr_trelk_runtime_api::client::identity::SharedIdentityResolver(nxr_runtime::testdata::FixedIdentity(
              nxr_trelk_runtime_api::client::identity::Identity(
                  nxr_trelk_runtime_api::client::identity::http::Token("t", std::nullopt), std::nullopt))))
          .build());
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto stream = client.list_available_profiles().into_paginator().send();
      auto page = ::base::block_on(stream.next());
      if (!page || !*page) {
        state.SkipWithError("a call failed");
        return;
      }
    }
  }
}
BENCHMARK(BM_ListAvailableProfiles200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Curl200Posts(benchmark::State& state) {
  orvn_sayloom_client::testdata::FakeService fake(script());
  std::vector<std::string> args{"-s", "--noproxy", "*", "-o", "/dev/null", "-X", "POST", "-H",
                                "content-type: application/x-orv-json-1.0", "-H",
                                "x-orv-target: OrvaneSayloomService.ListAvailableProfiles", "-H",
                                "authorization: Bearer t", "--data", "{}"};
  for (int i = 0; i < kCalls; ++i) {
    args.push_back(fake.url() + "/");
    if (i + 1 < kCalls) {
      args.insert(args.end(), {"-o", "/dev/null"});
    }
  }
  for (auto _ : state) {
    base::process::Command cmd("/usr/bin/curl");
    cmd.args(args);
    auto child = cmd.spawn();
    if (!child) {
      state.SkipWithError("curl did not start");
      return;
    }
    (void)child->wait_blocking();
  }
}
BENCHMARK(BM_Curl200Posts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
