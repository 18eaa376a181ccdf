#pragma once
// What the terminal-session server hands a session's hooks to.
//
// The server clones the handler once per connection; each operation gets the hook (with its
// shell context already carrying the connection's session id), the session id and the registry,
// and is awaited before the connection reads its next message, so the hooks of one session are
// handled one at a time and in order.

#include <expected>
#include <memory>
#include <optional>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_remote_ipc/kivterm.hpp"

namespace kiv_remote_ipc {

// The reply a hook may produce: the `response` packet's value (its only case is `empty`). The
// server fills in the nonce.
using HookResponse = ::remote::Clientbound_Response;
using HookResult = std::expected<std::optional<HookResponse>, base::Error>;
using KivtermStateHandle = std::shared_ptr<kivterm::KivtermState>;

class RemoteHookHandler {
 public:
  virtual ~RemoteHookHandler() = default;

  // The connection's own copy.
  virtual std::unique_ptr<RemoteHookHandler> clone() const = 0;

  virtual base::awaitable<HookResult> edit_buffer(::local::EditBufferHook hook, kivterm::SessionId session_id,
                                                  KivtermStateHandle state) = 0;
  virtual base::awaitable<HookResult> prompt(::local::PromptHook hook, kivterm::SessionId session_id,
                                             KivtermStateHandle state) = 0;
  virtual base::awaitable<HookResult> pre_exec(::local::PreExecHook hook, kivterm::SessionId session_id,
                                               KivtermStateHandle state) = 0;
  virtual base::awaitable<HookResult> post_exec(::local::PostExecHook hook, kivterm::SessionId session_id,
                                                KivtermStateHandle state) = 0;
  virtual base::awaitable<HookResult> intercepted_key(::local::InterceptedKeyHook hook, kivterm::SessionId session_id,
                                                      KivtermStateHandle state) = 0;

  // Called with a hook's shell context before the hook itself (lent for the call: an override
  // that keeps it copies it). Does nothing by default.
  virtual base::awaitable<void> shell_context(const ::kiv_common::ShellContext& context,
                                              kivterm::SessionId session_id);
};

}  // namespace kiv_remote_ipc
