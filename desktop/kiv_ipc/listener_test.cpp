// The listening side against the real file system: the private directory, a file left at the
// socket path, and clients connecting through the transport's own connect.

#include "kiv_ipc/listener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/runtime.hpp"
#include "kiv_ipc/unix_socket.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_ipc::listener {
namespace {

namespace fs = std::filesystem;

// Uses lstat so that a symbolic link would show its own mode, not its target's. The mask keeps the
// set-id and sticky bits, so a comparison with 0700 also fails when one of those is set.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::expected<Acceptor, base::Error> bind(const fs::path& path) { return base::block_on(bind_listener(path)); }

// A client connects through the transport and the listener accepts it.
void expect_serves(Acceptor& acceptor, const fs::path& path) {
  // The connect finishes before the accept has started, because the kernel queues the client in
  // the listening socket's backlog.
  auto client = base::block_on(unix_socket::socket_connect(path));
  ASSERT_TRUE(client) << client.error().message();
  auto [ec, server] = base::block_on(acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable)));
  EXPECT_FALSE(ec) << ec.message();
}

TEST(BindListener, PreparesThePrivateDirectory) {
  struct Case {
    const char* name;
    // Makes the directory (or not) and returns the socket path.
    std::function<fs::path(const fs::path& tmp)> setup;
  } cases[] = {
      {"missing with a missing ancestor", [](const fs::path& tmp) { return tmp / "run" / "syrun" / "desktop.sock"; }},
      {"existing with mode 0755",
       [](const fs::path& tmp) {
         // The mode given at creation depends on the umask, so the chmod that follows sets it
         // exactly.
         fs::create_directory(tmp / "syrun");
         ::chmod((tmp / "syrun").c_str(), 0755);
         return tmp / "syrun" / "desktop.sock";
       }},
      {"existing with mode 0500",
       [](const fs::path& tmp) {
         // Mode 0500 is stricter than wanted: without the write bit an ordinary user could not
         // create the socket file, so the bind needs the directory widened to 0700.
         fs::create_directory(tmp / "syrun");
         ::chmod((tmp / "syrun").c_str(), 0500);
         return tmp / "syrun" / "desktop.sock";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir tmp;
    auto path = c.setup(tmp.path());
    auto acceptor = bind(path);
    ASSERT_TRUE(acceptor) << base::DisplayErrorContext(acceptor.error());
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    expect_serves(*acceptor, path);
  }
}

TEST(BindListener, ReplacesAFileLeftAtThePath) {
  test_support::TempDir tmp;
  auto path = tmp / "syrun" / "desktop.sock";
  {
    // Destroying the acceptor closes the socket but leaves its file in the directory.
    auto earlier = bind(path);  // an earlier process that went away without removing its socket
    ASSERT_TRUE(earlier);
  }
  // Confirms that a stale socket file really is there; otherwise the second bind would prove
  // nothing.
  ASSERT_TRUE(fs::is_socket(path));
  auto acceptor = bind(path);
  ASSERT_TRUE(acceptor) << base::DisplayErrorContext(acceptor.error());
  expect_serves(*acceptor, path);

  // A plain file is replaced the same way.
  acceptor->close();
  // The socket file has to go first, since opening a socket as an ordinary file fails and no plain
  // file would be written.
  fs::remove(path);
  std::ofstream(path) << "left over";
  auto again = bind(path);
  ASSERT_TRUE(again) << base::DisplayErrorContext(again.error());
  expect_serves(*again, path);
}

TEST(BindListener, RefusesWhatItCannotUse) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& tmp)> setup;
    std::string error;  // DisplayErrorContext without the debug part
    bool needs_root = false;
  } cases[] = {
      {"a directory at the socket path",
       [](const fs::path& tmp) {
         // Creates a directory at the final component. unlink does not remove directories, so the
         // name is still taken when bind runs and it reports error 98.
         fs::create_directories(tmp / "syrun" / "desktop.sock");
         return tmp / "syrun" / "desktop.sock";
       },
       "Address already in use (os error 98)"},
      {"a file where the directory should be",
       [](const fs::path& tmp) {
         // With a plain file named run, the directory run/syrun cannot be created, and the failure
         // arrives with its context in front.
         std::ofstream(tmp / "run") << "x";
         return tmp / "run" / "syrun" / "desktop.sock";
       },
       "Failed creating socket path: Not a directory (os error 20)"},
      {"a symbolic link as the directory",
       [](const fs::path& tmp) {
         // The link points to a real directory of the same user, so the link itself is the only
         // ground for refusal.
         fs::create_directory(tmp / "elsewhere");
         fs::create_directory_symlink(tmp / "elsewhere", tmp / "syrun");
         return tmp / "syrun" / "desktop.sock";
       },
       "is a symbolic link"},
      {"a directory of another user",
       [](const fs::path& tmp) {
         fs::create_directory(tmp / "syrun");
         // A group of -1 leaves the group unchanged. Only the owner differs, and giving a
         // directory away takes root, hence needs_root.
         EXPECT_EQ(::chown((tmp / "syrun").c_str(), ::getpwnam("nobody")->pw_uid, static_cast<gid_t>(-1)), 0);
         return tmp / "syrun" / "desktop.sock";
       },
       "is owned by uid", true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      test_support::skip_row(c.name, "needs root to give a directory to another user");
      continue;
    }
    SCOPED_TRACE(c.name);
    test_support::TempDir tmp;
    auto path = c.setup(tmp.path());
    auto acceptor = bind(path);
    ASSERT_FALSE(acceptor);
    // The whole chain is searched, because the cause may sit below a context line; a substring is
    // enough where the text also holds a path or uid that varies.
    EXPECT_THAT(base::error_chain(acceptor.error()), ::testing::HasSubstr(c.error));
  }
}

TEST(BindListener, DirectoryAtThePathStays) {
  test_support::TempDir tmp;
  auto path = tmp / "syrun" / "desktop.sock";
  fs::create_directories(path);
  ASSERT_FALSE(bind(path));
  EXPECT_TRUE(fs::is_directory(path));
  // The parent has its private mode although the bind failed, because the directory is prepared
  // before the path itself is touched.
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
}

TEST(BindListener, PathTooLongForASocketAddress) {
  test_support::TempDir tmp;
  // A name of 120 characters is a valid directory name, with 255 the usual limit, but already
  // exceeds the 108 bytes of a socket address. Preparing the directory therefore succeeds and the
  // length check is what fails.
  auto path = tmp / std::string(120, 'x') / "desktop.sock";
  auto acceptor = bind(path);
  ASSERT_FALSE(acceptor);
  EXPECT_EQ(acceptor.error().message(), "path must be shorter than SUN_LEN");
}

TEST(IsTransientAcceptError, OnlyResourceShortagesAbortsAndSignals) {
  for (int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, EINTR}) {
    EXPECT_TRUE(is_transient_accept_error(boost::system::error_code(e, boost::system::system_category()))) << e;
  }
  for (int e : {EBADF, EINVAL, ENOTSOCK, EPERM}) {
    EXPECT_FALSE(is_transient_accept_error(boost::system::error_code(e, boost::system::system_category()))) << e;
  }
  // operation_aborted is a system error as well, so it gets past the category check and must be
  // turned down by the switch; the accept loop treats it as its end.
  EXPECT_FALSE(is_transient_accept_error(boost::asio::error::operation_aborted));
}

}  // namespace
}  // namespace kiv_ipc::listener
