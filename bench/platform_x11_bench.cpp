// The X11 tracker's reaction to a focus change: from `xdotool windowactivate` to the popup's
// hide event on the event queue, beside `xprop -root -spy _NET_ACTIVE_WINDOW` seeing the same
// change of the root property. Both run on a private Xvfb with openbox.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "base/runtime.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"
#include "kiv_desktop/platform/linux/x11.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/testdata/x11_server.hpp"

namespace {

using namespace kiv_desktop::platform::linux;
using namespace kiv_desktop::testing::x11;
using kiv_desktop::testing::ChannelProxy;

struct Desk {
  XServer x;
  std::unique_ptr<TestWindow> a, b;
  Desk() {
    a = make_window(x.display(), {"Gnome-terminal"});
    b = make_window(x.display(), {"Alacritty"});
  }
  void activate(bool first) {
    run(x.display(), {"xdotool", "windowactivate", std::to_string(first ? a->id : b->id)});
  }
};

// Terminal to terminal: every activation hides the popup.
void BM_TrackerHide(benchmark::State& state) {
  Desk desk;
  if (!desk.x.ready() || !desk.a || !desk.b) {
    state.SkipWithError("no X server");
    return;
  }
  auto loop = ChannelProxy::make();
  auto platform = std::make_shared<PlatformStateImpl>(loop.proxy);
  auto x11_state = std::make_shared<x11::X11State>();
  std::thread tracker;
  bool first = true;
  bool ready = false;
  {
    ScopedDisplay env(desk.x.display());
    tracker = std::thread([&] { base::block_on(x11::handle_x11(loop.proxy, x11_state, platform)); });
    // The tracker sees focus changes once it has connected and selected the root window's
    // property changes; until then an activation goes unseen. Activate back and forth until one
    // is seen (the display stays set until then, for the tracker's connection).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready && std::chrono::steady_clock::now() < give_up) {
      desk.activate(first);
      first = !first;
      ready = loop.rx.blocking_recv_for(std::chrono::milliseconds(200)).has_value();
    }
  }
  if (!ready) {
    state.SkipWithError("the tracker never saw a focus change");
    desk.x.kill();
    tracker.join();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  loop.drain();
  for (auto _ : state) {
    desk.activate(first);
    first = !first;
    auto e = loop.rx.blocking_recv_for(std::chrono::seconds(5));
    if (!e) {
      state.SkipWithError("no hide");
      break;
    }
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.drain();
    state.ResumeTiming();
  }
  desk.x.kill();
  tracker.join();
}
BENCHMARK(BM_TrackerHide)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_XpropSpy(benchmark::State& state) {
  Desk desk;
  if (!desk.x.ready() || !desk.a || !desk.b) {
    state.SkipWithError("no X server");
    return;
  }
  auto spy = Command("xprop")
                 .args({"-root", "-spy", "_NET_ACTIVE_WINDOW"})
                 .env("DISPLAY", desk.x.display())
                 .set_stdout(Stdio::Piped)
                 .spawn();
  if (!spy) {
    state.SkipWithError("no xprop");
    return;
  }
  auto out = spy->take_stdout();
  read_line(*out);  // the current value
  bool first = true;
  for (auto _ : state) {
    desk.activate(first);
    first = !first;
    if (read_line(*out).empty()) {
      state.SkipWithError("xprop ended");
      break;
    }
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
  }
  (void)spy->kill(SIGTERM);
  (void)spy->wait_blocking();
}
BENCHMARK(BM_XpropSpy)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
