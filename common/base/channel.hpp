#pragma once
// Channels between tasks and threads.
//
//   auto [tx, rx] = base::mpsc::unbounded<Command>();   // many senders, one receiver
//   tx.send(cmd);                                        // never waits; gives the value back
//                                                        // when the receiver is gone
//   while (auto cmd = co_await rx.recv()) handle(*cmd);  // nullopt: every sender is gone
//
//   auto [btx, brx] = base::mpsc::bounded<Item>(1);      // send waits for room
//   auto [otx, orx] = base::oneshot::channel<Reply>();   // one value, move-only ends
//   auto [ctx, crx] = base::broadcast::channel<Note>(8); // every receiver sees every value
//
// Closure. An mpsc or broadcast channel is closed for its receivers when its last sender is
// destroyed, wherever that sender lives: a sender carried inside a queued message counts until
// that message is received and dropped. When an mpsc receiver goes away, the messages still
// queued are destroyed at once, so reply channels they carry close and their waiters learn it.
// A oneshot receiver sees the channel closed when the sender is dropped without sending.
//
// Cancel-safety. Every receive (and the bounded send) is safe to cut short: under
// base::timeout / base::select, or any cancellation of the awaiting task, a receive that does
// not return a value takes nothing from the channel, and the value stays for the next receive.
// A cancelled bounded send gives up its place (or the room it was handed) to the next sender.
//
// Receives are for one task at a time per receiver. The blocking_* forms are for plain threads
// (never call them on a runtime worker). All ends may be used from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/detail/wait_queue.hpp"
#include "base/ring_queue.hpp"

namespace base {

// While one lives on a runtime worker, the tasks that this thread's sends, unlocks and other
// wake-ups make ready are queued behind the handler it runs, to be taken up once that handler
// ends (usually by this same worker, with warm caches), instead of being posted at once, which
// calls an idle worker in to run them on another processor while the waker still holds the
// locks and the data they need. For a task that wakes others and then suspends or finishes: it
// must not block after, since the woken wait for it. Elsewhere it changes nothing.
//   { base::WakeInTurn in_turn; for (auto& w : ready) w.notify(); }
//   co_await read_more();
using WakeInTurn = detail::InTurn;

// While one lives on a runtime worker, a task that this thread's wake-ups make ready runs right
// there, inside the wake-up, until it suspends again (a task whose executor does not run on
// this thread is posted as usual). For a driver that wakes many short waiters of its own (the
// streams of one connection): they run one after the other on its worker, with no hand-off and
// no other worker called in. The waker must hold no lock the woken may take, and must expect
// them to have run (and the objects they own to be gone) when the wake-up returns.
//   { base::WakeInline in_line; for (auto& w : ready) w.notify(); }
using WakeInline = detail::Inline;

// A send that found the receiving side gone; the value comes back.
template <class T>
class SendError {
 public:
  explicit SendError(T v) : value(std::move(v)) {}
  T value;
  std::string message() const { return "channel closed"; }
  void fmt_debug(DebugFormatter& f) const { f.write("SendError { .. }"); }
};

// A try_send that could not queue its value; the value comes back.
template <class T>
class TrySendError {
 public:
  enum class Kind { Full, Closed };
  TrySendError(Kind k, T v) : value(std::move(v)), kind_(k) {}
  T value;
  Kind kind() const { return kind_; }
  std::string message() const { return kind_ == Kind::Full ? "no available capacity" : "channel closed"; }
  void fmt_debug(DebugFormatter& f) const { f.write(kind_ == Kind::Full ? "Full(..)" : "Closed(..)"); }

 private:
  Kind kind_;
};

// A try_recv that found nothing.
class TryRecvError {
 public:
  enum class Kind { Empty, Disconnected };
  explicit TryRecvError(Kind k) : kind_(k) {}
  Kind kind() const { return kind_; }
  std::string message() const {
    return kind_ == Kind::Empty ? "receiving on an empty channel" : "receiving on a closed channel";
  }
  void fmt_debug(DebugFormatter& f) const { f.write(kind_ == Kind::Empty ? "Empty" : "Disconnected"); }
  bool operator==(const TryRecvError&) const = default;

