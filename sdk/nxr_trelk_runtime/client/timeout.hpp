#pragma once
// Operation and attempt timeouts: a call or one attempt is raced against a sleep of its
// configured duration, when the bag's timeout settings give one and the components have a
// sleep implementation. The deadline starts when maybe_timeout is called.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_trelk_async/future/timeout.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::client::timeout {

using nxr_trelk_async::rt::sleep::SharedAsyncSleep;
using nxr_trelk_runtime_api::client::result::SdkError;

enum class TimeoutKind { Operation, OperationAttempt };
// "operation timeout (all attempts including retries)" / "operation attempt timeout (single attempt)"
std::string_view timeout_kind_description(TimeoutKind kind);
void fmt_debug(::base::DebugFormatter& f, TimeoutKind kind);

// The timeout of a call or of an attempt ran out.
class MaybeTimeoutError {
 public:
  MaybeTimeoutError(TimeoutKind kind, std::chrono::nanoseconds duration) : kind_(kind), duration_(duration) {}
  TimeoutKind kind() const { return kind_; }
  std::chrono::nanoseconds duration() const { return duration_; }
  // "<kind description> occurred after 3.1s"
  std::string message() const;
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("MaybeTimeoutError").field("kind", kind_).field("duration", duration_).finish();
  }
  std::string to_string() const { return message(); }

 private:
  TimeoutKind kind_;
  std::chrono::nanoseconds duration_;
};

struct MaybeTimeoutConfig {
  std::optional<SharedAsyncSleep> sleep_impl;
  std::optional<std::chrono::nanoseconds> timeout;
  TimeoutKind timeout_kind;

  // From the nearest TimeoutConfig of the bag (none, or explicitly unset: no timeout) and the
  // components' sleep implementation (none: no timeout).
  static MaybeTimeoutConfig create(const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
                                   const nxr_trelk_types::config_bag::ConfigBag& bag, TimeoutKind kind);
  // A timeout and a sleep to run it: without either, nothing is bounded.
  bool bounds() const { return sleep_impl && timeout; }

  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("MaybeTimeoutConfig")
        .field("sleep_impl", sleep_impl)
        .field("timeout", timeout)
        .field("timeout_kind", timeout_kind)
        .finish();
  }
};

// `inner` bounded by the config's timeout: its own result when it finishes first, else the
// call's timeout error over a MaybeTimeoutError. Without a timeout or a sleep, `inner` as it is.
// The sleep is made here, so the deadline counts from this call.
template <class T, class E, class R>
base::awaitable<std::expected<T, SdkError<E, R>>> maybe_timeout(base::awaitable<std::expected<T, SdkError<E, R>>> inner,
                                                                MaybeTimeoutConfig config) {
  if (!config.bounds()) return inner;
  auto sleep = config.sleep_impl->sleep(*config.timeout);
  return [](base::awaitable<std::expected<T, SdkError<E, R>>> inner, nxr_trelk_async::rt::sleep::Sleep sleep,
            TimeoutKind kind, std::chrono::nanoseconds duration) -> base::awaitable<std::expected<T, SdkError<E, R>>> {
    auto raced = co_await nxr_trelk_async::future::timeout::timeout(std::move(inner), std::move(sleep));
    if (!raced) co_return std::unexpected(SdkError<E, R>::timeout_error(MaybeTimeoutError(kind, duration)));
    co_return std::move(*raced);
  }(std::move(inner), std::move(sleep), config.timeout_kind, *config.timeout);
}

}  // namespace nxr_trelk_runtime::client::timeout

BASE_FMT_DISPLAY(nxr_trelk_runtime::client::timeout::MaybeTimeoutError);
