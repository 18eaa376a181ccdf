// The edit-buffer road of a terminal session: an edit-buffer hook written to the remote socket,
// until its notification for a subscribed page is taken off the event queue by the main thread
// (here a plain thread standing in for the GUI loop). Beside it, the floor: a raw round trip of
// the same frame over a Unix socket to an echoing thread. Both cross two threads and report
// the mean, p50 and p99 in µs; the road also reports when the benchmark's own thread has seen
// the notification (seen_*: one more hand-off, from the stand-in to it).
//
// The argument is a pause in µs before each frame: 0 sends the frames back to back, as a burst
// of keystrokes or hooks does; 500 lets every thread fall asleep between them, as a lone
// keystroke finds them, so each frame pays the kernel's wake-ups on both roads.
//
// The road's "allocs" counter is the number of heap allocations of the whole process per frame,
// counted from the end of the bench's own encoding of the frame (before the pause) until the
// stand-in has taken its notification.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "allocation_count.hpp"
#include "base/base64.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/remote_ipc/remote_hook.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/testdata/queue_proxy.hpp"
#include "kiv_proto/kiv.pb.h"
#include "kiv_proto/messages.hpp"
#include "kiv_remote_ipc/remote.hpp"
#include "test_support/tempdir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

::remote::Hostbound edit_buffer_hook(int i) {
  ::remote::Hostbound m;
  auto* hook = m.mutable_request()->mutable_edit_buffer();
  hook->set_text("git commit -m \"fix the frame codec\" --amend " + std::to_string(i));
  hook->set_cursor(31);
  auto* c = hook->mutable_context();
  c->set_pid(41235);
  c->set_process_name("zsh");
  c->set_current_working_directory("/home/user/src/orvane-tavi");
  c->set_hostname("workstation");
  c->set_shell_path("/usr/bin/zsh");
  hook->mutable_terminal_cursor_coordinates()->set_x(12);
  return m;
}

