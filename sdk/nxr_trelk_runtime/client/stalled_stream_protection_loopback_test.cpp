// Stalled-stream protection of a hand-built operation on a real HTTP/2 connection: a streaming
// upload to nghttpd, whose request body the interceptor wraps in the upload recorder, with the
// upload check beside the connector call.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/runtime.hpp"
#include "nxr_trelk_http_client/client.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "nxr_trelk_http_client/testdata/trusting_client.hpp"
#include "nxr_trelk_runtime/client/http/body/minimum_throughput.hpp"
#include "nxr_trelk_runtime/client/orchestrator/operation.hpp"
#include "nxr_trelk_runtime/client/stalled_stream_protection.hpp"

namespace nxr_trelk_runtime::client::stalled_stream_protection {
namespace {

using namespace std::chrono_literals;
namespace mt = http::body::minimum_throughput;
namespace op = orchestrator::operation;
using nxr_trelk_types::body::SdkBody;

constexpr std::size_t kChunk = 16 * 1024;

// `chunks` pieces of 16 KiB of the large-file pattern, counting the pieces handed out.
class PatternBody final : public nxr_trelk_types::body::HttpBody {
 public:
  PatternBody(std::size_t chunks, std::shared_ptr<std::atomic<std::size_t>> pulls)
      : data_(nxr_trelk_http_client::testdata::pattern(chunks * kChunk)), pulls_(std::move(pulls)) {}
  base::awaitable<std::optional<std::expected<nxr_trelk_types::body::Frame, base::BoxError>>> next_frame() override {
    if (offset_ == data_.size()) co_return std::nullopt;
    std::string piece = data_.substr(offset_, kChunk);
    offset_ += piece.size();
    pulls_->fetch_add(1);
    co_return nxr_trelk_types::body::Frame(base::Bytes(std::move(piece)));
  }
  bool is_end_stream() const override { return offset_ == data_.size(); }
  nxr_trelk_types::body::SizeHint size_hint() const override {
    return nxr_trelk_types::body::SizeHint::exact(data_.size() - offset_);
  }

 private:
  std::string data_;
  std::size_t offset_ = 0;
  std::shared_ptr<std::atomic<std::size_t>> pulls_;
};

// Keeps the upload record of the latest attempt (the handle shares the record the check reads).
class RecordCatcher final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  using HookResult = nxr_trelk_runtime_api::client::interceptors::HookResult;
  using RuntimeComponents = nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
  using ConfigBag = nxr_trelk_types::config_bag::ConfigBag;
  struct Slot {
    std::mutex mutex;
    std::optional<mt::UploadThroughput> record;
  };
  explicit RecordCatcher(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("RecordCatcher"); }
  std::string_view name() const override { return "RecordCatcher"; }
  HookResult read_before_transmit(nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextRef,
                                  const RuntimeComponents&, ConfigBag& bag) const override {
    std::lock_guard lock(slot_->mutex);
    if (const auto* stored = bag.interceptor_state().load<mt::UploadThroughput>()) slot_->record = *stored;
    return {};
  }

