// Connecting with permission checks, against sockets bound by this process and by other users'
// processes (runuser -u nobody, where the tests run as root; elsewhere those cases and rows skip).

#include "kiv_ipc/unix_socket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_ipc/testdata/peer.hpp"
#include "test_support/child.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/readable.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_ipc::unix_socket {
namespace {

namespace fs = std::filesystem;

// A listening socket bound by this process; connections wait in its backlog.
class Listener {
 public:
  explicit Listener(const fs::path& path, int backlog = 16) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, backlog), 0);
  }
  ~Listener() { ::close(fd_); }
  // The next waiting connection, or -1 when none is waiting.
  int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

void set_mode(const fs::path& p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p; }

// The field of the first event with that message, or "" when there is none.
std::string logged_field(const base::log::ScopedCapture& logs, std::string_view message, std::string_view field) {
  for (const auto& r : logs.records()) {
    if (r.message == message) return r.field(field);
  }
  return {};
}

uid_t nobody_uid() { return ::getpwnam("nobody")->pw_uid; }

std::expected<UnixStream, ConnectError> connect(const fs::path& path) { return base::block_on(socket_connect(path)); }

struct PermissionCase {
  const char* name;
  std::optional<mode_t> socket_mode;  // nullopt: no socket file
  std::optional<mode_t> dir_mode;     // nullopt: no directory
  std::string expected;               // "ok" or the error's text
  std::optional<mode_t> mode_after;
  std::vector<std::string> logged;
  std::vector<std::string> not_logged;
};

