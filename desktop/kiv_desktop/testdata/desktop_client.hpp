#pragma once
// A terminal-side peer of a running tavi-desktop, from outside the process: one command over
// the desktop socket, and whether the remote socket greets a new connection.

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_ipc/buffered_reader.hpp"
#include "kiv_ipc/local.hpp"
#include "kiv_proto/local.pb.h"
#include "kiv_proto/remote.pb.h"

namespace kiv_desktop::testing {

// One command (sent with id 7) over the desktop socket and its reply; nullopt when the socket
// does not take the connection or gives no reply in time.
inline std::optional<::local::CommandResponse> local_command(const std::filesystem::path& socket,
                                                             ::local::Command command,
                                                             std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto task = [](std::filesystem::path socket, ::local::Command command,
                 std::chrono::seconds limit) -> base::awaitable<std::optional<::local::CommandResponse>> {
    auto connection =
        co_await kiv_ipc::BufferedReader<kiv_ipc::unix_socket::UnixStream>::connect_timeout(socket, std::chrono::seconds(5));
    if (!connection) co_return std::nullopt;
    command.set_id(7);
    ::local::LocalMessage message;
    *message.mutable_command() = std::move(command);
    if (!co_await kiv_ipc::send_message::send_message(*connection, message)) co_return std::nullopt;
    auto receive = connection->recv_message<::local::CommandResponse>();
    auto reply = co_await base::timeout(limit, std::move(receive));
    if (!reply || !*reply || !**reply) co_return std::nullopt;
    co_return std::move(***reply);
  };
  return base::block_on(task(socket, std::move(command), limit));
}

inline ::local::Command quit_command() {
  ::local::Command c;
  c.mutable_quit();
  return c;
}

// Whether the remote socket answers a new connection: the desktop sends a ping at once.
inline bool remote_answers(const std::filesystem::path& socket, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto task = [](std::filesystem::path socket, std::chrono::seconds limit) -> base::awaitable<bool> {
    auto connection =
        co_await kiv_ipc::BufferedReader<kiv_ipc::unix_socket::UnixStream>::connect_timeout(socket, std::chrono::seconds(5));
    if (!connection) co_return false;
    auto receive = connection->recv_message<::remote::Clientbound>();
    auto first = co_await base::timeout(limit, std::move(receive));
    co_return first && *first && **first && (**first)->has_ping();
  };
  return base::block_on(task(socket, limit));
}

}  // namespace kiv_desktop::testing
