#pragma once
// A result that is either available now or still to be awaited: the future type of interfaces
// whose implementations often know their answer at once (a fixed identity, a cached endpoint)
// and sometimes must wait for it.
//
//   base::MaybeReady<int> now = 5;
//   base::MaybeReady<int> later = compute();      // an awaitable<int>
//   int v = co_await std::move(later).get();
//   if (int* now = maybe.ready()) use(*now);      // no task when the value is there
//
// `get` hands the result out once; awaiting a second `get` is a broken invariant.

#include <utility>
#include <variant>

#include "base/awaitable.hpp"
#include "base/panic.hpp"

namespace base {

template <class T>
class MaybeReady {
 public:
  MaybeReady(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  MaybeReady(awaitable<T> pending) : state_(std::in_place_index<1>, std::move(pending)) {}

  bool is_ready() const { return state_.index() == 0; }
  // The value given ready, for a caller that takes it without the task `get` makes (a
  // coroutine frame); null when it must be awaited. Moving it out uses it up: no `get` after.
  T* ready() { return std::get_if<0>(&state_); }

  // The result: at once when it was given ready, else by awaiting the operation.
  awaitable<T> get() && {
    // A pending operation is handed on as it is, not awaited by one more task.
    if (state_.index() == 1) return std::get<1>(std::exchange(state_, std::monostate{}));
    return wait(std::exchange(state_, std::monostate{}));
  }

 private:
  using State = std::variant<T, awaitable<T>, std::monostate>;
  static awaitable<T> wait(State state) {
    if (state.index() == 0) co_return std::move(std::get<0>(state));
    if (state.index() == 1) co_return co_await std::move(std::get<1>(state));
    panic("cannot be called twice");
  }
  State state_;
};

}  // namespace base