TEST(ValidateSocket, PermissionRules) {
  std::vector<PermissionCase> cases = {
      {"0644 in a 0700 directory", 0644, 0700, "ok", 0600,
       {"Socket permissions are not 0o600", "Socket folder permissions are 0o700", "Setting socket permissions to 0o600"},
       {}},
      {"0644 in a 0755 directory", 0644, 0755, "invalid permissions on socket dir", 0644,
       {"Socket folder permissions are not 0o700", "Incorrect socket permissions, not connecting to socket"},
       {"Failed to connect"}},
      {"0600 in a 0777 directory", 0600, 0777, "ok", 0600, {"Socket permissions are 0o600"},
       {"Socket folder permissions"}},
      {"set-user-id counts as 0600", 04600, 0755, "ok", 04600, {"Socket permissions are 0o600"}, {}},
      {"a repair keeps the set-user-id bit", 04644, 0700, "ok", 04600, {"Setting socket permissions to 0o600"}, {}},
      {"missing socket in a 0700 directory", std::nullopt, 0700, "No such file or directory (os error 2)", std::nullopt,
       {"Failed to get socket metadata, checking parent folder permissions", "Socket folder permissions are 0o700",
        "Failed to connect"},
       {}},
      {"missing socket in a missing directory", std::nullopt, std::nullopt, "No such file or directory (os error 2)",
       std::nullopt, {"Failed to get socket metadata"}, {"Failed to connect"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir tmp;
    auto dir = tmp / "syrun";
    auto sock = dir / "desktop.sock";
    std::optional<Listener> listener;
    if (c.dir_mode) fs::create_directory(dir);
    if (c.socket_mode) {
      listener.emplace(sock);
      set_mode(sock, *c.socket_mode);
    }
    if (c.dir_mode) set_mode(dir, *c.dir_mode);

    base::log::ScopedCapture logs;
    auto r = connect(sock);
    EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.expected);
    if (c.mode_after) {
      EXPECT_EQ(mode_of(sock), *c.mode_after);
    }
    for (const auto& text : c.logged) EXPECT_TRUE(logs.contains(text)) << text;
    for (const auto& text : c.not_logged) EXPECT_FALSE(logs.contains(text)) << text;
    if (listener) {
      int accepted = listener->accept();
      EXPECT_EQ(accepted >= 0, r.has_value()) << "a refused socket must see no connection";
      if (accepted >= 0) ::close(accepted);
    }
  }
}

TEST(ValidateSocket, RefusedKindsAndLogFields) {
  test_support::TempDir tmp;
  auto dir = tmp / "syrun";
  fs::create_directory(dir);
  Listener l(dir / "s.sock");
  set_mode(dir / "s.sock", 0644);
  set_mode(dir, 0755);
  base::log::ScopedCapture logs;
  auto r = connect(dir / "s.sock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ConnectError::Kind::InvalidPermissions);
  bool found = false;
  for (const auto& rec : logs.records()) {
    if (rec.message == "Socket folder permissions are not 0o700") {
      found = true;
      EXPECT_EQ(rec.level, base::log::Level::Warn);
      EXPECT_EQ(rec.target, "kiv_ipc::unix_socket");
      EXPECT_EQ(rec.field("mode"), "755");
      EXPECT_EQ(rec.field("socket"), "\"" + (dir / "s.sock").string() + "\"");
    }
  }
  EXPECT_TRUE(found);
}

// The checks added on top of the permission bits: the directory is a real directory of this
// user, and the socket belongs to this user.
TEST(ValidateSocket, OwnershipAndSymbolicLinks) {
  {
    SCOPED_TRACE("directory is a symbolic link");
    test_support::TempDir tmp;
    fs::create_directory(tmp / "real");
    set_mode(tmp / "real", 0700);
    Listener l(tmp / "real" / "s.sock");
    set_mode(tmp / "real" / "s.sock", 0600);
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    base::log::ScopedCapture logs;
    auto r = connect(tmp / "link" / "s.sock");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid permissions on socket dir");
    EXPECT_THAT(logged_field(logs, "Socket folder is not private, not connecting to socket", "err"),
                ::testing::HasSubstr("is a symbolic link"));
    EXPECT_LT(l.accept(), 0);
  }
  if (::geteuid() != 0) {
    test_support::skip_row("directory of another user", "needs root to give a directory to another user");
  } else {
    SCOPED_TRACE("directory of another user");
    test_support::TempDir tmp;
    fs::create_directory(tmp / "syrun");
    Listener l(tmp / "syrun" / "s.sock");
    set_mode(tmp / "syrun" / "s.sock", 0600);
    set_mode(tmp / "syrun", 0700);
    ASSERT_EQ(::chown((tmp / "syrun").c_str(), nobody_uid(), static_cast<gid_t>(-1)), 0);
    base::log::ScopedCapture logs;
    auto r = connect(tmp / "syrun" / "s.sock");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ConnectError::Kind::InvalidPermissions);
    EXPECT_THAT(logged_field(logs, "Socket folder is not private, not connecting to socket", "err"),
                ::testing::HasSubstr("is owned by uid " + std::to_string(nobody_uid())));
    EXPECT_LT(l.accept(), 0);
  }
  if (const auto as_nobody = test_support::as_user_command("nobody"); !as_nobody) {
    test_support::skip_row("socket bound by another user", as_nobody.error());
  } else {
    SCOPED_TRACE("socket bound by another user");
    test_support::ReadableDir tmp;
    auto dir = tmp / "syrun";
    fs::create_directory(dir);
    set_mode(dir, 0777);
    auto sock = dir / "s.sock";
    auto peer = testing::start_peer({"listen", sock.string(), "--mode", "600", "hold"}, "nobody");
    ASSERT_TRUE(peer);
    set_mode(dir, 0700);
    base::log::ScopedCapture logs;
    auto r = connect(sock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ConnectError::Kind::InvalidPermissions);
    EXPECT_TRUE(logs.contains("Socket belongs to another user, not connecting to socket"));
    EXPECT_EQ(mode_of(sock), 0600u);
  }
}

TEST(SocketConnect, APathTooLongForASocketAddress) {
  test_support::TempDir tmp;
  set_mode(tmp.path(), 0700);
  base::log::ScopedCapture logs;
  auto r = connect(tmp / std::string(120, 's'));
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().io(), nullptr);
  EXPECT_EQ(r.error().io()->kind(), base::IoErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message(), "path must be shorter than SUN_LEN");
  EXPECT_TRUE(logs.contains("Failed to connect"));
}

