// Cutting frames out of the receive buffer when many arrive in one read: the cost per frame
// must not grow with the number of frames buffered behind it. And the memory of many large
// frames arriving at once, on as many connections.
//
// Each iteration writes N small frames into the buffer the way reads do (in 64 KiB chunks)
// and cuts and decodes every one of them. The figure to read is the time per frame
// (items_per_second) across N.

#include <benchmark/benchmark.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "base/task.hpp"
#include "kiv_ipc/buffered_reader.hpp"
#include "kiv_ipc/recv_message.hpp"
#include "kiv_proto/messages.hpp"

namespace {

std::string frames(int n) {
  std::string all;
  for (int i = 0; i < n; ++i) {
    ::local::LocalMessage m;
    m.mutable_command()->set_id(i);
    m.mutable_command()->mutable_quit();
    all += kiv_proto::encode_kiv_protobuf(m)->view();
  }
  return all;
}

void BM_CutFrames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string input = frames(n);
  ::local::LocalMessage out;
  for (auto _ : state) {
    kiv_ipc::recv_message::ReceiveBuffer buffer;
    std::string_view rest = input;
    while (!rest.empty()) {
      auto space = buffer.prepare();
      std::size_t chunk = std::min({space.size(), rest.size(), std::size_t{64 * 1024}});
      std::memcpy(space.data(), rest.data(), chunk);
      buffer.commit(chunk);
      rest.remove_prefix(chunk);
    }
    int got = 0;
    while (buffer.next_message(out).value_or(false)) ++got;
    if (got != n) state.SkipWithError("lost frames");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// A field of /proc/self/status in KiB.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// An edit-buffer hook whose frame body is exactly `body` bytes.
std::string hook_frame(std::size_t body) {
  ::local::LocalMessage m;
  auto* hook = m.mutable_hook()->mutable_edit_buffer();
  hook->set_text(std::string(body, 'x'));
  hook->set_text(std::string(body - (m.ByteSizeLong() - body), 'x'));
  return std::string(kiv_proto::encode_kiv_protobuf(m)->view());
}

// N (16) connections each sending one frame with a body of 64 MiB - 1 at once, read and decoded by
// as many readers. peak_rss_growth_MiB: how far the peak resident memory rose above what it was
// before (the frames the writers send, 1 GiB, are shared by them and counted in the baseline).
void BM_LargeFramesAtOnce(benchmark::State& state) {
  const int CONNECTIONS = static_cast<int>(state.range(0));
  const std::string frame = hook_frame(kiv_proto::MAX_BODY_LENGTH - 1);
  double growth = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS");
    base::block_on([&]() -> base::awaitable<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      std::vector<base::JoinHandle<void>> tasks;
      for (int i = 0; i < CONNECTIONS; ++i) {
        kiv_ipc::UnixStream ours(ex), theirs(ex);
        boost::asio::local::connect_pair(ours, theirs);
        tasks.push_back(base::spawn_joinable(
            [](kiv_ipc::UnixStream peer, const std::string& frame) -> base::awaitable<void> {
              auto [ec, n] = co_await boost::asio::async_write(peer, boost::asio::buffer(frame),
                                                               boost::asio::as_tuple(boost::asio::use_awaitable));
              if (ec) std::abort();
            }(std::move(theirs), frame),
            "writer"));
        tasks.push_back(base::spawn_joinable(
            [](kiv_ipc::UnixStream stream) -> base::awaitable<void> {
              kiv_ipc::BufferedReader<kiv_ipc::UnixStream> reader(std::move(stream));
              auto got = co_await reader.recv_message<::local::LocalMessage>();
              if (!got || !*got) std::abort();
            }(std::move(ours)),
            "reader"));
      }
      for (auto& t : tasks) (void)co_await t.join();
    }());
    growth = static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
  }
  state.counters["peak_rss_growth_MiB"] = growth;
  state.counters["budget_MiB"] = static_cast<double>(kiv_ipc::recv_message::FRAME_BUDGET_BYTES >> 20);
}
BENCHMARK(BM_LargeFramesAtOnce)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_CutFrames)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
