#pragma once
// An executor that runs what it is given one at a time, in order, like an asio strand over the
// executor it wraps (forwarding every query, requirement and preference to it), with one
// difference: what is queued on it while it runs is taken by the same thread in the same turn,
// up to a batch, instead of being handed back to the scheduler after each item. A wake-up that
// a cancelled child queues on its group (base::select and friends) then costs no second trip
// through the scheduler, where it could wake another worker or wait behind the reactor.
//
// After `kBatch` items in one turn it goes back through the wrapped executor (never blocking),
// so an item that keeps queueing more cannot hold its thread for ever.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/executor.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace base::detail {

class Serial {
 public:
  static constexpr std::size_t kBatch = 16;

  // A template taking exactly the wrapped type: a plain constructor from any_io_executor would
  // have the compiler ask whether this type converts to it while the type is still incomplete.
  template <class Inner>
    requires std::same_as<Inner, boost::asio::any_io_executor>
  explicit Serial(Inner inner) : ex_(std::move(inner)), state_(std::make_shared<State>()) {}

  template <class Property>
    requires boost::asio::can_query<const boost::asio::any_io_executor&, Property>::value
  decltype(auto) query(const Property& p) const {
    return boost::asio::query(ex_, p);
  }

  template <class Property>
    requires(boost::asio::can_require<const boost::asio::any_io_executor&, Property>::value &&
             !std::is_convertible_v<Property, boost::asio::execution::blocking_t::always_t>)
  Serial require(const Property& p) const {
    return Serial(boost::asio::any_io_executor(boost::asio::require(ex_, p)), state_);
  }

  template <class Property>
    requires(boost::asio::can_prefer<const boost::asio::any_io_executor&, Property>::value &&
             !std::is_convertible_v<Property, boost::asio::execution::blocking_t::always_t>)
  Serial prefer(const Property& p) const {
    return Serial(boost::asio::any_io_executor(boost::asio::prefer(ex_, p)), state_);
  }

  template <class F>
  void execute(F&& f) const {
    bool never = boost::asio::query(ex_, boost::asio::execution::blocking) == boost::asio::execution::blocking.never;
    if (!never && running_in_this_thread()) {
      std::decay_t<F> tmp(std::forward<F>(f));
      std::move(tmp)();
      return;
    }
    auto* item = new Item{nullptr, std::move_only_function<void()>(std::forward<F>(f))};
    bool start;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->tail != nullptr) {
        state_->tail->next = item;
      } else {
        state_->head = item;
      }
      state_->tail = item;
      start = !state_->running;
      state_->running = true;
    }
    if (start) ex_.execute(Runner{state_, ex_});
  }

  // True while one of this executor's items runs on the calling thread (possibly further up
  // the stack).
  bool running_in_this_thread() const noexcept {
    for (const Frame* f = top(); f != nullptr; f = f->next) {
      if (f->state == state_.get()) return true;
    }
    return false;
  }

  bool operator==(const Serial& o) const noexcept { return state_ == o.state_ && ex_ == o.ex_; }
  bool operator!=(const Serial& o) const noexcept { return !(*this == o); }

 private:
  struct Item {
    Item* next;
    std::move_only_function<void()> f;
  };

  struct State {
    std::mutex mutex;
    Item* head = nullptr;
    Item* tail = nullptr;
    bool running = false;  // a turn is under way or scheduled

    ~State() {
      while (head != nullptr) delete std::exchange(head, head->next);
    }
  };

  // The turns running on this thread, innermost first.
  struct Frame {
    const State* state;
    Frame* next;
  };
  static Frame*& top() noexcept {
    thread_local Frame* t_top = nullptr;
    return t_top;
  }

  // One turn: takes items until there are none, or hands the rest back after a batch.
  struct Runner {
    std::shared_ptr<State> state;
    boost::asio::any_io_executor ex;

    void operator()() {
      Frame frame{state.get(), top()};
      top() = &frame;
      struct Pop {
        Frame* prev;
        ~Pop() { top() = prev; }
      } pop{frame.next};
      for (std::size_t n = 0;; ++n) {
        std::unique_ptr<Item> item;
        {
          std::lock_guard lock(state->mutex);
          if (state->head == nullptr) {
            state->running = false;
            return;
          }
          if (n == kBatch) break;
          item.reset(state->head);
          state->head = item->next;
          if (state->head == nullptr) state->tail = nullptr;
        }
        try {
          item->f();
        } catch (...) {
          end_turn();
          throw;
        }
      }
      reschedule();
    }

    // After an item threw: the others still get their turn.
    void end_turn() {
      {
        std::lock_guard lock(state->mutex);
        if (state->head == nullptr) {
          state->running = false;
          return;
        }
      }
      reschedule();
    }

    void reschedule() {
      auto next = boost::asio::require(ex, boost::asio::execution::blocking.never);
      next.execute(Runner{state, ex});
    }
  };

  Serial(boost::asio::any_io_executor ex, std::shared_ptr<State> state) : ex_(std::move(ex)), state_(std::move(state)) {}

  boost::asio::any_io_executor ex_;
  std::shared_ptr<State> state_;
};

static_assert(boost::asio::execution::is_executor<Serial>::value);

}  // namespace base::detail
