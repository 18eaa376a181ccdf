#pragma once
// Test bodies: a stream fed through a channel (the test decides when data arrives and when the
// stream ends), and a manual clock with the SDK's sleep and time source on top of it.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/time.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_types/body.hpp"
#include "test_support/wait.hpp"

namespace nxr_trelk_runtime::testdata {

using nxr_trelk_types::body::BoxError;
using nxr_trelk_types::body::Frame;
using nxr_trelk_types::body::HttpBody;
using nxr_trelk_types::body::SdkBody;
using nxr_trelk_types::body::SizeHint;

// A read error of the stream, by its text.
struct Fail {
  std::string text;
};
// What the test sends: data, trailers or an error; closing the sender ends the stream.
using Feed = std::variant<std::string, nxr_trelk_types::body::HeaderFields, Fail>;

class ChannelBody final : public HttpBody {
 public:
  explicit ChannelBody(base::mpsc::Receiver<Feed> rx, std::shared_ptr<std::atomic<int>> reads = nullptr)
      : rx_(std::move(rx)), reads_(std::move(reads)) {}

  base::awaitable<std::optional<std::expected<Frame, BoxError>>> next_frame() override {
    using Result = std::optional<std::expected<Frame, BoxError>>;
    if (reads_) ++*reads_;
    auto item = co_await rx_.recv();
    if (!item) {
      ended_ = true;
      co_return std::nullopt;
    }
    if (auto* text = std::get_if<std::string>(&*item)) co_return Result(Frame(base::Bytes(std::move(*text))));
    if (auto* trailers = std::get_if<nxr_trelk_types::body::HeaderFields>(&*item)) {
      co_return Result(Frame(std::move(*trailers)));
    }
    co_return Result(std::unexpected(BoxError::msg(std::get<Fail>(*item).text)));
  }
  bool is_end_stream() const override { return ended_; }
  SizeHint size_hint() const override { return SizeHint{}; }

 private:
  base::mpsc::Receiver<Feed> rx_;
  std::shared_ptr<std::atomic<int>> reads_;
  bool ended_ = false;
};

// The feeding end; `close` ends the stream.
class Feeder {
 public:
  explicit Feeder(base::mpsc::Sender<Feed> tx) : tx_(std::move(tx)) {}
  bool send(Feed item) const { return tx_ && tx_->send(std::move(item)).has_value(); }
  void close() { tx_.reset(); }

 private:
  std::optional<base::mpsc::Sender<Feed>> tx_;
};

struct Channel {
  Feeder tx;
  SdkBody body;
};

inline Channel channel_body(std::shared_ptr<std::atomic<int>> reads = nullptr) {
  auto [tx, rx] = base::mpsc::unbounded<Feed>();
  return Channel{Feeder(std::move(tx)), SdkBody::from_body(std::make_unique<ChannelBody>(std::move(rx), std::move(reads)))};
}

// Time that only moves when the test says so: the process clock (under every SDK sleep) and a
// wall-clock time source moving with it. Restores the process clock when it goes away.
struct ManualTime {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  base::ScopedClock scoped{clock};
  nxr_trelk_async::rt::sleep::SharedAsyncSleep sleep_impl = *nxr_trelk_async::rt::sleep::default_async_sleep();
  nxr_trelk_async::time::SharedTimeSource time_source{nxr_trelk_async::time::ManualTimeSource(
      base::ManualSystemTime(clock, std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))))};

  // Moves time forward in `step`s up to `total`, each time once a sleeper waits, so that the
  // watchdogs see every step; stops early when `stop` holds. Returns how far time moved.
  template <class Stop>
  std::chrono::nanoseconds run_for(std::chrono::nanoseconds total, std::chrono::nanoseconds step, Stop stop) {
    std::chrono::nanoseconds moved{0};
    while (moved < total && !stop()) {
      test_support::wait_until([&] { return clock->sleepers() > 0 || stop(); }, std::chrono::milliseconds(2000));
      if (stop()) break;
      clock->advance(step);
      moved += step;
      // Let the woken sleepers run (and sleep again) before the next step.
      test_support::wait_until([&] { return clock->sleepers() > 0 || stop(); }, std::chrono::milliseconds(2000));
    }
    return moved;
  }
};

}  // namespace nxr_trelk_runtime::testdata
