#pragma once
// The server side of the terminal-session link, on the remote socket.
//
//   co_await start_remote_ipc(path, state, handler);   // runs until accepting stops
//
// Every accepted connection of the same user gets a connection task (`handle_remote_ipc`) that
// authenticates the session with its handshake, registers it, hands its hooks to its copy of
// the handler, delivers its responses to the waiting requests and removes the session when the
// connection ends (also when the session stops reading and its bounded outgoing queue fills up:
// see kivterm::OutgoingSender). Next to it run the connection's writer task (`handle_outgoing`, the only
// writer of the socket), its ping task (`send_pings`, a ping at once and then every 5 seconds)
// and, once the session is registered, its command forwarder (`handle_commands`).

#include <expected>
#include <filesystem>
#include <memory>
#include <variant>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "base/error.hpp"
#include "kiv_ipc/unix_socket.hpp"
#include "kiv_remote_ipc/kivterm.hpp"
#include "kiv_remote_ipc/lib.hpp"

namespace kiv_remote_ipc::remote {

using CloseReceiver = base::broadcast::Receiver<std::monostate>;

inline constexpr std::chrono::seconds PING_PERIOD{5};

// Prepares the socket's directory (created with mode 0o700, a real directory of this user, mode
// set to 0o700), removes a file left at the path, binds, and accepts until accepting fails for
// good. Peers of another user are refused. A failed accept is logged; after a transient one
// (out of descriptors or memory, an aborted connection, a signal) accepting goes on after a
// short pause. Set-up errors are logged at error level and returned.
base::awaitable<std::expected<void, base::Error>> start_remote_ipc(std::filesystem::path socket_path,
                                                                   KivtermStateHandle state,
                                                                   std::shared_ptr<const RemoteHookHandler> handler);

// Serves one accepted connection until it ends.
base::awaitable<void> handle_remote_ipc(kiv_ipc::unix_socket::UnixStream stream, KivtermStateHandle state,
                                        std::unique_ptr<RemoteHookHandler> handler);

// Sets the context's `session_id` to the session id's text; a null (absent) context stays absent.
void sanitize_fn(::kiv_common::ShellContext* context, const kivterm::SessionId& session_id);

// The writer task: writes what is queued on `outgoing`, in order, one frame at a time, until the
// close broadcast yields (a write still pending is given up), the queue closes or a write fails.
// A failed write fires `close` so that the connection ends and its session is removed.
base::awaitable<void> handle_outgoing(kiv_ipc::unix_socket::WriteHalf writer, kivterm::OutgoingReceiver outgoing,
                                      CloseReceiver on_close, kivterm::CloseSender close);

// The ping task: queues a ping at once and then every PING_PERIOD (missed ticks skipped) until
// the close broadcast yields.
base::awaitable<void> send_pings(kivterm::OutgoingSender outgoing, CloseReceiver on_close);

// The command forwarder of one session: turns its commands into requests on the session's
// current writer, registering RunProcess responders under fresh nonces, until the command queue
// closes or the session is gone.
base::awaitable<void> handle_commands(base::mpsc::Receiver<kivterm::KivtermCommand> commands,
                                      KivtermStateHandle state, kivterm::SessionId session_id);

}  // namespace kiv_remote_ipc::remote
