#pragma once
// A single value with an expiry, loaded by one caller at a time and shared by all: the identity
// cache keeps one per resolver, token providers keep their token in one.
//
//   ExpiringCache<Token, BoxError> cache(std::chrono::seconds(10));
//   if (auto t = co_await cache.yield_or_clear_if_expired(now)) ...
//   auto r = co_await cache.get_or_load([&] { return load_token(); });   // expected<Token, E>
//
// The value counts as expired from `buffer_time` before its expiry on. Copies share the cell.
// A load runs while holding the cell's lock for reading, so a caller emptying an expired value
// waits for running loads; the lock is fair, so a waiting emptier holds back later readers.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/sync.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_trelk_runtime::expiring_cache {

using SystemTime = std::chrono::system_clock::time_point;

template <class T, class E>
class ExpiringCache {
 public:
  explicit ExpiringCache(std::chrono::nanoseconds buffer_time)
      : buffer_time_(buffer_time), state_(std::make_shared<State>()) {}

  std::chrono::nanoseconds buffer_time() const { return buffer_time_; }

  // A copy of the value when it is there and fresh at `now`; otherwise nothing, and an expired
  // value is dropped (unless another caller stored a fresh one meanwhile).
  ::base::awaitable<std::optional<T>> yield_or_clear_if_expired(SystemTime now) const {
    std::shared_ptr<State> state = state_;
    {
      auto reading = state->lock.read();
      auto guard = co_await std::move(reading);
      if (const Entry* entry = state->cell->get()) {
        if (!expired(*entry, now)) co_return std::optional<T>(entry->first);
        log_expired(entry->second, now);
      }
    }
    auto writing = state->lock.write();
    auto guard = co_await std::move(writing);
    if (const Entry* entry = state->cell->get(); entry != nullptr && expired(*entry, now)) {
      state->cell = std::make_unique<Cell>();
    }
    co_return std::optional<T>();
  }

  // A copy of the value, loading it with `loader` (a function giving an awaitable of
  // expected<pair<T, SystemTime>, E>) when the cell is empty. One loader runs at a time; when
  // it fails, the next waiting caller runs its own.
  template <class Loader>
  ::base::awaitable<std::expected<T, E>> get_or_load(Loader loader) const {
    std::shared_ptr<State> state = state_;
    auto reading = state->lock.read();
    auto guard = co_await std::move(reading);
    auto loading = state->cell->get_or_try_init(std::move(loader));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    co_return loaded->get().first;
  }

  // ExpiringCache { buffer_time: 10s, .. }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("ExpiringCache").field("buffer_time", buffer_time_).finish_non_exhaustive();
  }

 private:
  using Entry = std::pair<T, SystemTime>;
  using Cell = ::base::AsyncOnceCell<Entry>;
  struct State {
    ::base::AsyncRwLock lock;
    std::unique_ptr<Cell> cell = std::make_unique<Cell>();  // replaced under the write lock only
  };

  bool expired(const Entry& entry, SystemTime now) const {
    const auto& expiry = entry.second;
    if (expiry.time_since_epoch() < SystemTime::min().time_since_epoch() + buffer_time_) {
      ::base::panic("overflow when subtracting duration from instant");
    }
    return now >= expiry - std::chrono::duration_cast<SystemTime::duration>(buffer_time_);
  }

  static void log_expired(SystemTime expiry, SystemTime now) {
    static constexpr std::string_view log_target = "nxr_trelk_runtime::expiring_cache";
    KIV_DEBUG({{"expiry", nxr_trelk_types::date_time::DateTime::from_system_time(expiry).to_string()},
               {"delta", now >= expiry ? ::base::debug_duration(now - expiry) : std::string("Err(SystemTimeError)")}},
              "An item existed but it expired.");
  }

  std::chrono::nanoseconds buffer_time_;
  std::shared_ptr<State> state_;
};

}  // namespace nxr_trelk_runtime::expiring_cache
