#pragma once
// The server side of the program's Unix-domain sockets: a private directory, a fresh socket
// file and a listening socket on it.
//
//   auto acceptor = co_await bind_listener(path);
//   if (!acceptor) return acceptor.error();       // set-up failed, nothing listens
//   auto [ec, stream] = co_await acceptor->async_accept(as_tuple(use_awaitable));
//
// The servers then check every accepted peer with `unix_socket::check_peer_same_user`.

#include <boost/asio/local/stream_protocol.hpp>

#include <expected>
#include <filesystem>

#include "base/awaitable.hpp"
#include "base/error.hpp"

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

}  // namespace kiv_ipc::listener
