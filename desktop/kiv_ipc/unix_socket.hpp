#pragma once
// Connections to the program's own Unix-domain sockets.
//
//   auto stream = co_await socket_connect_timeout(path, std::chrono::seconds(3));
//   if (!stream) return stream.error();        // ConnectError
//
// Before connecting, the socket must be private to the user: its directory is a real directory
// (not a symbolic link) owned by the current user, the socket file (when it exists) belongs to
// the current user, and either the socket file has the permission bits 0o600 or the directory
// has 0o700. After connecting, a socket file with looser bits is set to 0o600.
//
// The servers check every accepted peer with `check_peer_same_user`: only processes of the same
// user are served.

#include <boost/asio/local/stream_protocol.hpp>

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "kiv_ipc/error.hpp"

namespace kiv_ipc::unix_socket {

using UnixStream = boost::asio::local::stream_protocol::socket;

// Whether a connection to `socket` may be attempted. Changes nothing on disk.
base::awaitable<std::expected<void, ConnectError>> validate_socket(std::filesystem::path socket);

// Validates, connects (one attempt, never retried) and sets the socket file's permission bits to
// 0o600 when they are looser. The stream is bound to the calling coroutine's executor.
base::awaitable<std::expected<UnixStream, ConnectError>> socket_connect(std::filesystem::path socket_path);

// socket_connect under a time limit that covers all of it: the status queries, the connect and
// the repair. When the limit passes first the attempt is abandoned, leaving nothing open, and the
// result is ConnectError::Timeout.
base::awaitable<std::expected<UnixStream, ConnectError>> socket_connect_timeout(std::filesystem::path socket,
                                                                                 base::Duration timeout);

// The process at the other end of a connected socket, as the kernel recorded it at connect time.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

std::expected<PeerCredentials, base::IoError> peer_credentials(const UnixStream& stream);

// The peer's credentials when it runs as the same user as this process (the effective user id);
// otherwise a permission-denied error naming both user ids. Servers drop such connections.
std::expected<PeerCredentials, base::IoError> check_peer_same_user(const UnixStream& stream);

// The two halves of a split stream, each usable by its own task at the same time: one reads,
// the other writes. Dropping the write half shuts down the sending direction, so the peer sees
// the end of the stream; the socket closes when both halves are gone.
class ReadHalf;
class WriteHalf;
// Splits a connected stream into a read half and a write half.
std::pair<ReadHalf, WriteHalf> split(UnixStream stream);

class ReadHalf {
 public:
  using executor_type = UnixStream::executor_type;
  executor_type get_executor() { return stream_->get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return stream_->async_read_some(buffers, std::forward<Token>(token));
  }

 private:
  friend std::pair<ReadHalf, WriteHalf> split(UnixStream stream);
  explicit ReadHalf(std::shared_ptr<UnixStream> s) : stream_(std::move(s)) {}
  std::shared_ptr<UnixStream> stream_;
};

class WriteHalf {
 public:
  using executor_type = UnixStream::executor_type;
  WriteHalf(WriteHalf&&) noexcept = default;
  WriteHalf& operator=(WriteHalf&& other) noexcept;
  ~WriteHalf();

  executor_type get_executor() { return stream_->get_executor(); }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return stream_->async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  friend std::pair<ReadHalf, WriteHalf> split(UnixStream stream);
  explicit WriteHalf(std::shared_ptr<UnixStream> s) : stream_(std::move(s)) {}
  void shutdown_send();
  std::shared_ptr<UnixStream> stream_;
};

}  // namespace kiv_ipc::unix_socket
