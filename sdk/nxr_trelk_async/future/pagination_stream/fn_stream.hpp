#pragma once
// FnStream: a stream of items produced by a generator, an asynchronous function that hands
// each item over through a rendezvous sender.
//
//   FnStream<Page> pages([client](Sender<Page> tx) -> base::awaitable<void> {
//     for (auto token = first(); token; token = next(token)) co_await tx.send(co_await fetch(token));
//   });
//   while (auto page = co_await pages.next()) ...
//
// The generator never runs ahead of the consumer: it starts at the first next(), and after
// handing over an item it stays suspended in that send until the consumer asks for the next
// one. It runs as a task of the stream on a strand of the consumer's executor (so that the
// stream can stop it from any thread); destroying the stream cancels a generator that has
// started (it unwinds at its suspension point) and destroys one that has not.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/awaitable.hpp"
#include "base/runtime.hpp"
#include "nxr_trelk_async/future/rendezvous.hpp"

namespace nxr_trelk_async::future::pagination_stream::fn_stream {

template <class T>
class FnStream {
 public:
  using Generator = std::move_only_function<base::awaitable<void>(rendezvous::Sender<T>)>;

  // Calls `generator` once with the sender; nothing of the operation it returns runs yet.
  explicit FnStream(Generator generator) : task_(std::make_shared<Task>()) {
    auto [tx, rx] = rendezvous::channel<T>();
    rx_.emplace(std::move(rx));
    task_->generator = std::move(generator);
    task_->operation.emplace(task_->generator(std::move(tx)));
  }

  FnStream(FnStream&&) noexcept = default;
  FnStream& operator=(FnStream&& o) noexcept {
    if (this != &o) {
      stop();
      task_ = std::move(o.task_);
      rx_ = std::move(o.rx_);
    }
    return *this;
  }
  FnStream(const FnStream&) = delete;
  FnStream& operator=(const FnStream&) = delete;
  ~FnStream() { stop(); }

  // The next item, or nothing once the generator has finished and every item was taken.
  base::awaitable<std::optional<T>> next() {
    if (task_->operation) start(co_await boost::asio::this_coro::executor);
    co_return co_await rx_->recv();
  }

 private:
  struct Task {
    // Declared before the operation, which may refer to the function object: destroyed after it.
    Generator generator;
    std::optional<base::awaitable<void>> operation;
    std::optional<boost::asio::strand<base::executor>> strand;
    boost::asio::cancellation_signal signal;
  };

  void start(const base::executor& ex) {
    auto& task = *task_;
    task.strand.emplace(boost::asio::make_strand(ex));
    auto operation = std::move(*task.operation);
    task.operation.reset();
    boost::asio::co_spawn(*task.strand, std::move(operation),
                          boost::asio::bind_cancellation_slot(task.signal.slot(), [keep = task_](std::exception_ptr e) {
                            if (e && !is_cancellation(e)) base::detail::log_task_failure("fn_stream generator", e);
                          }));
  }

  static bool is_cancellation(const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error& error) {
      return error.code() == boost::asio::error::operation_aborted;
    } catch (...) {
      return false;
    }
  }

  // Drops the receiver (a sender then fails) and stops the generator.
  void stop() {
    if (!task_) return;
    rx_.reset();
    if (task_->strand) {
      boost::asio::dispatch(*task_->strand, [task = task_] { task->signal.emit(boost::asio::cancellation_type::terminal); });
    }
    task_.reset();
  }

  std::shared_ptr<Task> task_;
  std::optional<rendezvous::Receiver<T>> rx_;
};

}  // namespace nxr_trelk_async::future::pagination_stream::fn_stream
