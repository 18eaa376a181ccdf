// The user-agent values of one attempt: both headers built from a record with six business
// metrics, beside one snprintf of the same final long text. Goal: within 3 times the snprintf.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "nxr_runtime/user_agent.hpp"

namespace {

using nxr_runtime::user_agent::metrics::BusinessMetric;

nxr_runtime::user_agent::NxrUserAgent record() {
  auto ua = nxr_runtime::user_agent::NxrUserAgent::new_from_environment(
      nxr_types::os_shim_internal::Env::fake(), nxr_runtime::user_agent::ApiMetadata("sayloom", "0.1.10231"));
  ua.set_app_name(*nxr_types::app_name::AppName::new_("OrvaneTavi-For-CLI"));
  return ua;
}

void BM_BothValuesPerAttempt(benchmark::State& state) {
  const auto stored = record();
  for (auto _ : state) {
    auto ua = stored;  // the interceptor works on a copy
    for (const auto m : {BusinessMetric::Paginator, BusinessMetric::RetryModeStandard, BusinessMetric::CredentialsEnvVars,
                         BusinessMetric::ResolvedAccountId, BusinessMetric::SsoLoginDevice, BusinessMetric::Waiter}) {
      ua.add_business_metric(m);
    }
    auto long_value = ua.nxr_ua_header();
    auto short_value = ua.ua_header();
    benchmark::DoNotOptimize(long_value);
    benchmark::DoNotOptimize(short_value);
  }
}

void BM_OneSnprintfOfTheLongValue(benchmark::State& state) {
  char out[512];
  for (auto _ : state) {
    const int n = std::snprintf(out, sizeof out, "nxr-sdk-%s/%s ua/%s api/%s/%s os/%s lang/%s/%s m/%s app/%s", "cpp",
                                "1.3.9", "2.1", "sayloom", "0.1.10231", "linux", "cpp", "gcc-12.2.0", "C,E,g,T,1,B",
                                "OrvaneTavi-For-CLI");
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_BothValuesPerAttempt);
BENCHMARK(BM_OneSnprintfOfTheLongValue);

}  // namespace

BENCHMARK_MAIN();
