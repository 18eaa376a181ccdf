#pragma once
// A blocking file-system job on the runtime's blocking pool, awaited as an I/O result:
//
//   auto job = [p] { return base::file::read_file(p); };
//   auto text = co_await base::blocking_io(std::move(job));   // expected<string, IoError>
//
// A job that throws instead of returning counts as the failure "background task failed"
// (kind Other). Name the job before awaiting (see base/awaitable.hpp).

#include <exception>
#include <expected>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/runtime.hpp"

namespace base {

template <class F>
auto blocking_io(F f) -> awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  static_assert(std::is_same_v<typename R::error_type, IoError>, "a blocking I/O job returns expected<T, IoError>");
  auto guarded = [f = std::move(f)]() mutable -> R {
    try {
      return f();
    } catch (const std::exception&) {
      return R(std::unexpect, IoError::custom(IoErrorKind::Other, "background task failed"));
    }
  };
  co_return co_await spawn_blocking(std::move(guarded));
}

}  // namespace base
