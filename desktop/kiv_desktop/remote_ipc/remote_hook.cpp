/*
 * Turns terminal hooks into changes of the stored session and into events for the main thread.
 * Where a hook touches the session, it does so through the state handle before its notification is
 * sent, so a page that reacts finds the session already current. The edit-buffer path encodes and
 * sends per subscriber under a key, which lets a newer event replace a waiting one; the other
 * hooks give one notification to the shared subscription table to broadcast. A failed send fails
 * the hook, except in the prompt hook, which logs it and succeeds.
 */
#include "kiv_desktop/remote_ipc/remote_hook.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "kiv_proto/kiv.pb.h"

namespace kiv_desktop::remote_ipc {

constexpr std::string_view log_target = "kiv_desktop::remote_ipc";

using kiv_remote_ipc::kivterm::KivtermSession;
using kiv_remote_ipc::kivterm::SessionMetrics;
using kiv_remote_ipc::kivterm::ShellContext;
using webview::window_id::AUTOCOMPLETE_ID;

namespace {

HookResult success() { return HookResult(std::nullopt); }

template <class E>
HookResult failure(const E& e) {
  return HookResult(std::unexpect, base::Error::from(e));
}

HookResult outcome(const std::expected<void, webview::notification::BroadcastError>& r) {
  return r ? success() : failure(r.error());
}

// The hooks' Show and Hide: only the popup's latest visibility matters, so one still waiting for
// the main thread is replaced by the next.
std::expected<void, event::EventLoopClosed> send_popup_visibility(const event::Proxy& proxy, event::WindowEvent e) {
  // Show and Hide share this one key, so a Hide also replaces a Show that is still waiting, and
  // the other way round. Separate keys would leave both queued.
  return proxy.send_latest("window/autocomplete/visibility", event::Event::window(AUTOCOMPLETE_ID, std::move(e)));
}

// The process of a shell context: pid, process name as executable, working directory.
::kiv::Process process_of(const ShellContext& context) {
  ::kiv::Process p;
  // Fields the context lacks stay unset in the result, so a page can tell a missing pid from a pid
  // of 0.
  if (context.has_pid()) p.set_pid(context.pid());
  if (context.has_process_name()) p.set_executable(context.process_name());
  if (context.has_current_working_directory()) p.set_directory(context.current_working_directory());
  return p;
}

template <class Hook>
std::optional<ShellContext> context_of(const Hook& hook) {
  if (!hook.has_context()) return std::nullopt;
  return hook.context();
}

std::optional<std::string> cwd_of(const ShellContext& c) {
  if (!c.has_current_working_directory()) return std::nullopt;
  return c.current_working_directory();
}

}  // namespace

std::optional<std::int32_t> utf16_cursor(std::string_view text, std::int64_t cursor) {
  // The cast turns a negative cursor into a huge value (-1 becomes 2^64 - 1), so the one test
  // against the text's size refuses negative offsets as well as those past the end.
  auto n = static_cast<std::uint64_t>(cursor);
  if (n == 0) return 0;
  // The size test has to come first: it keeps the boundary test and the substr below within the
  // text.
  if (n > text.size() || !base::utf8::is_char_boundary(text, static_cast<std::size_t>(n))) return std::nullopt;
  // For "a", a four-byte character and "b", cursor 5 takes the first five bytes, which are 1 + 2 =
  // 3 UTF-16 units.
  return static_cast<std::int32_t>(base::utf8::utf16_length(text.substr(0, static_cast<std::size_t>(n))));
}

void update_metrics(std::optional<SessionMetrics>& metrics, const OffsetDateTime& now) {
  if (!metrics) return;
  // The end time still holds the previous edit here, so it must be compared before it is
  // overwritten below. The test is strict: a gap of exactly 5 s continues the period, 5.001 s
  // starts a new one. Only the UTC parts are compared, so a changed local offset does not matter.
  if (now.utc > metrics->end_time.utc + METRICS_PERIOD_GAP) {
    metrics->num_insertions = 0;
    metrics->num_popups = 0;
    metrics->start_time = now;
  }
  metrics->end_time = now;
}

RemoteHook::RemoteHook(event::Proxy proxy,
                       std::shared_ptr<const webview::notification::WebviewNotificationsState> notifications,
                       WallClock clock)
    : proxy_(std::move(proxy)), notifications_(std::move(notifications)), clock_(std::move(clock)) {}

std::unique_ptr<kiv_remote_ipc::RemoteHookHandler> RemoteHook::clone() const {
  // The clone shares the subscription table through the shared pointer, so pages subscribed later
  // are seen by both handlers.
  return std::make_unique<RemoteHook>(*this);
}

base::awaitable<HookResult> RemoteHook::edit_buffer(::local::EditBufferHook hook, SessionId session_id,
                                                    KivtermStateHandle state) {
  auto now = clock_();
  // A buffer of white space alone hides the popup (it is blank when nothing is left once its
  // leading white space is trimmed).
  const bool blank = base::utf8::trim_start_white_space(hook.text()).empty();
  // The blank flag, the cursor and the UTF-16 conversion all need the hook as it arrived, so they
  // are worked out before its text is released below.
  const std::int64_t cursor = hook.cursor();
  std::optional<::local::TerminalCursorCoordinates> coordinates;
  if (hook.has_terminal_cursor_coordinates()) coordinates = hook.terminal_cursor_coordinates();

  // The buffer and the context are not copied: they move from the hook into the notification,
  // which is encoded for every subscribed page while it holds them, and then on into the
  // session. The pages are sent their notification only once the session holds the buffer.
  ::kiv::Notification notification;
  auto* n = notification.mutable_edit_buffer_notification();
  auto subscribers = notifications_->subscribers(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE);
  // With no subscriber the notification is never encoded. It then only carries the buffer and
  // context to the session, and the id and cursor are not worth computing.
  if (!subscribers.empty()) {
    n->set_session_id(session_id.to_string());
    if (auto c = utf16_cursor(hook.text(), cursor)) n->set_cursor(*c);
  }
  // Ownership of the string passes to the notification, which frees it. From here on the text must
  // be read from the notification and not from the hook.
  n->set_allocated_buffer(hook.release_text());
  if (hook.has_context()) n->set_allocated_context(hook.release_context());

  std::vector<std::pair<webview::WindowId, event::Event>> emits;
  std::optional<webview::notification::BroadcastError> encode_error;
  if (!subscribers.empty()) {
    emits.reserve(subscribers.size());
    for (auto& [window_id, message_id] : subscribers) {
      KIV_DEBUG({{"message_id", message_id}}, "Sending edit buffer change notification to webview");
      auto e = webview::notification::notification_event(window_id, message_id, notification);
      if (!e) {
        // An encoding error ends the loop but not the hook: the session is still updated and the
        // pages already encoded still get their event. The error is returned after that, before
        // any platform or popup event.
        encode_error = std::move(e).error();
        break;
      }
      emits.emplace_back(std::move(window_id), std::move(*e));
    }
  }

  // For an unknown session the callback does not run and the hook carries on, so pages and popup
  // are still served. The moves inside empty the notification, which is why the encoding had to be
  // finished above.
  state->with_update(session_id, [&](KivtermSession& s) {
    if (n->buffer().empty()) {
      s.edit_buffer.text.clear();
    } else {
      s.edit_buffer.text = std::move(*n->mutable_buffer());
    }
    // The session keeps the raw byte offset, even one that the UTF-16 conversion refused and the
    // pages therefore did not get.
    s.edit_buffer.cursor = cursor;
    s.terminal_cursor_coordinates = std::move(coordinates);
    if (n->has_context()) {
      s.context = std::move(*n->mutable_context());
    } else {
      // A hook without a context drops the stored one instead of leaving an outdated directory
      // behind.
      s.context.reset();
    }
    update_metrics(s.current_session_metrics, now);
  });

  if (!emits.empty()) {
    // A page needs only a session's latest buffer: one still waiting for the main thread is
    // replaced by this one.
    fmt::basic_memory_buffer<char, 64> edit_buffer_key;  // room for the prefix and a session id
    // The session id in the key keeps one session's buffer from replacing another's. The id is set
    // whenever there are emits, since both depend on there being subscribers, and the session
    // update did not move it away.
    fmt::format_to(std::back_inserter(edit_buffer_key), "edit-buffer/{}", n->session_id());
    for (auto& [window_id, e] : emits) {
      auto sent = webview::notification::send_latest_notification(
          proxy_, window_id, std::string_view(edit_buffer_key.data(), edit_buffer_key.size()), std::move(e));
      if (!sent) co_return failure(sent.error());
    }
  }
  if (encode_error) co_return failure(*encode_error);

  if (blank) {
    if (auto r = send_popup_visibility(proxy_, event::WindowEvent::Hide{}); !r) co_return failure(r.error());
    co_return success();
  }
  auto platform = proxy_.send_latest(
      "platform/edit-buffer-changed",
      event::Event(event::Event::PlatformBoundEvent{platform::platform_bound_event::EditBufferChanged{}}));
  if (!platform) co_return failure(platform.error());
  if (auto r = send_popup_visibility(proxy_, event::WindowEvent::Show{}); !r) co_return failure(r.error());
  co_return success();
}

base::awaitable<HookResult> RemoteHook::prompt(::local::PromptHook hook, SessionId session_id,
                                               KivtermStateHandle state) {
  auto context = context_of(hook);
  bool directory_changed = false;
  std::optional<std::string> new_directory;
  state->with(session_id, [&](KivtermSession& s) {
    // A change needs two contexts to compare, so the first prompt of a session reports none. Going
    // from "/a" to "/b" counts, and so does going from "/a" to no directory, in which case the
    // notification's directory stays unset. The comparison must precede the move below, which
    // overwrites the old context.
    if (s.context && context) {
      new_directory = cwd_of(*context);
      directory_changed = cwd_of(*s.context) != new_directory;
    }
    s.context = std::move(context);
  });

  if (directory_changed) {
    ::kiv::Notification notification;
    auto* n = notification.mutable_location_changed_notification();
    n->set_session_id(session_id.to_string());
    if (hook.has_context() && hook.context().has_hostname()) n->set_host_name(hook.context().hostname());
    if (new_directory) n->set_directory(*new_directory);
    auto r = notifications_->broadcast_notification_all(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE,
                                                        std::move(notification), proxy_);
    // The failure is only logged, so the prompt notification below is still tried.
    if (!r) KIV_ERROR({{"err", r.error().message()}}, "Failed to broadcast LocationChangedNotification");
  }

  ::kiv::Notification notification;
  auto* n = notification.mutable_shell_prompt_returned_notification();
  n->set_session_id(session_id.to_string());
  if (hook.has_context()) *n->mutable_shell() = process_of(hook.context());
  auto r = notifications_->broadcast_notification_all(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT,
                                                      std::move(notification), proxy_);
  if (!r) KIV_ERROR({{"err", r.error().message()}}, "Failed to broadcast ShellPromptReturnedNotification");
  co_return success();
}

base::awaitable<HookResult> RemoteHook::pre_exec(::local::PreExecHook hook, SessionId session_id,
                                                 KivtermStateHandle state) {
  auto context = context_of(hook);
  state->with_update(session_id, [&](KivtermSession& s) { s.context = std::move(context); });
  // Hide is queued ahead of the process notification, and if it cannot be sent the hook ends here
  // without broadcasting.
  if (auto r = send_popup_visibility(proxy_, event::WindowEvent::Hide{}); !r) co_return failure(r.error());

  ::kiv::Notification notification;
  auto* n = notification.mutable_process_change_notification();
  n->set_session_id(session_id.to_string());
  if (hook.has_context()) *n->mutable_new_process() = process_of(hook.context());
  co_return outcome(notifications_->broadcast_notification_all(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROCESS_CHANGED,
                                                               std::move(notification), proxy_));
}

base::awaitable<HookResult> RemoteHook::post_exec(::local::PostExecHook hook, SessionId session_id,
                                                  KivtermStateHandle state) {
  auto context = context_of(hook);
  state->with_update(session_id, [&](KivtermSession& s) { s.context = std::move(context); });

  ::kiv::Notification notification;
  auto* n = notification.mutable_history_updated_notification();
  // Each optional field is copied only if the hook has it, so a missing exit code does not reach
  // the pages as 0, which would read as success.
  if (hook.has_command()) n->set_command(hook.command());
  if (hook.has_context()) {
    const auto& c = hook.context();
    if (c.has_process_name()) n->set_process_name(c.process_name());
    if (c.has_current_working_directory()) n->set_current_working_directory(c.current_working_directory());
  }
  n->set_session_id(session_id.to_string());
  if (hook.has_context() && hook.context().has_hostname()) n->set_hostname(hook.context().hostname());
  if (hook.has_exit_code()) n->set_exit_code(hook.exit_code());
  co_return outcome(notifications_->broadcast_notification_all(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED,
                                                               std::move(notification), proxy_));
}

base::awaitable<HookResult> RemoteHook::intercepted_key(::local::InterceptedKeyHook hook, SessionId,
                                                        KivtermStateHandle) {
  // The action is logged before the next step moves it out of the hook. Neither the session id nor
  // the state is used, so this works for a session the registry does not know.
  KIV_DEBUG({{"action", hook.action()}}, "Intercepted Key Action");
  ::kiv::Notification notification;
  auto* n = notification.mutable_keybinding_pressed_notification();
  n->set_action(std::move(*hook.mutable_action()));
  if (hook.has_context()) *n->mutable_context() = std::move(*hook.mutable_context());
  co_return outcome(notifications_->broadcast_notification_all(
      ::kiv::NOTIFICATION_TYPE_NOTIFY_ON_KEYBINDING_PRESSED, std::move(notification), proxy_));
}

}  // namespace kiv_desktop::remote_ipc