TEST(SocketConnect, NoListener) {
  test_support::TempDir tmp;
  auto sock = tmp / "s.sock";
  { Listener gone(sock); }  // the file stays, nobody listens
  set_mode(sock, 0600);
  auto r = connect(sock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Connection refused (os error 111)");
}

// A full backlog is an error at once, never a connection that is not there.
TEST(SocketConnect, AFullBacklog) {
  test_support::TempDir tmp;
  auto sock = tmp / "s.sock";
  Listener l(sock, 0);
  set_mode(sock, 0600);
  auto first = connect(sock);
  ASSERT_TRUE(first) << first.error().message();
  auto second = connect(sock);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Resource temporarily unavailable (os error 11)");
}

// A mount whose FUSE server never answers: every file-status query below it hangs until the
// server's end (the /dev/fuse descriptor) is closed.
class HangingMount {
 public:
  explicit HangingMount(const fs::path& dir) : dir_(dir) {
    fs::create_directory(dir);
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      why_ = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    std::string opts = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
    mounted_ = ::mount("kivtest", dir.c_str(), "fuse.kivtest", MS_NOSUID | MS_NODEV, opts.c_str()) == 0;
    if (!mounted_) why_ = std::string("mount: ") + std::strerror(errno);
  }
  // Why it could not be mounted.
  const std::string& why() const { return why_; }
  ~HangingMount() {
    if (fd_ >= 0) ::close(fd_);  // aborts the connection: the hanging queries fail
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  void release() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path dir_;
  int fd_ = -1;
  bool mounted_ = false;
  std::string why_;
};

std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// In a child of its own, with a mount namespace of its own, where it is root (of a user namespace
// of its own, unless the test is root already) and so may mount.
TEST(SocketConnectTimeout, AHangingQueryEndsAtTheLimitAndLeavesNothingOpen) {
  if (!test_support::in_child()) RUN_IN_NAMESPACES({.mount = true, .user = test_support::Namespaces::User::Root});
  test_support::TempDir tmp;
  HangingMount mount(tmp / "mnt");
  if (!mount.mounted()) {
    return test_support::child_report("skip", "cannot mount a FUSE file system here: " + mount.why());
  }
  auto sock = tmp / "mnt" / "syrun" / "desktop.sock";

  base::block_on(socket_connect_timeout("/nonexistent/warm-up", std::chrono::seconds(1)));
  std::size_t before = open_fds();
  base::log::ScopedCapture logs;
  constexpr auto limit = std::chrono::milliseconds(400);
  auto start = std::chrono::steady_clock::now();
  auto r = base::block_on(socket_connect_timeout(sock, limit));
  auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ConnectError::Kind::Timeout);
  EXPECT_EQ(r.error().message(), "timeout connecting to socket");
  EXPECT_GE(elapsed, limit);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_TRUE(logs.contains("Timeout while connecting"));
  EXPECT_EQ(open_fds(), before);

  // The abandoned query finishes on its own once the server goes away; nothing waits for it.
  mount.release();
}

TEST(PeerCredentials, SameUserIsAccepted) {
  test_support::TempDir tmp;
  auto sock = tmp / "s.sock";
  boost::asio::local::stream_protocol::acceptor acceptor(base::runtime_executor(),
                                                         boost::asio::local::stream_protocol::endpoint(sock.string()));
  set_mode(sock, 0600);
  auto client = connect(sock);
  ASSERT_TRUE(client) << client.error().message();
  auto server = acceptor.accept();
  auto cred = check_peer_same_user(server);
  ASSERT_TRUE(cred) << cred.error().message();
  EXPECT_EQ(cred->pid, ::getpid());
  EXPECT_EQ(cred->uid, ::geteuid());
}

TEST(PeerCredentials, AnotherUserIsRefused) {
  if (auto as_nobody = test_support::as_user_command("nobody"); !as_nobody) GTEST_SKIP() << as_nobody.error();
  test_support::ReadableDir tmp;
  auto sock = tmp / "s.sock";
  boost::asio::local::stream_protocol::acceptor acceptor(base::runtime_executor(),
                                                         boost::asio::local::stream_protocol::endpoint(sock.string()));
  set_mode(sock, 0777);
  auto peer = testing::start_peer({"connect", sock.string(), "hold"}, "nobody");
  ASSERT_TRUE(peer);  // else nobody connects, and the accept below never returns
  auto server = acceptor.accept();
  auto cred = peer_credentials(server);
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->uid, nobody_uid());
  auto checked = check_peer_same_user(server);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind(), base::IoErrorKind::PermissionDenied);
  EXPECT_EQ(checked.error().message(),
            "peer process " + std::to_string(cred->pid) + " runs as user " + std::to_string(nobody_uid()) +
                ", not as user " + std::to_string(::geteuid()));
}

