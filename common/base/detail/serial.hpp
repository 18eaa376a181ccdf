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

// Whether requiring or preferring `Property` can change an executor's blocking property.
template <class Property>
struct ConcernsBlocking : std::false_type {};
template <class Property>
  requires requires { typename Property::polymorphic_query_result_type; }
struct ConcernsBlocking<Property>
    : std::is_same<typename Property::polymorphic_query_result_type, boost::asio::execution::blocking_t> {};

class Serial {
 public:
  static constexpr std::size_t kBatch = 16;

  // A template taking exactly the wrapped type: a plain constructor from any_io_executor would
  // have the compiler ask whether this type converts to it while the type is still incomplete.
  template <class Inner>
    requires std::same_as<Inner, boost::asio::any_io_executor>
  explicit Serial(Inner inner)
      : ex_(std::move(inner)), state_(std::make_shared<State>()), never_(never_blocks(ex_)) {}

  template <class Property>
    requires boost::asio::can_query<const boost::asio::any_io_executor&, Property>::value
  decltype(auto) query(const Property& p) const {
    return boost::asio::query(ex_, p);
  }

  template <class Property>
    requires(boost::asio::can_require<const boost::asio::any_io_executor&, Property>::value &&
             !std::is_convertible_v<Property, boost::asio::execution::blocking_t::always_t>)
  Serial require(const Property& p) const {
    return with_inner<Property>(boost::asio::any_io_executor(boost::asio::require(ex_, p)));
  }

  template <class Property>
    requires(boost::asio::can_prefer<const boost::asio::any_io_executor&, Property>::value &&
             !std::is_convertible_v<Property, boost::asio::execution::blocking_t::always_t>)
  Serial prefer(const Property& p) const {
    return with_inner<Property>(boost::asio::any_io_executor(boost::asio::prefer(ex_, p)));
  }

  template <class F>
  void execute(F&& f) const {
    if (!never_ && running_in_this_thread()) {
      std::decay_t<F> tmp(std::forward<F>(f));
      std::move(tmp)();
      return;
    }
    auto* item = Item::make(std::move_only_function<void()>(std::forward<F>(f)));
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
  // A queued item. Items that have run are kept for reuse by the thread that ran them, a few per
  // thread, so that queueing does not allocate on every turn of a select or a timeout.
  struct Item {
    Item* next = nullptr;
    std::move_only_function<void()> f;

    static Item* make(std::move_only_function<void()> f) {
      auto& spare = Spare::of_this_thread();
      Item* item = spare.head;
      if (item == nullptr) return new Item{nullptr, std::move(f)};
      spare.head = item->next;
      --spare.count;
      item->next = nullptr;
      item->f = std::move(f);
      return item;
    }

    // Ends the item's function (its captures are destroyed here) and keeps the item for reuse.
    static void recycle(Item* item) noexcept {
      item->f = nullptr;
      auto& spare = Spare::of_this_thread();
      if (spare.count == Spare::kMax) {
        delete item;
        return;
      }
      item->next = spare.head;
      spare.head = item;
      ++spare.count;
    }
  };

  struct Spare {
    static constexpr std::size_t kMax = 8;
    Item* head = nullptr;
    std::size_t count = 0;

    ~Spare() {
      while (head != nullptr) delete std::exchange(head, head->next);
    }
    static Spare& of_this_thread() noexcept {
      thread_local Spare spare;
      return spare;
    }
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
        Item* item;
        {
          std::lock_guard lock(state->mutex);
          if (state->head == nullptr) {
            state->running = false;
            return;
          }
          if (n == kBatch) break;
          item = state->head;
          state->head = item->next;
          if (state->head == nullptr) state->tail = nullptr;
        }
        struct Recycle {
          Item* item;
          ~Recycle() { Item::recycle(item); }
        } recycle{item};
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

  Serial(boost::asio::any_io_executor ex, std::shared_ptr<State> state, bool never)
      : ex_(std::move(ex)), state_(std::move(state)), never_(never) {}

  // Whether `ex` never blocks. Asked once per executor and kept: a query of the blocking property
  // through any_io_executor allocates its answer, and execute() needs it every time.
  static bool never_blocks(const boost::asio::any_io_executor& ex) {
    return boost::asio::query(ex, boost::asio::execution::blocking) == boost::asio::execution::blocking.never;
  }

  // The same queue over `inner`, the wrapped executor with `Property` required or preferred. Only a
  // blocking property can change whether it blocks.
  template <class Property>
  Serial with_inner(boost::asio::any_io_executor inner) const {
    bool never = never_;
    if constexpr (ConcernsBlocking<Property>::value) never = never_blocks(inner);
    return Serial(std::move(inner), state_, never);
  }

  boost::asio::any_io_executor ex_;
  std::shared_ptr<State> state_;
  bool never_;  // the wrapped executor's blocking property is blocking.never
};

static_assert(boost::asio::execution::is_executor<Serial>::value);
static_assert(ConcernsBlocking<boost::asio::execution::blocking_t::never_t>::value &&
              ConcernsBlocking<boost::asio::execution::prefer_only<boost::asio::execution::blocking_t::possibly_t>>::value &&
              !ConcernsBlocking<boost::asio::execution::outstanding_work_t::tracked_t>::value &&
              !ConcernsBlocking<boost::asio::execution::relationship_t::continuation_t>::value);

}  // namespace base::detail
