#pragma once
// A proxy whose events land in a channel instead of the GUI loop, for tests and benchmarks that
// stand in for the main thread. Closing the receiver plays the ended event loop: later sends
// fail and hand the event back.

#include <memory>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "kiv_desktop/event.hpp"

namespace kiv_desktop::testing {

class ChannelSender final : public event::EventSender {
 public:
  explicit ChannelSender(base::mpsc::Sender<event::Event> tx) : tx_(std::move(tx)) {}
  std::expected<void, event::Event> send(event::Event e) const override {
    auto r = tx_.send(std::move(e));
    if (!r) return std::unexpected(std::move(r.error().value));
    return {};
  }

 private:
  base::mpsc::Sender<event::Event> tx_;
};

struct ChannelProxy {
  event::Proxy proxy;
  base::mpsc::Receiver<event::Event> rx;

  static ChannelProxy make() {
    auto [tx, rx] = base::mpsc::unbounded<event::Event>();
    return ChannelProxy{event::Proxy(std::make_shared<const ChannelSender>(std::move(tx))), std::move(rx)};
  }

  // Every event queued so far, in order.
  std::vector<event::Event> drain() {
    std::vector<event::Event> out;
    while (auto e = rx.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

}  // namespace kiv_desktop::testing
