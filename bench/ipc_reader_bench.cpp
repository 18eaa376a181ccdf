// Cutting frames out of the receive buffer when many arrive in one read: the cost per frame
// must not grow with the number of frames buffered behind it.
//
// Each iteration writes N small frames into the buffer the way reads do (in 64 KiB chunks)
// and cuts and decodes every one of them. The figure to read is the time per frame
// (items_per_second) across N.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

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
BENCHMARK(BM_CutFrames)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
