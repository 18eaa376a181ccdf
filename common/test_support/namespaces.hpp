#pragma once
// New namespaces for what a case runs, and other users for its peers.
//
// unshare_command gives the unshare(1) command line that runs a program in new namespaces. Root
// with CAP_SYS_ADMIN makes them directly. Any other user, and root without that capability (as
// in a container's default set), makes them inside a new user namespace, where the kernel allows
// one; only where none can be made at all is there no command, and the case skips saying why.
//
//   auto unshare = test_support::unshare_command({.pid = true});
//   if (!unshare) GTEST_SKIP() << unshare.error();
//   auto r = test_support::run_current_test_in_namespaces(*unshare, env);
//
// Inside a user namespace the program is either itself (User::Current: its checks of socket
// peers and file owners compare with its own id) or root of the namespace (User::Root: it may
// mount a tmpfs, bind a file over another or set up a network; under User::Current a mount
// fails). Made directly, the program keeps who it is, which is root then.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct Namespaces {
  enum class User { Current, Root };
  // A mount namespace of its own (mounts are private to it).
  bool mount = false;
  // A PID namespace, which the program is forked into as its first process, with a /proc of its
  // own (and so a mount namespace).
  bool pid = false;
  // A network namespace, with only a loopback interface.
  bool net = false;
  // With `pid`: the program is killed when unshare itself is.
  bool kill_child = false;
  User user = User::Current;
};

// The command line that runs what follows it in the namespaces asked for, checked once per
// process by running /bin/true so; otherwise why none can be made here.
std::expected<std::vector<std::string>, std::string> unshare_command(const Namespaces& what);

// The command line that runs what follows it as `user` (runuser, from where it is installed:
// /usr/sbin is not on every user's PATH), for a case run as root; runuser refuses any other
// caller, and then the case skips with the reason given here.
std::expected<std::vector<std::string>, std::string> as_user_command(std::string_view user);

// The parent's half of a case whose other half runs in new namespaces (a child that mounts, say):
// runs the case again in a child there, with this process's environment, and adds a failure when
// the child fails. Returns why the case skips instead: no such namespace can be made here, or
// the child reported "skip" (test_support::child_report) with its reason. RUN_IN_NAMESPACES
// does both and returns.
std::optional<std::string> rerun_in_namespaces(const Namespaces& what);

// For the half of a case that runs in namespaces of its own (a child of RUN_IN_NAMESPACES or of
// run_current_test_in_namespaces): a tmpfs mounted at `at` (with mount(2)'s `options`, if any),
// or `from` bound onto `onto`. A mount that fails ends the child at once, saying why, so that
// nothing the case does next (writing into a file it meant to cover) reaches what lies below:
// the host's own file, when the test runs as root. `refused` says what that end is: a skip (the
// case's first mount, which the machine may not allow) or a failure. Outside such a child it
// ends the process all the same.
enum class MountRefused { Skip, Fail };
void mount_tmpfs_or_end(const std::filesystem::path& at, const std::string& options = {},
                        MountRefused refused = MountRefused::Fail);
void bind_or_end(const std::filesystem::path& from, const std::filesystem::path& onto,
                 MountRefused refused = MountRefused::Fail);

// For a row of a table case that cannot run here: says so on standard output, with the row and
// why, and in the case's XML report, while the table's other rows run on.
void skip_row(std::string_view row, std::string_view why);

}  // namespace test_support

#define RUN_IN_NAMESPACES(...)                                                               \
  do {                                                                                       \
    if (auto skip_reason_ = ::test_support::rerun_in_namespaces(__VA_ARGS__)) {            \
      GTEST_SKIP() << *skip_reason_;                                                         \
    }                                                                                        \
    return;                                                                                  \
  } while (0)
