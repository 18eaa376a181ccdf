// The SSO token provider's cache hit: ns per provide_token while the token is valid beyond the
// five-minute buffer (a read lock of the in-memory cache and a copy of the record), on 1 and 8
// threads, beside the floor: a std::shared_mutex read and the same record copy.

#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "base/runtime.hpp"
#include "nxr_config/sso/token.hpp"

namespace {

using nxr_config::sso::cache::CachedSsoToken;
using nxr_config::sso::token::SsoTokenProvider;

CachedSsoToken record() {
  return CachedSsoToken{base::ZeroizingString(std::string(800, 'a')),
                        "client-id",
                        base::ZeroizingString(std::string(60, 's')),
                        std::chrono::system_clock::now() + std::chrono::hours(1),
                        base::ZeroizingString(std::string(300, 'r')),
                        "na-east-1",
                        std::chrono::system_clock::now() + std::chrono::hours(24),
                        "https://start.example/start"};
}

const SsoTokenProvider& provider() {
  static const SsoTokenProvider p = [] {
    auto env = nxr_config::sso::cache::Env::fake({{"HOME", "/home/u"}});
    auto fs = nxr_config::sso::cache::Fs::in_memory();
    (void)base::block_on(nxr_config::sso::cache::save_cached_token(env, fs, "bench", record()));
    auto config = nxr_types::sdk_config::SdkConfig::builder().time_source(nxr_trelk_async::time::SharedTimeSource()).build();
    auto built = SsoTokenProvider::builder()
                     .session_name("bench")
                     .start_url("https://start.example/start")
                     .region(nxr_types::region::Region::from_static("na-east-1"))
                     .configure(config)
                     .build_with(env, fs);
    (void)base::block_on(built.provide_token().get());  // the first call loads the file
    return built;
  }();
  return p;
}

base::awaitable<void> hits(benchmark::State& state, const SsoTokenProvider& p) {
  for (auto _ : state) {
    auto asking = p.provide_token();
    auto token = co_await std::move(asking).get();
    benchmark::DoNotOptimize(token);
  }
}

void BM_ProvideTokenCacheHit(benchmark::State& state) {
  const auto& p = provider();
  base::block_on(hits(state, p));
}
BENCHMARK(BM_ProvideTokenCacheHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedMutexReadAndCopy(benchmark::State& state) {
  static std::shared_mutex mutex;
  static const CachedSsoToken stored = record();
  for (auto _ : state) {
    std::shared_lock lock(mutex);
    CachedSsoToken copy = stored;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SharedMutexReadAndCopy)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
