// The IBus caret monitor under a flood of SetCursorLocation reports on a private bus: from the
// report leaving the sender to the popup's geometry event on the event queue (p50, p99, CPU of
// this process), beside `dbus-monitor` printing the same flood. The sender is a separate
// python3-gi process that stamps each report with its send time (CLOCK_MONOTONIC, microseconds
// modulo 2^31, in y), so both consumers are timed the same way.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/platform/linux/ibus.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "test_support/env.hpp"
#include "test_support/session_bus.hpp"

namespace {

using namespace kiv_desktop::platform::linux;
using base::process::Command;
using base::process::Stdio;
using kiv_desktop::testing::ChannelProxy;

// Both consumers stop after this many reports, and the sender gets the same number as its second
// argument.
constexpr std::size_t FLOOD = 20000;

// Runs as python3 -c, so argv[1] is the bus address and argv[2] the count. FocusIn goes out at
// once; the reports wait for a line on stdin, which keeps the interpreter's start out of the
// measured flood. x counts up from 1, so no two reports are equal, and y carries the stamp. The
// final flush writes out what is still queued before the script exits.
const char* SENDER =
    "import sys, time, gi\n"
    "from gi.repository import Gio, GLib\n"
    "flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION\n"
    "c = Gio.DBusConnection.new_for_address_sync(sys.argv[1], flags, None, None)\n"
    "iface = 'org.freedesktop.IBus.InputContext'\n"
    "c.emit_signal(None, '/ic/1', iface, 'FocusIn', None)\n"
    "sys.stdin.readline()\n"
    "for i in range(int(sys.argv[2])):\n"
    "    t = (time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000) % (1 << 31)\n"
    "    c.emit_signal(None, '/ic/1', iface, 'SetCursorLocation', GLib.Variant('(iiii)', (i + 1, t, 1, 1)))\n"
    "c.flush_sync(None)\n";

std::int64_t now_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The same clock and modulus as in SENDER; the two must stay in step. The remainder is at most
  // 2^31 - 1, so the stamp fits D-Bus's signed 32-bit integer.
  return (static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000) % (std::int64_t(1) << 31);
}

// Undoes a wrap of the clock between sending and receiving: stamp 2147483600 and now 100 give
// -2147483500, and adding 2^31 gives 148 µs. This holds for delays below 2^31 µs, about 35
// minutes.
std::int64_t latency_us(std::int32_t stamp) {
  auto d = now_us() - stamp;
  return d < 0 ? d + (std::int64_t(1) << 31) : d;
}

double self_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // RUSAGE_SELF sums all threads of this process, so the receiving loop of the benchmark is
  // counted along with the monitor.
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// utime + stime of another process, from /proc.
double child_cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the process name in parentheses and may itself hold spaces or parentheses,
  // so fields are counted from the last ')'. Skipping two characters lands on field 3, the state.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  // i is the field's number as proc(5) counts them: 14 is utime and 15 is stime, both in clock
  // ticks.
  for (int i = 3; fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(f);
    if (i == 15) break;
  }
  // With 100 ticks per second, 25 ticks make 250 ms.
  return ticks * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Takes its own copy of the latencies because it sorts them. With none received it sets no
// counters.
void report(benchmark::State& state, std::vector<std::int64_t> lat, double cpu_ms, double seconds) {
  if (lat.empty()) return;
  std::sort(lat.begin(), lat.end());
  // For 20000 samples these are the sorted elements 10000 and 19800; the integer division keeps
  // both indexes below the size.
  state.counters["p50_us"] = static_cast<double>(lat[lat.size() / 2]);
  state.counters["p99_us"] = static_cast<double>(lat[lat.size() * 99 / 100]);
  state.counters["cpu_ms"] = cpu_ms;
  state.counters["cpu_us_per_msg"] = cpu_ms * 1e3 / static_cast<double>(lat.size());
  state.counters["msgs_per_s"] = static_cast<double>(lat.size()) / seconds;
}

struct Sender {
  base::process::Child child;
  std::optional<base::process::PipeWriter> in;
  // child is declared before in, so it is already initialised when its stdin is taken from it.
  explicit Sender(base::process::Child c) : child(std::move(c)), in(child.take_stdin()) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  static std::optional<Sender> start(const std::string& address) {
    auto c = Command("/usr/bin/python3")
                 .args({"-c", SENDER, address, std::to_string(FLOOD)})
                 .set_stdin(Stdio::Piped)
                 .spawn();
    if (!c) return std::nullopt;
    // Built in place, since the deleted copy constructor leaves Sender with no move either.
    return std::optional<Sender>(std::in_place, std::move(*c));
  }
  void go() {
    const char nl = '\n';
    (void)::write(in->fd(), &nl, 1);
  }
  // Runs while the stdin pipe is still open, so the script must already have had its newline from
  // go() to be able to end.
  ~Sender() { (void)child.wait_blocking(); }
};

