// Costs of the base kit's hot paths: channel send/receive, a select whose second operation is
// ready at once beside that operation awaited alone, and a log event nobody wants.

#include <benchmark/benchmark.h>

#include <thread>

#include "base/channel.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"

namespace {

constexpr std::string_view log_target = "bench::base";

// One send and one receive on the same thread, no waiting.
void BM_MpscSendTryRecvSameThread(benchmark::State& state) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  int i = 0;
  for (auto _ : state) {
    (void)tx.send(i++);
    benchmark::DoNotOptimize(rx.try_recv());
  }
}
BENCHMARK(BM_MpscSendTryRecvSameThread);

// A producer thread streams values; this thread receives them (blocking when it runs dry).
void BM_MpscCrossThreadStream(benchmark::State& state) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  const auto n = state.max_iterations;
  std::thread producer([tx = std::move(tx), n] {
    for (benchmark::IterationCount i = 0; i < n; ++i) (void)tx.send(static_cast<int>(i));
  });
  for (auto _ : state) benchmark::DoNotOptimize(rx.blocking_recv());
  producer.join();
}
BENCHMARK(BM_MpscCrossThreadStream);

// A round trip through a task on the runtime: send, the task's awaiting recv wakes and replies,
// this thread receives the reply. Includes two wake-ups across threads.
void BM_MpscAsyncPingPong(benchmark::State& state) {
  auto [ping_tx, ping_rx] = base::mpsc::unbounded<int>();
  auto [pong_tx, pong_rx] = base::mpsc::unbounded<int>();
  base::spawn([](base::mpsc::Receiver<int> rx, base::mpsc::Sender<int> tx) -> base::awaitable<void> {
    while (auto v = co_await rx.recv()) (void)tx.send(*v);
  }(std::move(ping_rx), std::move(pong_tx)));
  int i = 0;
  for (auto _ : state) {
    (void)ping_tx.send(i++);
    benchmark::DoNotOptimize(pong_rx.blocking_recv());
  }
}
BENCHMARK(BM_MpscAsyncPingPong)->UseRealTime();

// A connection loop's turn: a stop signal that never comes raced against a receive that is ready
// at once, as `select(close.recv(), reader.recv_message())` is each time a frame is buffered. The
// anchor is the receive awaited alone. Each iteration is 1000 turns inside one task.
constexpr int kTurns = 1000;

base::awaitable<void> receive_turns(base::mpsc::Sender<int>& tx, base::mpsc::Receiver<int>& rx,
                                    base::broadcast::Receiver<std::monostate>* stop) {
  for (int i = 0; i < kTurns; ++i) {
    (void)tx.send(i);
    if (stop != nullptr) {
      auto r = co_await base::select(stop->recv(), rx.recv());
      benchmark::DoNotOptimize(r);
    } else {
      auto r = co_await rx.recv();
      benchmark::DoNotOptimize(r);
    }
  }
}

void BM_ReadyReceive(benchmark::State& state) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  for (auto _ : state) base::block_on(receive_turns(tx, rx, nullptr));
  state.SetItemsProcessed(state.iterations() * kTurns);
}
BENCHMARK(BM_ReadyReceive)->UseRealTime();

void BM_SelectStopOrReadyReceive(benchmark::State& state) {
  auto [tx, rx] = base::mpsc::unbounded<int>();
  auto [stop_tx, stop_rx] = base::broadcast::channel<std::monostate>(1);
  for (auto _ : state) base::block_on(receive_turns(tx, rx, &stop_rx));
  state.SetItemsProcessed(state.iterations() * kTurns);
}
BENCHMARK(BM_SelectStopOrReadyReceive)->UseRealTime();

// A trace event below the default level: a relaxed load and a compare.
void BM_LogFilteredOut(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    KIV_TRACE({{"i", i}}, "filtered out {}", i);
    ++i;
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LogFilteredOut);

}  // namespace

BENCHMARK_MAIN();
