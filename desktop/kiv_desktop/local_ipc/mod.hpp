#pragma once
// The server on the desktop socket ("desktop.sock" in "syrun" under the runtime directory), for
// the command-line tool, shell hooks and a second start of the desktop process.
//
//   spawn_local_ipc(platform, kivterm, notifications, proxy);   // the run step, once
//
// Every accepted connection of the same user gets a task of its own running handle_local_ipc:
// it receives one LocalMessage at a time (protobuf, JSON or MessagePack frames), answers each
// command with a CommandResponse in protobuf (unless the command asks for no response) and
// hands each hook to the hook dispatch, which never answers.

#include <expected>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/local_ipc/commands.hpp"
#include "kiv_ipc/buffered_reader.hpp"
#include "kiv_ipc/listener.hpp"

namespace kiv_desktop::local_ipc {

using LocalStream = kiv_ipc::buffered_reader::BufferedReader<kiv_ipc::unix_socket::UnixStream>;

// Binds the desktop socket in its private directory and accepts connections until the listener
// is closed, spawning one handle_local_ipc task for each. Peers of another user are refused.
// A failed accept never ends the server: it is logged, and accepting goes on after a short
// pause. Returns the set-up error, if any.
base::awaitable<std::expected<void, base::Error>> start_local_ipc(PlatformStateHandle platform,
                                                                  KivtermStateHandle kivterm,
                                                                  NotificationsHandle notifications,
                                                                  event::Proxy proxy);

// Accepts and serves connections on a bound listener (what start_local_ipc does once bound).
base::awaitable<void> serve_local_ipc(kiv_ipc::listener::Acceptor acceptor, PlatformStateHandle platform,
                                      KivtermStateHandle kivterm, NotificationsHandle notifications,
                                      event::Proxy proxy);

// The run step's task: runs start_local_ipc and logs its set-up error as "Unable to start local
// ipc: ...". Nothing waits for it.
void spawn_local_ipc(PlatformStateHandle platform, KivtermStateHandle kivterm, NotificationsHandle notifications,
                     event::Proxy proxy);

// Serves one connection until the peer closes it, a message cannot be received, a reply cannot
// be sent, or the event loop has ended under a command or hook that needs it.
base::awaitable<void> handle_local_ipc(LocalStream stream, PlatformStateHandle platform, KivtermStateHandle kivterm,
                                       NotificationsHandle notifications, event::Proxy proxy,
                                       LocalIpcContext context);

}  // namespace kiv_desktop::local_ipc