 private:
  std::shared_ptr<Slot> slot_;
};

struct Failure {
  std::uint16_t status;
  std::string message() const { return "failure " + std::to_string(status); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Failure").field("status", status).finish(); }
};

// Waits until the body has been pulled at least once and not again for half a second.
std::size_t settled_pulls(const std::atomic<std::size_t>& pulls) {
  std::size_t seen = pulls.load();
  auto since = std::chrono::steady_clock::now();
  const auto give_up = since + 10s;
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
    const std::size_t now = pulls.load();
    if (now != seen) {
      seen = now;
      since = std::chrono::steady_clock::now();
    } else if (now > 0 && std::chrono::steady_clock::now() - since > 500ms) {
      break;
    }
  }
  return seen;
}

TEST(StalledStreamProtectionOverHttp2, AnUploadIsReadAsTheWindowOpensAndArrivesWhole) {
  // A stream window of 64 KiB: while the server is stopped, the connection may send that much.
  nxr_trelk_http_client::testdata::Nghttpd server({"-w", "16"});
  auto pulls = std::make_shared<std::atomic<std::size_t>>(0);
  auto slot = std::make_shared<RecordCatcher::Slot>();
  // The call's wall time stands still unless the test moves it (the check beside the call still
  // looks every 100 ms of real time), so the record's slots are the test's to turn.
  auto clock = std::make_shared<base::ManualClock>();
  const base::ManualSystemTime wall(clock, std::chrono::system_clock::now());
  nxr_trelk_types::config_bag::Layer layer("guarded uploads");
  layer.store_put(StalledStreamProtectionConfig(true, false, 5s));
  auto operation =
      op::Operation<>::builder()
          .service_name("h2-upload")
          .operation_name("Upload")
          .no_auth()
          .serializer<std::size_t>([&server, pulls](std::size_t chunks) -> std::expected<op::Request, base::BoxError> {
            op::Request request(SdkBody::from_body(std::make_unique<PatternBody>(chunks, pulls)));
            (void)request.set_uri(server.url("/echo"));
            request.set_method(*nxr_trelk_runtime_api::http::Method::from_text("POST"));
            return request;
          })
          .deserializer<std::string, Failure>(
              [](const op::Response& r) -> std::expected<std::string, op::OrchestratorError<Failure>> {
                if (r.status().as_u16() != 200) {
                  return std::unexpected(op::OrchestratorError<Failure>::operation(Failure{r.status().as_u16()}));
                }
                return std::string(r.body().bytes().value_or(""));
              })
          .http_client(nxr_trelk_http_client::testdata::client_trusting_ca1())
          .endpoint_url(server.url(""))
          .no_retry()
          .interceptor(StalledStreamProtectionInterceptor())
          .interceptor(RecordCatcher(slot))
          .runtime_plugin(
              nxr_trelk_runtime_api::client::runtime_plugin::StaticRuntimePlugin()
                  .with_config(std::move(layer).freeze())
                  .with_runtime_components(op::RuntimeComponentsBuilder("held wall time")
                                               .with_time_source(nxr_trelk_async::time::ManualTimeSource(wall))))
          .build();

  // The connection is open and its settings exchanged before the server stops.
  auto warm = base::block_on(operation.invoke(std::size_t{1}));
  ASSERT_TRUE(warm) << base::DisplayErrorContext(warm.error());
  ASSERT_EQ(warm->size(), kChunk);
  pulls->store(0);
  {
    std::lock_guard lock(slot->mutex);
    slot->record.reset();
  }

  constexpr std::size_t kChunks = 256;  // 4 MiB
  server.pause();
  std::optional<decltype(warm)> uploaded;
  std::thread uploading([&] { uploaded.emplace(base::block_on(operation.invoke(kChunks))); });
  const std::size_t held_back = settled_pulls(*pulls);
  std::optional<mt::UploadThroughput> record;
  {
    std::lock_guard lock(slot->mutex);
    record = slot->record;
  }
  // While the window is shut only its worth is read, and the guard has seen exactly those
  // pieces: over the record's first second they are all there is...
  std::optional<mt::ThroughputReport> first, later;
  if (record) {
    clock->advance(950ms);
    first = record->report(wall.now());
    // ...and over the next second, with nothing read, the check has the stall in view.
    clock->advance(1s);
    later = record->report(wall.now());
  }
  const std::size_t after_reports = pulls->load();
  server.resume();
  uploading.join();

  // The upload finished within the grace period and the server had every byte.
  ASSERT_TRUE(*uploaded) << base::DisplayErrorContext((*uploaded).error());
  EXPECT_EQ((*uploaded)->size(), kChunks * kChunk);
  EXPECT_TRUE(**uploaded == nxr_trelk_http_client::testdata::pattern(kChunks * kChunk));
  EXPECT_EQ(pulls->load(), kChunks);

  ASSERT_TRUE(record) << "the interceptor stored no upload record";
  EXPECT_GE(held_back, 1u);
  EXPECT_LE(held_back, 8u) << "the body was read beyond the peer's window";
  EXPECT_EQ(after_reports, held_back);
  ASSERT_TRUE(first->transferred()) << base::debug_string(*first);
  EXPECT_EQ(first->transferred()->bytes_read(), held_back * kChunk);
  EXPECT_TRUE(later->is<mt::ThroughputReport::NoPolling>()) << base::debug_string(*later);
  // The rest was read once the window opened, to the end of the body.
  EXPECT_TRUE(record->report(wall.now()).is<mt::ThroughputReport::StreamComplete>());
}

}  // namespace
}  // namespace nxr_trelk_runtime::client::stalled_stream_protection
