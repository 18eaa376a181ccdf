#pragma once
// A proxy over the GUI loop's own queue (the one `send_latest` drops older events from), taken
// by a test or a thread standing in for the main loop instead of GTK. Closing it plays the ended
// event loop: later sends fail and hand the event back, and a waiting `recv` returns nothing.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kiv_desktop/event.hpp"
#include "webview_shell/detail/user_queue.hpp"

namespace kiv_desktop::testing {

class QueueProxy {
 public:
  QueueProxy() : shared_(std::make_shared<Shared>()), proxy(std::make_shared<const Sender>(shared_)) {}

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
    webview_shell::detail::UserQueue<event::Event> queue{[this] {
      std::lock_guard lock(mutex);
      cv.notify_all();
    }};
  };

  class Sender final : public event::EventSender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::expected<void, event::Event> send(event::Event e) const override {
      auto r = shared_->queue.push(std::move(e));
      if (!r) return std::unexpected(std::move(r.error().event));
      return {};
    }
    std::expected<void, event::Event> send_latest(std::string_view key, event::Event e) const override {
      auto r = shared_->queue.push_latest(key, std::move(e));
      if (!r) return std::unexpected(std::move(r.error().event));
      return {};
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  std::shared_ptr<Shared> shared_;

 public:
  event::Proxy proxy;

  std::optional<event::Event> try_recv() { return shared_->queue.try_pop(); }

  // Waits for the next event; nothing once closed.
  std::optional<event::Event> recv() {
    for (;;) {
      if (auto e = shared_->queue.try_pop()) return e;
      std::unique_lock lock(shared_->mutex);
      shared_->cv.wait(lock, [&] { return shared_->closed || !shared_->queue.empty(); });
      if (shared_->closed) return std::nullopt;
    }
  }

  // The events waiting to be taken.
  std::size_t size() const { return shared_->queue.size(); }

  // Every event queued so far, in order.
  std::vector<event::Event> drain() {
    std::vector<event::Event> out;
    while (auto e = try_recv()) out.push_back(std::move(*e));
    return out;
  }

  void close() {
    shared_->queue.close();
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->cv.notify_all();
  }
};

}  // namespace kiv_desktop::testing
