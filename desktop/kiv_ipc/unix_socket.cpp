#include "kiv_ipc/unix_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/runtime.hpp"
#include "base/log.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_ipc::unix_socket {

constexpr std::string_view log_target = "kiv_ipc::unix_socket";

namespace directories = kiv_util::directories;

namespace {

constexpr mode_t PERMISSION_BITS = 0777;
constexpr mode_t SOCKET_MODE = 0600;
constexpr mode_t DIRECTORY_MODE = 0700;

using Status = std::expected<struct stat, base::IoError>;

// The file status, following symbolic links, on the blocking pool. A waiter that is cut short
// (the connect's time limit) leaves at once; a query that hangs finishes on its own.
base::awaitable<Status> file_status(std::filesystem::path path) {
  return base::spawn_blocking_abandonable([path = std::move(path)]() -> Status {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(base::IoError::last_os_error());
    return st;
  });
}

base::awaitable<std::expected<void, base::IoError>> set_mode(std::filesystem::path path, mode_t mode) {
  return base::spawn_blocking_abandonable([path = std::move(path), mode]() -> std::expected<void, base::IoError> {
    if (::chmod(path.c_str(), mode) != 0) return std::unexpected(base::IoError::last_os_error());
    return {};
  });
}

// Permission bits with the set-user-id, set-group-id and sticky bits, in octal.
std::string octal(mode_t mode) { return fmt::format("{:o}", mode & 07777); }

// The directory half of the rules. The directory must be a real directory of this user; then a
// socket file with 0o600 is accepted as it is, and any other only in a directory with 0o700.
base::awaitable<std::expected<void, ConnectError>> check_directory(const std::filesystem::path& socket,
                                                                   bool socket_private) {
  auto refuse = [&] {
    KIV_ERROR({{"socket", base::dbg(socket)}}, "Incorrect socket permissions, not connecting to socket");
    return std::unexpected(ConnectError::invalid_permissions());
  };
  if (!socket.has_relative_path()) co_return refuse();
  auto job = [dir = socket.parent_path()] { return directories::check_socket_dir(dir); };
  auto checked = co_await base::spawn_blocking_abandonable(std::move(job));
  if (checked) {
    if (!socket_private) {
      KIV_DEBUG({{"socket", base::dbg(socket)}, {"mode", octal(DIRECTORY_MODE)}}, "Socket folder permissions are 0o700");
    }
    co_return std::expected<void, ConnectError>{};
  }
  const auto& e = checked.error();
  switch (e.kind()) {
    case directories::SocketDirError::Kind::Io:
      co_return std::unexpected(ConnectError(*e.io_error()));
    case directories::SocketDirError::Kind::WrongMode:
      if (socket_private) co_return std::expected<void, ConnectError>{};
      KIV_WARN({{"socket", base::dbg(socket)}, {"mode", octal(e.found())}}, "Socket folder permissions are not 0o700");
      co_return refuse();
    default:
      KIV_ERROR({{"socket", base::dbg(socket)}, {"err", e}}, "Socket folder is not private, not connecting to socket");
      co_return std::unexpected(ConnectError::invalid_permissions());
  }
}

// One non-blocking connect. A Unix socket connects at once or fails; a listener whose backlog
// is full gives "Resource temporarily unavailable" rather than a wait.
base::awaitable<std::expected<UnixStream, base::IoError>> connect_stream(base::executor ex,
                                                                         const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& native = path.native();
  if (native.size() >= sizeof(addr.sun_path)) {
    co_return std::unexpected(
        base::IoError::custom(base::IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN"));
  }
  std::memcpy(addr.sun_path, native.data(), native.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + native.size() + 1);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) co_return std::unexpected(base::IoError::last_os_error());
  UnixStream stream(std::move(ex));
  boost::system::error_code ec;
  stream.assign(boost::asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return std::unexpected(base::IoError::from_error_code(ec));
  }
  stream.non_blocking(true, ec);

  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EINPROGRESS) co_return std::unexpected(base::IoError::last_os_error());
    auto [wait_ec] = co_await stream.async_wait(UnixStream::wait_write, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (wait_ec) co_return std::unexpected(base::IoError::from_error_code(wait_ec));
    int so_error = 0;
    socklen_t so_len = sizeof(so_error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) != 0) {
      co_return std::unexpected(base::IoError::last_os_error());
    }
    if (so_error != 0) co_return std::unexpected(base::IoError::from_errno(so_error));
  }
  co_return std::move(stream);
}

}  // namespace

