/*
 * Sets up a listening Unix socket in a private directory and runs the loop that accepts its
 * clients. Binding goes in a fixed order: prepare the directory, remove what lies at the path,
 * check the path's length, then open, bind and listen. The loop sorts accept failures into those
 * worth a short pause and those that follow the caller's policy, and hands a stream to the
 * callback only after the peer's user was checked.
 */
#include "kiv_ipc/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_ipc::listener {

namespace {

using kiv_util::directories::SocketDirError;

base::Error dir_error(const SocketDirError& e) {
  // Only an I/O failure needs the context line; the other kinds are passed on with their own text.
  if (e.kind() == SocketDirError::Kind::Io && e.io_error()) {
    return base::Error("Failed creating socket path").with_source(base::Error::from(*e.io_error()));
  }
  return base::Error::from(e);
}

}  // namespace

std::expected<void, base::Error> prepare_socket_dir(const std::filesystem::path& dir) {
  auto made = kiv_util::directories::create_socket_dir(dir);
  // A wrong mode is the one failure repaired here; a link or a foreign owner is returned as an
  // error.
  if (!made && made.error().kind() == SocketDirError::Kind::WrongMode) {
    // A real directory of this user with a looser (or stricter) mode: make it private.
    while (::chmod(dir.c_str(), 0700) != 0) {
      if (errno != EINTR) return std::unexpected(base::Error::from(base::IoError::last_os_error()));
    }
    // The new check replaces the first result, so a successful chmod alone is not enough to pass.
    made = kiv_util::directories::check_socket_dir(dir);
  }
  if (!made) return std::unexpected(dir_error(made.error()));
  return {};
}

base::awaitable<std::expected<Acceptor, base::Error>> bind_listener(std::filesystem::path path) {
  if (path.has_parent_path()) {
    auto dir = path.parent_path();
    // The job takes its own copy of the path, and the blocking pool keeps slow file system calls
    // off the coroutine's executor.
    auto job = [dir] { return prepare_socket_dir(dir); };
    auto prepared = co_await base::spawn_blocking(std::move(job));
    if (!prepared) co_return std::unexpected(std::move(prepared).error());
  }
  ::unlink(path.c_str());
  // The comparison leaves room for the terminating null: with Linux's 108-byte sun_path, 107 bytes
  // fit and 108 are refused. Without it the Asio endpoint constructor below would throw on a long
  // path instead of setting ec.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
    co_return std::unexpected(base::Error::from(
        base::IoError::custom(base::IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN")));
  }

  auto io_error = [](const boost::system::error_code& ec) {
    return std::unexpected(base::Error::from(base::IoError::from_error_code(ec)));
  };
  Acceptor acceptor(co_await boost::asio::this_coro::executor);
  // Opened by hand because SOCK_CLOEXEC sets the flag in the same step, leaving no moment in which
  // a forked child could inherit the descriptor.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) co_return std::unexpected(base::Error::from(base::IoError::last_os_error()));
  boost::system::error_code ec;
  acceptor.assign(boost::asio::local::stream_protocol(), fd, ec);
  // A failed assign leaves the descriptor with this function, so it is closed by hand; after
  // success the acceptor closes it on the later error returns.
  if (ec) {
    ::close(fd);
    co_return io_error(ec);
  }
  acceptor.bind(boost::asio::local::stream_protocol::endpoint(path.native()), ec);
  if (ec) co_return io_error(ec);
  acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) co_return io_error(ec);
  co_return std::move(acceptor);
}

bool is_transient_accept_error(const boost::system::error_code& ec) {
  // The same number means something else in another category, so only system errors are compared
  // with errno values.
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
      return true;
    default:
      return false;
  }
}

// The acceptor is held by reference and the loop's names are string views, so all of them must
// outlive the coroutine.
base::awaitable<void> accept_connections(Acceptor& acceptor, AcceptLoop loop,
                                         std::function<void(unix_socket::UnixStream)> serve) {
  using base::log::Level;
  for (;;) {
    auto [ec, stream] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::operation_aborted) co_return;  // the listener was closed
    if (ec) {
      const base::log::Field fields[] = {{"err", base::IoError::from_error_code(ec)}};
      if (is_transient_accept_error(ec)) {
        base::log::emit(Level::Warn, loop.log_target, fmt::format("Failed accepting {} connection", loop.kind), fields);
        // When descriptors run out the connection stays queued, and accepting again at once would
        // fail again in a busy loop.
        co_await base::sleep(TRANSIENT_ACCEPT_PAUSE);
      } else if (loop.on_failure == OnAcceptFailure::Pause) {
        base::log::emit(Level::Error, loop.log_target, fmt::format("Failed accepting {} connection", loop.kind), fields);
        co_await base::sleep(ACCEPT_PAUSE);
      } else {
        base::log::emit(Level::Error, loop.log_target,
                        fmt::format("Failed accepting {} connection, no longer accepting", loop.kind), fields);
        co_return;
      }
      continue;
    }
    if (auto peer = unix_socket::check_peer_same_user(stream); !peer) {
      const base::log::Field fields[] = {{"err", peer.error()}};
      base::log::emit(Level::Warn, loop.log_target, fmt::format("Refusing {} connection", loop.kind), fields);
      // Going on destroys the stream, which closes the refused connection before serve ever sees
      // it.
      continue;
    }
    serve(std::move(stream));
  }
}

}  // namespace kiv_ipc::listener
