#pragma once
// A rendezvous channel: a send completes only once the receiver has taken the item and asked
// for the next one, so the sending side never runs ahead of the receiving side by more than
// the one item in hand. Generated paginators hand their pages over through it.
//
// The queue holds one item; a permit semaphore (zero permits, never closed) carries the
// receiver's demand back to the sender. The first item needs no demand.

#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "base/sync.hpp"

namespace nxr_trelk_async::future::rendezvous {

// A send that found the receiver gone; the item comes back.
template <class T>
using SendError = base::SendError<T>;

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

template <class T>
class Sender {
 public:
  // Queues `item`, then waits until the receiver asks for the next one. When the receiver is
  // gone, fails at once with the item.
  base::awaitable<std::expected<void, SendError<T>>> send(T item) {
    auto sent = co_await tx_.send(std::move(item));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto permit = co_await semaphore_->acquire();
    permit.forget();  // consumed: the receiver adds one per item it has taken
    co_return std::expected<void, SendError<T>>{};
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  Sender(std::shared_ptr<base::Semaphore> s, base::mpsc::BoundedSender<T> tx)
      : semaphore_(std::move(s)), tx_(std::move(tx)) {}

  std::shared_ptr<base::Semaphore> semaphore_;
  base::mpsc::BoundedSender<T> tx_;
};

template <class T>
class Receiver {
 public:
  // The next item, or nothing once every sender is gone and the queue is empty. Finding the
  // queue empty after having handed out an item releases the sender waiting on it (once per
  // item, however often this is called). Cancel-safe.
  base::awaitable<std::optional<T>> recv() {
    auto now = rx_.try_recv();
    if (now || now.error().kind() == base::TryRecvError::Kind::Disconnected) {
      needs_permit_ = true;
      co_return now ? std::optional<T>(std::move(*now)) : std::nullopt;
    }
    if (needs_permit_) {
      needs_permit_ = false;
      semaphore_->add_permits(1);
    }
    auto item = co_await rx_.recv();
    needs_permit_ = true;
    co_return item;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  Receiver(std::shared_ptr<base::Semaphore> s, base::mpsc::Receiver<T> rx)
      : semaphore_(std::move(s)), rx_(std::move(rx)) {}

  std::shared_ptr<base::Semaphore> semaphore_;
  base::mpsc::Receiver<T> rx_;
  bool needs_permit_ = false;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto semaphore = std::make_shared<base::Semaphore>(0);
  auto [tx, rx] = base::mpsc::bounded<T>(1);
  return {Sender<T>(semaphore, std::move(tx)), Receiver<T>(semaphore, std::move(rx))};
}

}  // namespace nxr_trelk_async::future::rendezvous
