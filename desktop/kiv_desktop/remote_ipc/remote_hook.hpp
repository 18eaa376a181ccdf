#pragma once
// The desktop's handling of the terminal sessions' hooks: each updates the session in the
// registry, becomes a notification for every page subscribed to its kind, and the edit-buffer
// and pre-exec hooks show or hide the autocomplete popup. Windows are reached only through the
// event-loop proxy.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "kiv_desktop/event.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_remote_ipc/lib.hpp"

namespace kiv_desktop::remote_ipc {

using kiv_remote_ipc::HookResult;
using kiv_remote_ipc::KivtermStateHandle;
using kiv_remote_ipc::kivterm::OffsetDateTime;
using kiv_remote_ipc::kivterm::SessionId;

// The gap after which an edit starts a new metrics period.
inline constexpr std::chrono::seconds METRICS_PERIOD_GAP{5};

// Where the hooks read the local date and time (a fake one in tests).
using WallClock = std::function<OffsetDateTime()>;

class RemoteHook final : public kiv_remote_ipc::RemoteHookHandler {
 public:
  RemoteHook(event::Proxy proxy, std::shared_ptr<const webview::notification::WebviewNotificationsState> notifications,
             WallClock clock = &OffsetDateTime::now_local);

  std::unique_ptr<kiv_remote_ipc::RemoteHookHandler> clone() const override;

  base::awaitable<HookResult> edit_buffer(::local::EditBufferHook hook, SessionId session_id,
                                          KivtermStateHandle state) override;
  base::awaitable<HookResult> prompt(::local::PromptHook hook, SessionId session_id,
                                     KivtermStateHandle state) override;
  base::awaitable<HookResult> pre_exec(::local::PreExecHook hook, SessionId session_id,
                                       KivtermStateHandle state) override;
  base::awaitable<HookResult> post_exec(::local::PostExecHook hook, SessionId session_id,
                                        KivtermStateHandle state) override;
  base::awaitable<HookResult> intercepted_key(::local::InterceptedKeyHook hook, SessionId session_id,
                                              KivtermStateHandle state) override;

 private:
  event::Proxy proxy_;
  std::shared_ptr<const webview::notification::WebviewNotificationsState> notifications_;
  WallClock clock_;
};

// The hook's byte offset into UTF-8 `text` as a count of UTF-16 units: 0 for 0, the units of the
// first n bytes when n is the length or falls on a character boundary, nothing otherwise
// (beyond the end, negative, inside a character).
std::optional<std::int32_t> utf16_cursor(std::string_view text, std::int64_t cursor);

// An edit at `now`: a record whose end lies more than METRICS_PERIOD_GAP before `now` starts a
// new period (counters 0, start now); any record then ends now. No record stays none.
void update_metrics(std::optional<kiv_remote_ipc::kivterm::SessionMetrics>& metrics, const OffsetDateTime& now);

}  // namespace kiv_desktop::remote_ipc
