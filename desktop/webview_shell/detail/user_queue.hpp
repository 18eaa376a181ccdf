#pragma once
// The queue between the threads that send events and the GUI thread that takes them.
//
//   UserQueue<Ev> q([] { /* wake the GUI thread */ });
//   q.push(ev);                          // queued behind everything sent before it
//   q.push_latest("popup/visible", ev);  // also drops an older queued event of the same key
//   while (auto e = q.try_pop()) ...
//
// A keyed push stands for state where only the newest value matters (a window's visibility, the
// latest text of a buffer): the older event of its key that is still queued is dropped and the
// new one goes to the end. So the taker sees the events in the order they were sent, minus those
// a newer one of their key followed before they were taken, and a flood of keyed events keeps
// at most one of each key queued however slowly the taker goes. Unkeyed events are never dropped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/ring_queue.hpp"
#include "base/string_hash.hpp"

namespace webview_shell {

// The error of a send after the loop has ended; carries the event back.
template <class T>
struct EventLoopClosed {
  T event;
  std::string message() const { return "event loop closed"; }
  std::string to_string() const { return message(); }
};

namespace detail {

template <class T>
class UserQueue {
 public:
  // `wake` is called, outside the lock, when an event arrives at a queue without events.
  explicit UserQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // Wakes the taker only when the queue held no events: the loop takes events until it finds
  // the queue empty and looks at it again before it waits, so an event queued behind others is
  // always seen without a wake-up of its own.
  std::expected<void, EventLoopClosed<T>> push(T event) { return enqueue(std::string_view(), std::move(event)); }

  // Like `push`, and drops the queued event of the same non-empty `key`, if one is still waiting.
  std::expected<void, EventLoopClosed<T>> push_latest(std::string_view key, T event) {
    return enqueue(key, std::move(event));
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    while (!slots_.empty()) {
      Slot slot = std::move(slots_.front());
      slots_.pop_front();
      ++front_index_;
      if (!slot.event) {
        --dropped_;
        continue;
      }
      --live_;
      if (slot.key != nullptr) {
        slot.key->second = NOT_QUEUED;
        ++unqueued_keys_;
      }
      return std::move(slot.event);
    }
    return std::nullopt;
  }

  bool empty() const {
    std::lock_guard lock(mutex_);
    return live_ == 0;
  }

  // The events waiting to be taken.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return live_;
  }

  // The keys it keeps an entry for (tests).
  std::size_t keys() const {
    std::lock_guard lock(mutex_);
    return latest_.size();
  }

  // Refuses later pushes and drops what is queued.
  void close() {
    base::RingQueue<Slot> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(slots_);
    latest_.clear();
    live_ = dropped_ = unqueued_keys_ = 0;
  }

 private:
  // Each key seen, with the position of its queued event or NOT_QUEUED. A key stays when its
  // event is taken, so the next event of it finds its entry without allocating one; keys
  // with nothing queued are swept out once they are most of the table.
  using Latest = base::StringMap<std::uint64_t>;
  static constexpr std::uint64_t NOT_QUEUED = ~std::uint64_t{0};

  // A queued event, or the place of one that a newer event of its key replaced. A keyed event
  // points at its key's entry (the entries of a node-based map stay put).
  struct Slot {
    typename Latest::value_type* key;
    std::optional<T> event;
  };

  std::expected<void, EventLoopClosed<T>> enqueue(std::string_view key, T event) {
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(EventLoopClosed<T>{std::move(event)});
      was_empty = live_ == 0;
      const std::uint64_t index = front_index_ + slots_.size();
      typename Latest::value_type* entry = nullptr;
      if (!key.empty()) {
        auto it = latest_.find(key);
        if (it == latest_.end()) {
          if (unqueued_keys_ > SWEEP_AFTER && 2 * unqueued_keys_ > latest_.size()) sweep();
          it = latest_.emplace(std::string(key), NOT_QUEUED).first;
          ++unqueued_keys_;
        }
        if (it->second == NOT_QUEUED) {
          --unqueued_keys_;
        } else {
          Slot& older = slots_[static_cast<std::size_t>(it->second - front_index_)];
          older.event.reset();
          older.key = nullptr;
          --live_;
          ++dropped_;
        }
        it->second = index;
        entry = &*it;
      }
      slots_.push_back(Slot{entry, std::move(event)});
      ++live_;
      if (dropped_ > COMPACT_AFTER && dropped_ > live_) compact();
    }
    if (was_empty) wake_();
    return {};
  }

  // Takes out the places of dropped events, so a taker that stalls does not leave them to pile up.
  void compact() {
    base::RingQueue<Slot> kept;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].event) kept.push_back(std::move(slots_[i]));
    }
    slots_.swap(kept);
    front_index_ = 0;
    dropped_ = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].key != nullptr) slots_[i].key->second = i;
    }
  }

  // Drops the keys with nothing queued; no slot points at them.
  void sweep() {
    std::erase_if(latest_, [](const auto& entry) { return entry.second == NOT_QUEUED; });
    unqueued_keys_ = 0;
  }

  static constexpr std::size_t COMPACT_AFTER = 64;
  static constexpr std::size_t SWEEP_AFTER = 64;

  mutable std::mutex mutex_;
  base::RingQueue<Slot> slots_;
  // The position of slots_.front() counted from the first event ever queued.
  std::uint64_t front_index_ = 0;
  Latest latest_;
  // Entries of latest_ with nothing queued.
  std::size_t unqueued_keys_ = 0;
  std::size_t live_ = 0;
  std::size_t dropped_ = 0;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace detail
}  // namespace webview_shell
