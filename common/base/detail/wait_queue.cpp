#include "base/detail/wait_queue.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/version.hpp>

// `FrameWake` (wait_queue.hpp) ends a cancelled coroutine frame the way asio's own awaitable
// handler does, through asio's detail classes. Those are not a stable interface: check the
// class against a new asio version (and its cancellation tests in channel_test.cpp) before
// moving this bound.
static_assert(BOOST_ASIO_VERSION == 102600,
              "FrameWake relies on the awaitable internals of asio 1.26 (Boost 1.81)");

namespace base::detail {

namespace {
// Links `w` at the end of the list head..tail.
void link_back(Waiter*& head, Waiter*& tail, Waiter* w) {
  w->prev = tail;
  w->next = nullptr;
  if (tail != nullptr) {
    tail->next = w;
  } else {
    head = w;
  }
  tail = w;
}
}  // namespace

void WaitQueue::push_back(Waiter* w) {
  link_back(head_, tail_, w);
  w->queued = true;
  ++size_;
}

void WaitQueue::insert_sorted(Waiter* w) {
  Waiter* after = tail_;
  while (after != nullptr && after->key > w->key) after = after->prev;
  w->prev = after;
  w->next = after != nullptr ? after->next : head_;
  if (w->next != nullptr) {
    w->next->prev = w;
  } else {
    tail_ = w;
  }
  if (after != nullptr) {
    after->next = w;
  } else {
    head_ = w;
  }
  w->queued = true;
  ++size_;
}

void WaitQueue::remove(Waiter* w) {
  if (w->prev != nullptr) {
    w->prev->next = w->next;
  } else {
    head_ = w->next;
  }
  if (w->next != nullptr) {
    w->next->prev = w->prev;
  } else {
    tail_ = w->prev;
  }
  w->prev = w->next = nullptr;
  w->queued = false;
  --size_;
}

Waiter* WaitQueue::pop_front() {
  Waiter* w = head_;
  if (w != nullptr) remove(w);
  return w;
}

void WaitQueue::wake_all(Wakeups& wakeups) {
  while (Waiter* w = pop_front()) wakeups.add(w);
}

bool WaitQueue::wake_one(Wakeups& wakeups, bool granted) {
  Waiter* w = pop_front();
  if (w == nullptr) return false;
  w->granted = granted;
  wakeups.add(w);
  return true;
}

void Wakeups::add(Waiter* w, boost::system::error_code ec) {
  w->ec = ec;
  link_back(head_, tail_, w);
}

void Wakeups::run() {
  Waiter* w = head_;
  head_ = tail_ = nullptr;
  while (w != nullptr) {
    // Read the link first: a completed waiter may be gone at once.
    Waiter* next = w->next;
    if (w->parker != nullptr) {
      w->parker->release();
    } else {
      post_completion(w);
    }
    w = next;
  }
}

boost::asio::any_io_executor tracked(const boost::asio::any_io_executor& ex) {
  return boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked);
}

namespace {
thread_local int t_in_turn = 0;
thread_local int t_inline = 0;
}  // namespace

InTurn::InTurn() { ++t_in_turn; }
InTurn::~InTurn() { --t_in_turn; }
Inline::Inline() { ++t_inline; }
Inline::~Inline() { --t_inline; }

void post_completion(Waiter* w) {
  auto ex = std::move(w->executor);
  auto complete = [w]() mutable {
    std::unique_ptr<Waiter> owned(w);
    // Runs on the handler's executor, where the cancellation slot is emitted from too.
    boost::asio::get_associated_cancellation_slot(*owned->handler).clear();
    WakeHandler handler(std::move(*owned->handler));
    auto ec = owned->ec;
    bool granted = owned->granted;
    owned.reset();
    std::move(handler)(ec, granted);
  };
  // Inline, a worker of the waiter's loop runs the woken task here and now, until it suspends
  // again; the wake-ups that task gives are its own, neither in turn nor inline. Where the
  // waiter's executor does not run on this thread (another loop, a strand held elsewhere), the
  // completion is posted as usual.
  if (t_inline > 0) {
    boost::asio::dispatch(ex, [complete = std::move(complete)]() mutable {
      const int in_turn = std::exchange(t_in_turn, 0);
      const int in_line = std::exchange(t_inline, 0);
      struct Restore {
        int in_turn, in_line;
        ~Restore() {
          t_in_turn = in_turn;
          t_inline = in_line;
        }
      } restore{in_turn, in_line};
      complete();
    });
    return;
  }
  // In turn, a worker of the waiter's loop keeps the completion on its own queue, behind the
  // handler it runs (a deferred continuation); anywhere else a deferral is a post.
  if (t_in_turn > 0) {
    boost::asio::defer(ex, std::move(complete));
  } else {
    boost::asio::post(ex, std::move(complete));
  }
}

const std::exception_ptr& aborted_exception() {
  // Never destroyed: the runtime's workers keep running while the process exits, and a wait
  // cancelled then still throws this.
  static const auto* aborted = new std::exception_ptr(
      std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)));
  return *aborted;
}

void throw_aborted() { std::rethrow_exception(aborted_exception()); }

}  // namespace base::detail
