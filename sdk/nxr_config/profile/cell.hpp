#pragma once
// The outcome of a one-time asynchronous construction, kept for good: the value is shared with
// every caller; an error (which cannot be copied) goes to the first caller only, and every later
// caller takes the placeholder it is given instead.
//
//   ErrorTakingOnceCell<Chain, CredentialsError> cell;
//   auto chain = co_await cell.get_or_init([&] { return build_chain(); },
//                                          CredentialsError::unhandled("already taken"));
//
// One caller runs the initialiser while the others wait. An initialiser cancelled before it
// finishes leaves the cell empty, and the next caller runs it. Reading a value takes no lock;
// the error path holds a mutex only for the swap.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/sync.hpp"

namespace nxr_config::profile::cell {

template <class T, class E>
class ErrorTakingOnceCell {
 public:
  ErrorTakingOnceCell() = default;
  ErrorTakingOnceCell(const ErrorTakingOnceCell&) = delete;
  ErrorTakingOnceCell& operator=(const ErrorTakingOnceCell&) = delete;

  // `init()` gives an awaitable of std::expected<T, E>; the cell must outlive the call.
  template <class F>
  base::awaitable<std::expected<std::shared_ptr<const T>, E>> get_or_init(F init, E placeholder) {
    auto stored = co_await cell_.get_or_try_init([&init] { return run(init); });
    const Outcome& outcome = stored->get();
    if (const auto* value = std::get_if<std::shared_ptr<const T>>(&outcome)) co_return *value;
    ErrorSlot& slot = *std::get<std::shared_ptr<ErrorSlot>>(outcome);
    {
      std::lock_guard lock(slot.mutex);
      std::swap(slot.error, placeholder);
    }
    co_return std::unexpected(std::move(placeholder));
  }

  // ErrorTakingOnceCell { cell: Uninit } / { cell: Value(..) } / { cell: Error }
  void fmt_debug(base::DebugFormatter& f) const {
    auto s = f.debug_struct("ErrorTakingOnceCell");
    const Outcome* outcome = cell_.get();
    if (outcome == nullptr) {
      s.field_raw("cell", "Uninit");
    } else if (const auto* value = std::get_if<std::shared_ptr<const T>>(outcome)) {
      s.field_raw("cell", "Value(" + base::debug_string(**value) + ")");
    } else {
      s.field_raw("cell", "Error");
    }
    s.finish();
  }

 private:
  struct ErrorSlot {
    explicit ErrorSlot(E e) : error(std::move(e)) {}
    std::mutex mutex;
    E error;
  };
  using Outcome = std::variant<std::shared_ptr<const T>, std::shared_ptr<ErrorSlot>>;
  // The cell keeps whatever the initialiser ends with: it never fails itself.
  using Stored = std::expected<Outcome, std::monostate>;

  template <class F>
  static base::awaitable<Stored> run(F& init) {
    auto attempt = init();
    auto result = co_await std::move(attempt);
    if (!result) co_return Outcome(std::make_shared<ErrorSlot>(std::move(result).error()));
    co_return Outcome(std::make_shared<const T>(std::move(*result)));
  }

  base::AsyncOnceCell<Outcome> cell_;
};

}  // namespace nxr_config::profile::cell