 private:
  Kind kind_;
};

// A blocking_recv_for that returned without a value.
class RecvTimeoutError {
 public:
  enum class Kind { Timeout, Disconnected };
  explicit RecvTimeoutError(Kind k) : kind_(k) {}
  Kind kind() const { return kind_; }
  std::string message() const {
    return kind_ == Kind::Timeout ? "timed out waiting on channel" : "channel is empty and sending half is closed";
  }
  void fmt_debug(DebugFormatter& f) const { f.write(kind_ == Kind::Timeout ? "Timeout" : "Disconnected"); }
  bool operator==(const RecvTimeoutError&) const = default;

 private:
  Kind kind_;
};

namespace detail {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// A move-only channel end holding a share of the channel's state. When the end goes away
// (destroyed or assigned over) Derived::on_drop(State&) runs, once.
template <class Derived, class State>
class UniqueEnd {
 public:
  UniqueEnd(UniqueEnd&&) noexcept = default;
  UniqueEnd& operator=(UniqueEnd&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~UniqueEnd() { drop(); }

 protected:
  explicit UniqueEnd(std::shared_ptr<State> s) : state_(std::move(s)) {}
  void drop() {
    if (auto s = std::move(state_)) Derived::on_drop(*s);
  }
  std::shared_ptr<State> state_;
};

// The last sender of a channel is gone: receivers see it closed once they have drained it.
// State has `senders`, `tx_gone`, `recv_waiters` and `mutex`.
template <class State>
void drop_sender(State& st) {
  if (st.senders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Wakeups wakeups;
  std::lock_guard lock(st.mutex);
  st.tx_gone = true;
  st.recv_waiters.wake_all(wakeups);
}

// A copyable sending end: every copy counts as one sender of the channel.
template <class State>
class CountedEnd {
 public:
  CountedEnd(const CountedEnd& o) : state_(o.state_) {
    if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
  }
  CountedEnd(CountedEnd&&) noexcept = default;
  CountedEnd& operator=(const CountedEnd& o) {
    if (this != &o) {
      CountedEnd copy(o);
      std::swap(state_, copy.state_);
    }
    return *this;
  }
  CountedEnd& operator=(CountedEnd&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~CountedEnd() { drop(); }

 protected:
  explicit CountedEnd(std::shared_ptr<State> s) : state_(std::move(s)) {}
  void drop() {
    if (auto s = std::move(state_)) drop_sender(*s);
  }
  std::shared_ptr<State> state_;
};

// The receive loops. `take()` locks the state itself and yields std::optional<R>: a result, or
// nothing yet. `ready()` runs under the state's mutex and tells whether take() would yield now.
// Both capture by reference (see base::detail::suspend); `keep` holds the state for the frame.
// Nothing is taken once the awaiting task is cancelled, even right after a wake-up.
//
// The public receives return this coroutine itself, so that it is the only frame of a receive:
// cancelled while it waits, it ends there without unwinding (see suspend_or_end), and the
// operation_aborted is thrown once, in the receive's caller.
template <class R, class State, class Take, class Ready>
awaitable<R> receive(std::shared_ptr<State> keep, WaitQueue& queue, Take take, Ready ready) {
  static_assert(std::is_trivially_destructible_v<Take> && std::is_trivially_destructible_v<Ready>);
  auto& st = *keep;
  for (;;) {
    if (is_cancelled(co_await boost::asio::this_coro::cancellation_state)) throw_aborted();
    if (std::optional<R> r = take()) co_return std::move(*r);
    bool granted = false;
    auto wait = suspend_or_end(
        st.mutex, queue,
        [&](Waiter* w) {
          if (ready()) return false;
          queue.push_back(w);
          return true;
        },
        granted);
    co_await std::move(wait);  // cancelled while queued: the frame ends here
  }
}

// The same for a plain thread; nullopt when `deadline` passed first.
template <class R, class State, class Take, class Ready>
std::optional<R> blocking_receive(State& st, WaitQueue& queue, Take take, Ready ready, Deadline deadline) {
  for (;;) {
    if (std::optional<R> r = take()) return r;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
    auto woken = park(
        st.mutex, queue,
        [&](Waiter* w) {
          if (ready()) return false;
          queue.push_back(w);
          return true;
        },
        deadline);
    if (!woken) return std::nullopt;
  }
}

// What a receive of an mpsc or oneshot channel found: a value (Some(Some)), the end of the
// channel (Some(nullopt)) or, for try_recv and timed receives, nothing (nullopt).
template <class T>
using Received = std::optional<std::optional<T>>;

template <class T>
std::expected<T, TryRecvError> to_try_recv(Received<T> r) {
  if (!r) return std::unexpected(TryRecvError(TryRecvError::Kind::Empty));
  if (!*r) return std::unexpected(TryRecvError(TryRecvError::Kind::Disconnected));
  return std::move(**r);
}

template <class T>
std::expected<T, RecvTimeoutError> to_timed_recv(Received<T> r) {
  if (!r) return std::unexpected(RecvTimeoutError(RecvTimeoutError::Kind::Timeout));
  if (!*r) return std::unexpected(RecvTimeoutError(RecvTimeoutError::Kind::Disconnected));
  return std::move(**r);
}

template <class Rep, class Period>
Deadline deadline_after(std::chrono::duration<Rep, Period> limit) {
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
}

// The receiving operations of the mpsc and oneshot receivers. State has `mutex`,
// `recv_waiters`, take() (a Received<T>, locking itself) and recv_ready() (under the mutex).
template <class Derived, class State, class T>
class TakingEnd : public UniqueEnd<Derived, State> {
 public:
  // A value if there is one now: Empty, or Disconnected once closed and drained.
  std::expected<T, TryRecvError> try_recv() { return to_try_recv<T>(this->state_->take()); }

  // A receive for a plain thread that gives up after `limit` (Timeout) or on closure
  // (Disconnected).
  template <class Rep, class Period>
  std::expected<T, RecvTimeoutError> blocking_recv_for(std::chrono::duration<Rep, Period> limit) {
    return to_timed_recv<T>(blocking(deadline_after(limit)));
  }

 protected:
  using UniqueEnd<Derived, State>::UniqueEnd;

  // The next value, or nullopt at the end of the channel. Cancel-safe.
  awaitable<std::optional<T>> next() {
    auto& st = *this->state_;
    return receive<std::optional<T>>(
        this->state_, st.recv_waiters, [&st] { return st.take(); }, [&st] { return st.recv_ready(); });
  }

  Received<T> blocking(Deadline deadline) {
    auto& st = *this->state_;
    return blocking_receive<std::optional<T>>(
        st, st.recv_waiters, [&st] { return st.take(); }, [&st] { return st.recv_ready(); }, deadline);
  }
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// mpsc: many senders, one receiver.

namespace mpsc {

using base::RecvTimeoutError;
using base::SendError;
using base::TryRecvError;
using base::TrySendError;

namespace detail {

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  RingQueue<T> queue;
  const std::size_t capacity;      // max of size_t: unbounded
  std::size_t reserved = 0;        // room handed to woken senders, not yet used
  std::atomic<std::size_t> senders{1};
  bool rx_closed = false;          // the receiver closed or went away: sends fail
  bool tx_gone = false;            // every sender is gone
  base::detail::WaitQueue recv_waiters;
  base::detail::WaitQueue send_waiters;

  bool has_room() const { return queue.size() + reserved < capacity; }

  // Hands free room to waiting senders, oldest first.
  void grant_room(base::detail::Wakeups& wakeups) {
    while (!send_waiters.empty() && has_room()) {
      ++reserved;
      send_waiters.wake_one(wakeups, true);
    }
  }

  bool recv_ready() const { return !queue.empty() || tx_gone || rx_closed; }

  // A value (Some), the end of the channel (Some(nullopt)), or nothing yet. Locks.
  base::detail::Received<T> take() {
    base::detail::Wakeups wakeups;
    std::lock_guard lock(mutex);
    if (!queue.empty()) {
      base::detail::Received<T> v(std::in_place, std::move(queue.front()));
      queue.pop_front();
      grant_room(wakeups);
      return v;
    }
    if (tx_gone || rx_closed) return base::detail::Received<T>(std::in_place);
    return std::nullopt;
  }

  void push(T value, base::detail::Wakeups& wakeups) {
    queue.push_back(std::move(value));
    recv_waiters.wake_one(wakeups);
  }

  // Lets a sender that waits for room in: true when it may queue now (it may hold room
  // reserved for it in `have_room`), false when it must wait. Under the mutex.
  bool may_send(bool have_room) const { return have_room || (send_waiters.empty() && has_room()); }

  // For a sender about to wait: false to go on at once (closed, or room that is then kept for
  // it), true once it is queued. Under the mutex.
  bool arm_sender(base::detail::Waiter* w) {
    if (rx_closed) return false;
    if (send_waiters.empty() && has_room()) {
      // Room appeared in the meantime: keep it, so that no later sender overtakes this one.
      ++reserved;
      w->granted = true;
      return false;
    }
    send_waiters.push_back(w);
    return true;
  }
};

// Shared by both kinds of senders.
template <class T>
class SenderBase : public base::detail::CountedEnd<State<T>> {
 public:
  // True once the receiver has closed or gone away.
  bool is_closed() const {
    std::lock_guard lock(this->state_->mutex);
    return this->state_->rx_closed;
  }

 protected:
  using base::detail::CountedEnd<State<T>>::CountedEnd;
};

}  // namespace detail

template <class T>
class Receiver;
template <class T>
class Sender;
template <class T>
class BoundedSender;

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded();
template <class T>
std::pair<BoundedSender<T>, Receiver<T>> bounded(std::size_t capacity);

// Sending end of an unbounded channel. Copyable; a send never waits.
template <class T>
class Sender : public detail::SenderBase<T> {
 public:
  // Queues `value`; fails, giving it back, when the receiver is closed or gone.
  std::expected<void, SendError<T>> send(T value) const {
    auto& st = *this->state_;
    base::detail::Wakeups wakeups;
    std::lock_guard lock(st.mutex);
    if (st.rx_closed) return std::unexpected(SendError<T>(std::move(value)));
    st.push(std::move(value), wakeups);
    return {};
  }

 private:
  using detail::SenderBase<T>::SenderBase;
  friend std::pair<Sender<T>, Receiver<T>> unbounded<T>();
};

// Sending end of a bounded channel. Copyable; senders waiting for room are served in order.
template <class T>
class BoundedSender : public detail::SenderBase<T> {
 public:
  // Waits for room, then queues `value`; fails, giving it back, when the receiver is closed or
  // gone. Cancel-safe: a cancelled send queues nothing and the value is destroyed with it.
  awaitable<std::expected<void, SendError<T>>> send(T value) const {
    auto keep = this->state_;
    auto& state = *keep;
    bool have_room = false;  // room reserved for this send by a receiver
    for (;;) {
      if (base::detail::is_cancelled(co_await boost::asio::this_coro::cancellation_state)) {
        if (have_room) give_back(state);
        base::detail::throw_aborted();
      }
      if (auto done = try_queue(state, value, have_room)) co_return std::move(*done);
      have_room = co_await base::detail::suspend(state.mutex, state.send_waiters,
                                                 [&state](base::detail::Waiter* w) { return state.arm_sender(w); });
    }
  }

  // Queues `value` if there is room now; otherwise gives it back (Full or Closed).
  std::expected<void, TrySendError<T>> try_send(T value) const {
    auto& st = *this->state_;
    base::detail::Wakeups wakeups;
    std::lock_guard lock(st.mutex);
    if (st.rx_closed) return std::unexpected(TrySendError<T>(TrySendError<T>::Kind::Closed, std::move(value)));
    if (!st.may_send(false)) return std::unexpected(TrySendError<T>(TrySendError<T>::Kind::Full, std::move(value)));
    st.push(std::move(value), wakeups);
    return {};
  }

  // send() for a plain thread (never on a runtime worker).
  std::expected<void, SendError<T>> blocking_send(T value) const {
    auto& st = *this->state_;
    bool have_room = false;
    for (;;) {
      if (auto done = try_queue(st, value, have_room)) return std::move(*done);
      have_room = *base::detail::park(st.mutex, st.send_waiters, [&](base::detail::Waiter* w) { return st.arm_sender(w); });
    }
  }

  std::size_t capacity() const { return this->state_->capacity; }

 private:
  using detail::SenderBase<T>::SenderBase;
  friend std::pair<BoundedSender<T>, Receiver<T>> bounded<T>(std::size_t);

  // Queues the value when allowed (or fails when closed); nothing when the sender must wait.
  static std::optional<std::expected<void, SendError<T>>> try_queue(detail::State<T>& st, T& value, bool have_room) {
    base::detail::Wakeups wakeups;
    std::lock_guard lock(st.mutex);
    if (have_room) --st.reserved;
    if (st.rx_closed) return std::unexpected(SendError<T>(std::move(value)));
    if (!st.may_send(have_room)) return std::nullopt;
    st.push(std::move(value), wakeups);
    return std::expected<void, SendError<T>>{};
  }

  static void give_back(detail::State<T>& st) {
    base::detail::Wakeups wakeups;
    std::lock_guard lock(st.mutex);
    --st.reserved;
    st.grant_room(wakeups);
  }
};

// Receiving end of an mpsc channel. Move-only. Also try_recv() and blocking_recv_for(limit).
template <class T>
class Receiver : public base::detail::TakingEnd<Receiver<T>, detail::State<T>, T> {
 public:
  // The next value, or nullopt once the channel is closed (every sender gone, or close()) and
  // drained. Cancel-safe: a cut-short receive leaves the value queued.
  awaitable<std::optional<T>> recv() { return this->next(); }

  // recv() for a plain thread.
  std::optional<T> blocking_recv() { return *this->blocking(std::nullopt); }

  // Stops further sends (they fail); values already queued can still be received.
  void close() {
    base::detail::Wakeups wakeups;
    std::lock_guard lock(this->state_->mutex);
    this->state_->rx_closed = true;
    this->state_->send_waiters.wake_all(wakeups);
  }

  // Number of values queued now.
  std::size_t len() const {
    std::lock_guard lock(this->state_->mutex);
    return this->state_->queue.size();
  }

  static void on_drop(detail::State<T>& st) {
    RingQueue<T> dropped;  // destroyed after the lock: a value may hold a sender of this channel
    base::detail::Wakeups wakeups;
    std::lock_guard lock(st.mutex);
    st.rx_closed = true;
    dropped.swap(st.queue);
    st.send_waiters.wake_all(wakeups);
  }

 private:
  using base::detail::TakingEnd<Receiver<T>, detail::State<T>, T>::TakingEnd;
  friend std::pair<Sender<T>, Receiver<T>> unbounded<T>();
  friend std::pair<BoundedSender<T>, Receiver<T>> bounded<T>(std::size_t);
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto st = std::make_shared<detail::State<T>>(std::numeric_limits<std::size_t>::max());
  return {Sender<T>(st), Receiver<T>(st)};
}

// A channel holding at most `capacity` values (at least 1).
template <class T>
std::pair<BoundedSender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto st = std::make_shared<detail::State<T>>(capacity == 0 ? 1 : capacity);
  return {BoundedSender<T>(st), Receiver<T>(st)};
}

}  // namespace mpsc

// ---------------------------------------------------------------------------------------------
// oneshot: one value from one sender to one receiver.

namespace oneshot {

using base::RecvTimeoutError;
using base::SendError;
using base::TryRecvError;

// The sender went away without sending (or the value was already received).
class RecvError {
 public:
  std::string message() const { return "channel closed"; }
  void fmt_debug(DebugFormatter& f) const { f.write("RecvError(())"); }
  bool operator==(const RecvError&) const = default;
};

namespace detail {
template <class T>
struct State {
  std::mutex mutex;
  std::optional<T> value;
  bool tx_gone = false;  // set by the send too, so also true once the value was taken
  bool rx_gone = false;
  base::detail::WaitQueue recv_waiters;

  bool recv_ready() const { return value.has_value() || tx_gone; }

  // The value (Some), the end of the channel (Some(nullopt)), or nothing yet. Locks.
  base::detail::Received<T> take() {
    std::lock_guard lock(mutex);
    if (value) {
      base::detail::Received<T> v(std::in_place, std::move(*value));
      value.reset();
      return v;
    }
    if (tx_gone) return base::detail::Received<T>(std::in_place);
    return std::nullopt;
  }
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

// Move-only. Sends at most once; dropping it unsent closes the channel.
template <class T>
class Sender : public base::detail::UniqueEnd<Sender<T>, detail::State<T>> {
 public:
  // Delivers `value`; fails, giving it back, when the receiver is gone or this sender already
  // sent. The sender is spent either way.
  std::expected<void, SendError<T>> send(T value) {
    auto st = std::move(this->state_);
    if (!st) return std::unexpected(SendError<T>(std::move(value)));
    base::detail::Wakeups wakeups;
    std::lock_guard lock(st->mutex);
    st->tx_gone = true;
    if (st->rx_gone) return std::unexpected(SendError<T>(std::move(value)));
    st->value.emplace(std::move(value));
    st->recv_waiters.wake_all(wakeups);
    return {};
  }

  // True when the receiver is gone (a send would fail), or this sender is spent.
  bool is_closed() const {
    if (!this->state_) return true;
    std::lock_guard lock(this->state_->mutex);
    return this->state_->rx_gone;
  }

  static void on_drop(detail::State<T>& st) {
    base::detail::Wakeups wakeups;
    std::lock_guard lock(st.mutex);
    st.tx_gone = true;
    st.recv_waiters.wake_all(wakeups);
  }

 private:
  using base::detail::UniqueEnd<Sender<T>, detail::State<T>>::UniqueEnd;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
};

// Move-only. Also try_recv() and blocking_recv_for(limit).
template <class T>
class Receiver : public base::detail::TakingEnd<Receiver<T>, detail::State<T>, T> {
 public:
  // The value, or RecvError when the sender went away without sending. Cancel-safe.
  awaitable<std::expected<T, RecvError>> recv() {
    auto& st = *this->state_;
    return base::detail::receive<std::expected<T, RecvError>>(
        this->state_, st.recv_waiters,
        [&st]() -> std::optional<std::expected<T, RecvError>> {
          auto r = st.take();
          if (!r) return std::nullopt;
          if (!*r) return std::unexpected(RecvError{});
          return std::move(**r);
        },
        [&st] { return st.recv_ready(); });
  }

  // recv() for a plain thread.
  std::expected<T, RecvError> blocking_recv() {
    auto r = *this->blocking(std::nullopt);
    if (!r) return std::unexpected(RecvError{});
    return std::move(*r);
  }

  static void on_drop(detail::State<T>& st) {
    std::optional<T> dropped;  // destroyed after the lock
    std::lock_guard lock(st.mutex);
    st.rx_gone = true;
    dropped.swap(st.value);
  }

 private:
  using base::detail::TakingEnd<Receiver<T>, detail::State<T>, T>::TakingEnd;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto st = std::make_shared<detail::State<T>>();
  return {Sender<T>(st), Receiver<T>(st)};
}

}  // namespace oneshot

// ---------------------------------------------------------------------------------------------
// broadcast: every receiver gets a copy of every value sent after it subscribed.

namespace broadcast {

using base::SendError;

// Closed: every sender is gone and this receiver has seen every value. Lagged(n): this
// receiver fell behind by more than the capacity and lost its n oldest values; the next
// receive returns the oldest value still held.
class RecvError {
 public:
  enum class Kind { Closed, Lagged };
  static RecvError closed() { return RecvError(Kind::Closed, 0); }
  static RecvError lagged(uint64_t n) { return RecvError(Kind::Lagged, n); }
  Kind kind() const { return kind_; }
  // The number of values missed (Lagged).
  uint64_t lagged_by() const { return missed_; }
  std::string message() const {
    return kind_ == Kind::Closed ? "channel closed" : "channel lagged by " + std::to_string(missed_);
  }
  void fmt_debug(DebugFormatter& f) const {
    if (kind_ == Kind::Closed) {
      f.write("Closed");
    } else {
      f.debug_tuple("Lagged").field(missed_).finish();
    }
  }
  bool operator==(const RecvError&) const = default;

 private:
  RecvError(Kind k, uint64_t n) : kind_(k), missed_(n) {}
  Kind kind_;
  uint64_t missed_;
};

// try_recv: Empty (nothing new), Closed or Lagged(n) as for RecvError.
class TryRecvError {
 public:
  enum class Kind { Empty, Closed, Lagged };
  static TryRecvError empty() { return TryRecvError(Kind::Empty, 0); }
  static TryRecvError closed() { return TryRecvError(Kind::Closed, 0); }
  static TryRecvError lagged(uint64_t n) { return TryRecvError(Kind::Lagged, n); }
  Kind kind() const { return kind_; }
  uint64_t lagged_by() const { return missed_; }
  std::string message() const {
    switch (kind_) {
      case Kind::Empty: return "channel empty";
      case Kind::Closed: return "channel closed";
      case Kind::Lagged: return "channel lagged by " + std::to_string(missed_);
    }
    return {};
  }
  void fmt_debug(DebugFormatter& f) const {
    if (kind_ == Kind::Lagged) {
      f.debug_tuple("Lagged").field(missed_).finish();
    } else {
      f.write(kind_ == Kind::Empty ? "Empty" : "Closed");
    }
  }
  bool operator==(const TryRecvError&) const = default;

 private:
  TryRecvError(Kind k, uint64_t n) : kind_(k), missed_(n) {}
  Kind kind_;
  uint64_t missed_;
};

namespace detail {
template <class T>
struct State {
  explicit State(std::size_t cap) : ring(cap) {}

  std::mutex mutex;
  std::vector<std::optional<T>> ring;  // position p lives at p % capacity
  uint64_t tail = 0;                   // position of the next value sent
  std::size_t receivers = 1;
  std::atomic<std::size_t> senders{1};
  bool tx_gone = false;                // every sender is gone
  base::detail::WaitQueue recv_waiters;

  uint64_t oldest() const { return tail > ring.size() ? tail - ring.size() : 0; }

  // The value at `next` for a receiver, advancing it. Under the mutex.
  std::expected<T, TryRecvError> read(uint64_t& next) const {
    if (next < tail) {
      uint64_t first = oldest();
      if (next < first) {
        uint64_t missed = first - next;
        next = first;
        return std::unexpected(TryRecvError::lagged(missed));
      }
      T v = *ring[next % ring.size()];
      ++next;
      return v;
    }
    if (tx_gone) return std::unexpected(TryRecvError::closed());
    return std::unexpected(TryRecvError::empty());
  }
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);

// Copyable. A send never waits.
template <class T>
class Sender : public base::detail::CountedEnd<detail::State<T>> {
 public:
  // Sends `value` to every current receiver; returns how many there are. Fails, giving the
  // value back, when there is none. A receiver that has not taken the oldest value held loses
  // it (it will see Lagged).
  std::expected<std::size_t, SendError<T>> send(T value) const {
    std::optional<T> overwritten;  // destroyed after the lock
    base::detail::Wakeups wakeups;
    std::lock_guard lock(this->state_->mutex);
    auto& st = *this->state_;
    if (st.receivers == 0) return std::unexpected(SendError<T>(std::move(value)));
    auto& slot = st.ring[st.tail % st.ring.size()];
    overwritten.swap(slot);
    slot.emplace(std::move(value));
    ++st.tail;
    st.recv_waiters.wake_all(wakeups);
    return st.receivers;
  }

  // A new receiver that sees the values sent from now on.
  Receiver<T> subscribe() const { return Receiver<T>::at_tail(this->state_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(this->state_->mutex);
    return this->state_->receivers;
  }

 private:
  using base::detail::CountedEnd<detail::State<T>>::CountedEnd;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
};

// Move-only; each receiver has its own cursor.
template <class T>
class Receiver : public base::detail::UniqueEnd<Receiver<T>, detail::State<T>> {
 public:
  // The next value (a copy), Lagged(n) when values were lost, Closed once every sender is gone
  // and every value was seen. Cancel-safe: a cut-short receive does not move the cursor.
  awaitable<std::expected<T, RecvError>> recv() {
    auto& st = *this->state_;
    return base::detail::receive<std::expected<T, RecvError>>(
        this->state_, st.recv_waiters,
        [this]() -> std::optional<std::expected<T, RecvError>> {
          auto r = try_recv();
          if (r) return std::move(*r);
          if (r.error().kind() == TryRecvError::Kind::Empty) return std::nullopt;
          if (r.error().kind() == TryRecvError::Kind::Lagged) return std::unexpected(RecvError::lagged(r.error().lagged_by()));
          return std::unexpected(RecvError::closed());
        },
        [this, &st] { return st.tail > next_ || st.tx_gone; });
  }

  std::expected<T, TryRecvError> try_recv() {
    std::lock_guard lock(this->state_->mutex);
    return this->state_->read(next_);
  }

  // A new receiver of the same channel, starting at the newest position (no replay).
  Receiver resubscribe() const { return at_tail(this->state_); }

  static void on_drop(detail::State<T>& st) {
    std::vector<std::optional<T>> dropped;  // the last receiver frees what nobody can read
    std::lock_guard lock(st.mutex);
    if (--st.receivers == 0) {
      dropped.resize(st.ring.size());
      dropped.swap(st.ring);
    }
  }

 private:
  friend class Sender<T>;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  Receiver(std::shared_ptr<detail::State<T>> s, uint64_t next)
      : base::detail::UniqueEnd<Receiver<T>, detail::State<T>>(std::move(s)), next_(next) {}

  static Receiver at_tail(const std::shared_ptr<detail::State<T>>& st) {
    std::lock_guard lock(st->mutex);
    ++st->receivers;
    return Receiver(st, st->tail);
  }

  uint64_t next_ = 0;
};

// A channel that holds the `capacity` (at least 1) newest values for slow receivers.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto st = std::make_shared<detail::State<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(st), Receiver<T>(st, 0)};
}

}  // namespace broadcast

}  // namespace base