std::string frame(const google::protobuf::Message& m) { return std::string(kiv_proto::encode_kiv_protobuf(m)->view()); }

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::write(fd, data.data(), data.size());
    if (n <= 0) std::abort();
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void read_exact(int fd, char* out, std::size_t n) {
  while (n > 0) {
    auto got = ::read(fd, out, n);
    if (got <= 0) std::abort();
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

int connect_to(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::abort();
  return fd;
}

void report(benchmark::State& state, std::vector<double>& micros, const std::string& prefix = "") {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters[prefix + "mean_us"] = std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(micros.size());
  state.counters[prefix + "p50_us"] = at(0.50);
  state.counters[prefix + "p99_us"] = at(0.99);
}

void pause_before_frame(const benchmark::State& state) {
  if (state.range(0) > 0) std::this_thread::sleep_for(std::chrono::microseconds(state.range(0)));
}

// The floor: write the frame, the peer thread reads it whole and answers one byte.
void BM_RawUnixSocketRoundTrip(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  const std::string message = frame(edit_buffer_hook(0));
  std::thread echo([fd = fds[1], size = message.size()] {
    std::string buf(size, '\0');
    for (;;) {
      std::size_t got = 0;
      while (got < size) {
        auto n = ::read(fd, buf.data() + got, size - got);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      write_all(fd, "k");
    }
  });
  std::vector<double> micros;
  char ack;
  for (auto _ : state) {
    pause_before_frame(state);
    auto start = Clock::now();
    write_all(fds[0], message);
    read_exact(fds[0], &ack, 1);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::close(fds[0]);
  echo.join();
  ::close(fds[1]);
  report(state, micros);
}
BENCHMARK(BM_RawUnixSocketRoundTrip)->Arg(0)->Arg(500)->UseRealTime();

// The real remote server on a private socket, with the desktop's hook handler and one page
// subscribed to edit-buffer notifications, and one session linked to it (handshake done).
// What the server writes (pings, the handshake response) is drained, so its writer never
// stalls; the drain waits in poll for input only: a read blocked on the socket would also be
// woken each time the server takes a frame off it (room to write), which the floor has no
// counterpart of.
class LinkedSession {
 public:
  explicit LinkedSession(const kiv_desktop::event::Proxy& proxy) {
    namespace fs = std::filesystem;
    auto socket_path = dir_ / "syrun" / "remote.sock";
    auto notifications = std::make_shared<kiv_desktop::webview::notification::WebviewNotificationsState>();
    notifications->window_or_insert(kiv_desktop::webview::window_id::AUTOCOMPLETE_ID)
        ->map.insert(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 1);
    auto hook = std::make_shared<kiv_desktop::remote_ipc::RemoteHook>(proxy, notifications);
    base::spawn(
        [](fs::path p, std::shared_ptr<kiv_remote_ipc::kivterm::KivtermState> r,
           std::shared_ptr<const kiv_remote_ipc::RemoteHookHandler> h) -> base::awaitable<void> {
          co_await kiv_remote_ipc::remote::start_remote_ipc(p, r, h);
        }(socket_path, registry_, hook),
        "bench server");
    while (!fs::exists(socket_path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fd_ = connect_to(socket_path);
    ::remote::Hostbound handshake;
    handshake.mutable_handshake()->set_id("bench");
    handshake.mutable_handshake()->set_secret("secret");
    write_all(fd_, frame(handshake));
    while (registry_->lock()->linked_sessions.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    drain_ = std::thread([fd = fd_] {
      char buf[4096];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
        if (::read(fd, buf, sizeof buf) <= 0) return;
      }
    });
  }
  LinkedSession(const LinkedSession&) = delete;
  LinkedSession& operator=(const LinkedSession&) = delete;
  ~LinkedSession() { unlink(); }

  int fd() const { return fd_; }

  // Closes the session's socket and waits until the server has let the session go.
  void unlink() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    drain_.join();
    ::close(fd_);
    fd_ = -1;
    while (!registry_->lock()->linked_sessions.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  test_support::TempDir dir_;
  std::shared_ptr<kiv_remote_ipc::kivterm::KivtermState> registry_ =
      std::make_shared<kiv_remote_ipc::kivterm::KivtermState>();
  int fd_ = -1;
  std::thread drain_;
};

// The road: the real server, handshake, and the desktop's hook handler with one subscribed page.
void BM_EditBufferToMainThread(benchmark::State& state) {
  auto loop = kiv_desktop::testing::ChannelProxy::make();
  LinkedSession session(loop.proxy);

  // The main thread's stand-in: takes events off the queue and marks each notification with the
  // time it was taken. (Notified after the lock is let go, so the waiter is not woken twice.)
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t notified = 0;
  Clock::time_point taken;
  std::atomic<bool> stop = false;
  std::thread main_thread([&] {
    while (auto e = loop.rx.blocking_recv()) {
      if (stop) return;
      const auto* w = kiv_desktop::event::get_if<kiv_desktop::event::Event::WindowEvent>(*e);
      if (w == nullptr || !kiv_desktop::event::get_if<kiv_desktop::event::WindowEvent::Emit>(w->window_event)) continue;
      auto now = Clock::now();
      {
        std::lock_guard lock(mutex);
        ++notified;
        taken = now;
      }
      cv.notify_one();
    }
  });

  const int fd = session.fd();
  std::vector<double> micros;
  std::vector<double> seen;
  std::uint64_t sent = 0;
  std::uint64_t allocations = 0;
  int i = 0;
  for (auto _ : state) {
    auto message = frame(edit_buffer_hook(i++));
    const auto before = bench::allocations();
    pause_before_frame(state);
    auto start = Clock::now();
    write_all(fd, message);
    ++sent;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return notified >= sent; });
    allocations += bench::allocations() - before;
    micros.push_back(std::chrono::duration<double, std::micro>(taken - start).count());
    seen.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  session.unlink();
  stop = true;
  (void)loop.proxy.send(kiv_desktop::event::Event(kiv_desktop::event::Event::ReloadCredentials{}));
  main_thread.join();
  report(state, micros);
  report(state, seen, "seen_");
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EditBufferToMainThread)->Arg(0)->Arg(500)->UseRealTime();

// The resident set of this process, in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// A flood: one session sends edit-buffer hooks at the argument's rate (a command line, then an
// empty one) for 20 s, while the main thread's stand-in is slower than they arrive: each Emit
// costs it 100 µs, standing in for the page script the GUI thread runs for it. Reports the
// growth of the resident set over the run (its peak against the start; the goal is at most
// +16 MB), the delay from writing the last hook to the stand-in taking its Emit, the hooks sent
// and the events the stand-in took, and the most events it ever found queued.
void BM_EditBufferFlood(benchmark::State& state) {
  constexpr auto kDuration = std::chrono::seconds(20);
  constexpr auto kEmitCost = std::chrono::microseconds(100);
  const auto rate = static_cast<double>(state.range(0));
  kiv_desktop::testing::QueueProxy loop;
  LinkedSession session(loop.proxy);

  const std::string last_text = "git push --force-with-lease";
  std::atomic<std::int64_t> last_taken_ns = 0;
  std::atomic<std::uint64_t> taken = 0;
  std::atomic<std::size_t> queued_max = 0;
  std::thread main_thread([&] {
    while (auto e = loop.recv()) {
      queued_max = std::max(queued_max.load(), loop.size() + 1);
      ++taken;
      const auto* w = kiv_desktop::event::get_if<kiv_desktop::event::Event::WindowEvent>(*e);
      const auto* emit = w ? kiv_desktop::event::get_if<kiv_desktop::event::WindowEvent::Emit>(w->window_event) : nullptr;
      if (emit == nullptr) continue;
      auto until = Clock::now() + kEmitCost;
      auto bytes = base::base64::decode(emit->payload);
      ::kiv::ServerOriginatedMessage m;
      if (bytes && m.ParseFromArray(bytes->data(), static_cast<int>(bytes->size())) &&
          m.notification().edit_buffer_notification().buffer() == last_text) {
        last_taken_ns = Clock::now().time_since_epoch().count();
      }
      while (Clock::now() < until) {
      }
    }
  });

  const int fd = session.fd();
  auto with_text = [](std::string text) {
    auto m = edit_buffer_hook(0);
    m.mutable_request()->mutable_edit_buffer()->set_text(std::move(text));
    return frame(m);
  };
  const std::string frames[2] = {with_text("git commit -m \"fix the frame codec\" --amend"), with_text("")};
  const std::string last = with_text(last_text);

  double baseline = 0, peak = 0;
  std::uint64_t sent = 0;
  double delay_ms = 0;
  for (auto _ : state) {
    baseline = peak = resident_bytes();
    std::atomic<bool> sampling = true;
    std::thread sampler([&] {
      while (sampling) {
        peak = std::max(peak, resident_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto start = Clock::now();
    const auto gap = std::chrono::duration<double>(1.0 / rate);
    while (Clock::now() - start < kDuration) {
      auto due = start + std::chrono::duration_cast<Clock::duration>(gap * static_cast<double>(sent));
      if (Clock::now() < due) std::this_thread::sleep_until(due);
      write_all(fd, frames[sent % 2]);
      ++sent;
    }
    const auto last_sent = Clock::now();
    write_all(fd, last);
    ++sent;
    while (last_taken_ns.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    delay_ms = std::chrono::duration<double, std::milli>(Clock::duration(last_taken_ns.load()) -
                                                          last_sent.time_since_epoch())
                   .count();
    sampling = false;
    sampler.join();
    peak = std::max(peak, resident_bytes());
  }
  session.unlink();
  loop.close();
  main_thread.join();
  state.counters["rss_growth_MB"] = (peak - baseline) / 1e6;
  state.counters["last_hook_to_emit_ms"] = delay_ms;
  state.counters["hooks_per_s"] = static_cast<double>(sent) / std::chrono::duration<double>(kDuration).count();
  state.counters["events_taken"] = static_cast<double>(taken.load());
  state.counters["queued_max"] = static_cast<double>(queued_max.load());
}
BENCHMARK(BM_EditBufferFlood)->Arg(20'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