base::awaitable<std::expected<void, ConnectError>> validate_socket(std::filesystem::path socket) {
  auto st = co_await file_status(socket);
  bool socket_private = false;
  if (st) {
    // A socket that belongs to someone else is never used, whatever its mode.
    if (st->st_uid != ::geteuid()) {
      KIV_ERROR({{"socket", base::dbg(socket)}, {"uid", st->st_uid}},
                "Socket belongs to another user, not connecting to socket");
      co_return std::unexpected(ConnectError::invalid_permissions());
    }
    if ((st->st_mode & PERMISSION_BITS) == SOCKET_MODE) {
      KIV_DEBUG({{"socket", base::dbg(socket)}, {"mode", octal(st->st_mode)}}, "Socket permissions are 0o600");
      socket_private = true;
    } else {
      KIV_WARN({{"socket", base::dbg(socket)}, {"mode", octal(st->st_mode)}}, "Socket permissions are not 0o600");
    }
  } else {
    KIV_WARN({{"err", st.error()}, {"socket", base::dbg(socket)}},
             "Failed to get socket metadata, checking parent folder permissions");
  }
  co_return co_await check_directory(socket, socket_private);
}

namespace {

// socket_connect with the stream bound to `ex`: under a time limit the attempt runs in a child
// task of its own, but the stream belongs to the caller.
base::awaitable<std::expected<UnixStream, ConnectError>> connect_on(base::executor ex,
                                                                    std::filesystem::path socket_path) {
  auto valid = co_await validate_socket(socket_path);
  if (!valid) co_return std::unexpected(std::move(valid).error());

  auto stream = co_await connect_stream(std::move(ex), socket_path);
  if (!stream) {
    KIV_ERROR({{"err", stream.error()}, {"socket_path", base::dbg(socket_path)}}, "Failed to connect");
    co_return std::unexpected(ConnectError(std::move(stream).error()));
  }

  // Tighten a socket file that is readable or writable by others. Never fails the connection.
  if (auto st = co_await file_status(socket_path)) {
    mode_t wanted = (st->st_mode & ~PERMISSION_BITS) | SOCKET_MODE;
    if (wanted != st->st_mode) {
      KIV_DEBUG({{"socket_path", base::dbg(socket_path)}, {"mode", octal(st->st_mode)}},
                "Setting socket permissions to 0o600");
      if (auto set = co_await set_mode(socket_path, wanted & 07777); !set) {
        KIV_WARN({{"err", set.error()}, {"socket_path", base::dbg(socket_path)}}, "Failed to set socket permissions");
      }
    }
  }
  KIV_TRACE({{"socket_path", base::dbg(socket_path)}}, "Connected");
  co_return std::move(*stream);
}

}  // namespace

base::awaitable<std::expected<UnixStream, ConnectError>> socket_connect(std::filesystem::path socket_path) {
  co_return co_await connect_on(co_await boost::asio::this_coro::executor, std::move(socket_path));
}

base::awaitable<std::expected<UnixStream, ConnectError>> socket_connect_timeout(std::filesystem::path socket,
                                                                                 base::Duration timeout) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto result = co_await base::timeout(timeout, connect_on(std::move(ex), socket));
  if (!result) {
    KIV_ERROR({{"socket", base::dbg(socket)}, {"timeout", base::dbg(timeout)}}, "Timeout while connecting");
    co_return std::unexpected(ConnectError::timeout());
  }
  co_return std::move(*result);
}

std::expected<PeerCredentials, base::IoError> peer_credentials(const UnixStream& stream) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(const_cast<UnixStream&>(stream).native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return std::unexpected(base::IoError::last_os_error());
  }
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

std::expected<PeerCredentials, base::IoError> check_peer_same_user(const UnixStream& stream) {
  auto cred = peer_credentials(stream);
  if (!cred) return cred;
  uid_t own = ::geteuid();
  if (cred->uid != own) {
    return std::unexpected(base::IoError::custom(
        base::IoErrorKind::PermissionDenied,
        fmt::format("peer process {} runs as user {}, not as user {}", cred->pid, cred->uid, own)));
  }
  return cred;
}

WriteHalf& WriteHalf::operator=(WriteHalf&& other) noexcept {
  if (this != &other) {
    shutdown_send();
    stream_ = std::move(other.stream_);
  }
  return *this;
}

WriteHalf::~WriteHalf() { shutdown_send(); }

void WriteHalf::shutdown_send() {
  if (!stream_) return;
  boost::system::error_code ignored;
  stream_->shutdown(UnixStream::shutdown_send, ignored);
}

std::pair<ReadHalf, WriteHalf> split(UnixStream stream) {
  // Both halves start operations on one socket from different threads; with the descriptor
  // marked non-blocking up front, starting an operation changes no state of the socket object.
  boost::system::error_code ignored;
  stream.non_blocking(true, ignored);
  auto shared = std::make_shared<UnixStream>(std::move(stream));
  return {ReadHalf(shared), WriteHalf(shared)};
}

}  // namespace kiv_ipc::unix_socket
