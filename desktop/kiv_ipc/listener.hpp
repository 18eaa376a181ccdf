#pragma once
// The server side of the program's Unix-domain sockets: a private directory, a fresh socket
// file and a listening socket on it.
//
//   auto acceptor = co_await bind_listener(path);
//   if (!acceptor) return acceptor.error();       // set-up failed, nothing listens
//   co_await accept_connections(*acceptor, {log_target, "local", OnAcceptFailure::Pause},
//                               [&](UnixStream stream) { base::spawn(serve(std::move(stream)), "conn"); });
//
// The accept loop checks every accepted peer with `unix_socket::check_peer_same_user`.

#include <boost/asio/local/stream_protocol.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_ipc/unix_socket.hpp"

namespace kiv_ipc::listener {

using Acceptor = boost::asio::local::stream_protocol::acceptor;

// Makes `dir` the private directory of a socket: it is created when missing (with its missing
// ancestors, and itself with mode 0o700 from the start), must be a real directory (not a
// symbolic link) owned by the effective user, and is given mode 0o700 when it has another mode.
// A failure to create it carries the context "Failed creating socket path".
std::expected<void, base::Error> prepare_socket_dir(const std::filesystem::path& dir);

// Prepares the socket's directory (on the blocking pool), removes a file left at the path by an
// earlier process (a plain unlink: a directory in the way stays, and binding then fails with
// "Address already in use"), binds a listening socket there with the full backlog and returns
// it, bound to the calling coroutine's executor. The listening socket is not inherited by child
// processes.
base::awaitable<std::expected<Acceptor, base::Error>> bind_listener(std::filesystem::path path);

// Whether a failed accept says nothing about the listener itself, so that accepting can go on
// after a short pause: out of descriptors or memory, an aborted connection, a signal.
bool is_transient_accept_error(const boost::system::error_code& ec);

// The pause after a failed accept: short after a transient failure, longer after one that may
// repeat at once.
inline constexpr std::chrono::milliseconds TRANSIENT_ACCEPT_PAUSE{100};
inline constexpr std::chrono::milliseconds ACCEPT_PAUSE{1000};

// What an accept loop does after a failure that is not transient.
enum class OnAcceptFailure {
  Pause,  // logs "Failed accepting <kind> connection" and accepts again after ACCEPT_PAUSE
  Stop,   // logs "Failed accepting <kind> connection, no longer accepting" and returns
};

struct AcceptLoop {
  std::string_view log_target;  // the server's: its failures are logged there
  std::string_view kind;        // "local", "remote"
  OnAcceptFailure on_failure = OnAcceptFailure::Pause;
};

// Accepts connections until the acceptor is closed (or a failure stops it): a transient failure
// is a warning and accepting goes on after TRANSIENT_ACCEPT_PAUSE; a peer of another user is
// refused with the warning "Refusing <kind> connection"; every other connection goes to
// `serve`, which must not wait.
base::awaitable<void> accept_connections(Acceptor& acceptor, AcceptLoop loop,
                                         std::function<void(unix_socket::UnixStream)> serve);

}  // namespace kiv_ipc::listener