// A peer that cannot start fails the case at once with what it said, instead of leaving the
// case to wait for a connection that never comes: here one that finds no socket, and (as root)
// one of another user whose socket is in a directory only this user can enter, as a socket in a
// private TMPDIR would be.
TEST(Peer, OneThatCannotStartFailsTheCaseAtOnceSayingWhy) {
  test_support::TempDir tmp;  // mode 0700
  Listener l(tmp / "s.sock");
  set_mode(tmp / "s.sock", 0777);
  EXPECT_NONFATAL_FAILURE(
      {
        auto peer = testing::start_peer({"connect", (tmp / "none.sock").string(), "hold"});
        EXPECT_EQ(peer, nullptr);
      },
      "FileNotFoundError: [Errno 2] No such file or directory");
  if (auto as_nobody = test_support::as_user_command("nobody"); !as_nobody) {
    test_support::skip_row("a peer of another user", as_nobody.error());
    return;
  }
  EXPECT_NONFATAL_FAILURE(
      {
        auto peer = testing::start_peer({"connect", (tmp / "s.sock").string(), "hold"}, "nobody");
        EXPECT_EQ(peer, nullptr);
      },
      "PermissionError: [Errno 13] Permission denied");
}

TEST(Split, HalvesWorkAtOnceAndDroppingTheWriteHalfEndsTheStream) {
  UnixStream a(base::runtime_executor()), b(base::runtime_executor());
  boost::asio::local::connect_pair(a, b);
  auto [read_half, write_half] = split(std::move(a));
  auto optional_write = std::make_optional(std::move(write_half));
  base::block_on([&]() -> base::awaitable<void> {
    char buf[4];
    // Data both ways at once: the write half sends while the read half waits.
    auto [wec, wn] = co_await boost::asio::async_write(*optional_write, boost::asio::buffer("ping", 4),
                                                       boost::asio::as_tuple(boost::asio::use_awaitable));
    EXPECT_FALSE(wec);
    auto [rec, rn] = co_await boost::asio::async_read(b, boost::asio::buffer(buf, 4),
                                                      boost::asio::as_tuple(boost::asio::use_awaitable));
    EXPECT_EQ(std::string(buf, rn), "ping");
    co_await boost::asio::async_write(b, boost::asio::buffer("pong", 4), boost::asio::use_awaitable);
    auto [hec, hn] = co_await boost::asio::async_read(read_half, boost::asio::buffer(buf, 4),
                                                      boost::asio::as_tuple(boost::asio::use_awaitable));
    EXPECT_EQ(std::string(buf, hn), "pong");

    optional_write.reset();
    auto [eec, en] = co_await b.async_read_some(boost::asio::buffer(buf, 4),
                                                boost::asio::as_tuple(boost::asio::use_awaitable));
    EXPECT_EQ(eec, boost::asio::error::eof);
    // The read half still works after the write half is gone.
    co_await boost::asio::async_write(b, boost::asio::buffer("more", 4), boost::asio::use_awaitable);
    auto [mec, mn] = co_await boost::asio::async_read(read_half, boost::asio::buffer(buf, 4),
                                                      boost::asio::as_tuple(boost::asio::use_awaitable));
    EXPECT_EQ(std::string(buf, mn), "more");
  }());
}

}  // namespace
}  // namespace kiv_ipc::unix_socket
