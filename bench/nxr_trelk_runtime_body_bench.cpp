// A 100 MB response body in 16 KiB chunks read through SdkBody as it comes from the connector,
// side by side with the same body inside the guards a GET response gets: the content-length
// check, the minimum-throughput download body, both stacked, and the upload recorder. The
// chunks are slices of one buffer (no copying); the source body never waits, so what is
// measured is the per-chunk cost of the wrappers (for the download body: its watchdog timer
// started and cancelled per chunk). Real runtime, system time source and sleep; wall time, as
// the reading runs on the runtime while the benchmark thread waits.

#include <benchmark/benchmark.h>

#include <memory>

#include "base/runtime.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime/client/http/body/content_length_enforcement.hpp"
#include "nxr_trelk_runtime/client/http/body/minimum_throughput.hpp"
#include "nxr_trelk_types/body.hpp"

namespace {

using namespace nxr_trelk_runtime::client::http::body;
using nxr_trelk_types::body::BoxError;
using nxr_trelk_types::body::Frame;
using nxr_trelk_types::body::SdkBody;

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kChunks = 100'000'000 / kChunk;  // 6103 chunks, 99.99 MB
constexpr std::uint64_t kTotal = kChunk * kChunks;

class Source final : public nxr_trelk_types::body::HttpBody {
 public:
  explicit Source(base::Bytes chunk) : chunk_(std::move(chunk)) {}
  base::awaitable<std::optional<std::expected<Frame, BoxError>>> next_frame() override {
    if (left_ == 0) co_return std::nullopt;
    --left_;
    co_return std::optional<std::expected<Frame, BoxError>>(Frame(chunk_));
  }
  bool is_end_stream() const override { return left_ == 0; }
  nxr_trelk_types::body::SizeHint size_hint() const override {
    return nxr_trelk_types::body::SizeHint::exact(left_ * chunk_.size());
  }

 private:
  base::Bytes chunk_;
  std::size_t left_ = kChunks;
};

base::awaitable<std::uint64_t> drain(SdkBody body) {
  std::uint64_t n = 0;
  while (auto chunk = co_await body.next()) {
    if (!*chunk) break;
    n += (*chunk)->size();
  }
  co_return n;
}

enum class Wrap { None, ContentLength, Download, Both, Upload };

void BM_Body(benchmark::State& state, Wrap wrap) {
  const base::Bytes chunk(std::string(kChunk, 'x'));
  nxr_trelk_async::time::SharedTimeSource time_source;
  auto sleep_impl = *nxr_trelk_async::rt::sleep::default_async_sleep();
  minimum_throughput::MinimumThroughputBodyOptions options(
      minimum_throughput::Throughput::new_bytes_per_second(1), std::chrono::seconds(5), std::chrono::seconds(1));
  for (auto _ : state) {
    SdkBody body = SdkBody::from_body(std::make_unique<Source>(chunk));
    if (wrap == Wrap::ContentLength || wrap == Wrap::Both) {
      body = content_length_enforcement::ContentLengthEnforcingBody::wrap(std::move(body), kTotal);
    }
    if (wrap == Wrap::Download || wrap == Wrap::Both) {
      body = SdkBody::from_body(std::make_unique<minimum_throughput::MinimumThroughputDownloadBody>(
          time_source, sleep_impl, std::move(body), options));
    }
    if (wrap == Wrap::Upload) {
      minimum_throughput::UploadThroughput record(std::chrono::seconds(1), time_source.now());
      body = SdkBody::from_body(
          std::make_unique<minimum_throughput::ThroughputReadingBody>(time_source, record, std::move(body)));
    }
    std::uint64_t n = base::block_on(drain(std::move(body)));
    if (n != kTotal) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

BENCHMARK_CAPTURE(BM_Body, Unwrapped, Wrap::None)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Body, ContentLength, Wrap::ContentLength)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Body, MinimumThroughputDownload, Wrap::Download)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Body, DownloadAndContentLength, Wrap::Both)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Body, UploadRecorder, Wrap::Upload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