void BM_CaretMonitorFlood(benchmark::State& state) {
  test_support::SessionBus bus;
  if (!bus.ready()) {
    state.SkipWithError("no dbus-daemon");
    return;
  }
  // Set before the connection is launched, so that the private bus is the one named in the
  // environment by then.
  test_support::ScopedEnv env("IBUS_ADDRESS", bus.address());
  auto loop = ChannelProxy::make();
  auto platform = std::make_shared<PlatformStateImpl>(loop.proxy);
  platform->set_active_terminal(kiv_util::terminal::Terminal(kiv_util::terminal::Terminal::Kind::Alacritty));
  if (!base::block_on(ibus::launch_ibus_connection(loop.proxy, platform))) {
    state.SkipWithError("launch failed");
    return;
  }
  for (auto _ : state) {
    auto sender = Sender::start(bus.address());
    if (!sender) {
      state.SkipWithError("no python3");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // FocusIn delivered
    std::vector<std::int64_t> lat;
    lat.reserve(FLOOD);
    const double cpu0 = self_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    sender->go();
    while (lat.size() < FLOOD) {
      // Ten seconds without an event end the flood early, and the report then covers what did
      // arrive.
      auto e = loop.rx.blocking_recv_for(std::chrono::seconds(10));
      if (!e) break;
      // Only a geometry update placed relative to the caret, in physical pixels, counts as a
      // report; other events are passed over.
      const auto* w = kiv_desktop::event::get_if<kiv_desktop::event::Event::WindowEvent>(*e);
      const auto* u = w ? std::get_if<kiv_desktop::event::WindowEvent::UpdateWindowGeometry>(&w->window_event.value)
                        : nullptr;
      const auto* caret =
          u && u->position ? std::get_if<kiv_desktop::event::WindowPosition::RelativeToCaret>(&u->position->value)
                           : nullptr;
      const auto* p = caret ? std::get_if<webview_shell::PhysicalPosition>(&caret->caret_position) : nullptr;
      if (p) lat.push_back(latency_us(p->y));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, std::move(lat), self_cpu_ms() - cpu0, seconds);
  }
}
// One iteration is a whole flood. Its time also includes the sender's start and the half-second
// sleep, so the counters are the figures to compare.
BENCHMARK(BM_CaretMonitorFlood)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DbusMonitorFlood(benchmark::State& state) {
  test_support::SessionBus bus;
  if (!bus.ready()) {
    state.SkipWithError("no dbus-daemon");
    return;
  }
  for (auto _ : state) {
    // Started before the sender, and the sleep below gives it time to attach. FocusIn matches this
    // rule too, but the parser ignores it.
    auto monitor = Command("dbus-monitor")
                       .args({"--address", bus.address(), "interface='org.freedesktop.IBus.InputContext'"})
                       .set_stdout(Stdio::Piped)
                       .set_stderr(Stdio::Null)
                       .spawn();
    if (!monitor) {
      state.SkipWithError("no dbus-monitor");
      return;
    }
    auto out = monitor->take_stdout();
    auto sender = Sender::start(bus.address());
    if (!sender) {
      state.SkipWithError("no python3");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::int64_t> lat;
    lat.reserve(FLOOD);
    const double cpu0 = child_cpu_ms(monitor->pid());
    const auto t0 = std::chrono::steady_clock::now();
    sender->go();
    // Each report prints "member=SetCursorLocation" and then four "int32 N" lines; the second is
    // the stamp.
    std::string pending;
    // -1 means outside a report; from 0 on it counts the int32 lines seen since the header.
    int ints = -1;
    char buf[65536];
    while (lat.size() < FLOOD) {
      pollfd pfd{out->fd(), POLLIN, 0};
      if (::poll(&pfd, 1, 10000) <= 0) break;
      auto n = ::read(out->fd(), buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
        std::string_view line(pending.data() + start, nl - start);
        start = nl + 1;
        if (line.find("member=SetCursorLocation") != std::string_view::npos) {
          ints = 0;
        } else if (ints >= 0 && line.find("int32 ") != std::string_view::npos) {
          // For (7, t, 1, 1), x makes it 1 and t makes it 2; the reset to -1 then skips the last
          // two values.
          if (++ints == 2) {
            lat.push_back(latency_us(std::stoi(std::string(line.substr(line.find("int32 ") + 6)))));
            ints = -1;
          }
        }
      }
      // Drops the finished lines and keeps a line cut off by the read, to be completed by the next
      // one. The views into pending are no longer used here.
      pending.erase(0, start);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The monitor's CPU time is read before it is killed and waited for, because its /proc entry
    // goes away once it is reaped.
    report(state, std::move(lat), child_cpu_ms(monitor->pid()) - cpu0, seconds);
    (void)monitor->kill(SIGTERM);
    (void)monitor->wait_blocking();
  }
}
BENCHMARK(BM_DbusMonitorFlood)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
