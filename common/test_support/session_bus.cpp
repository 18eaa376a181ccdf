/*
 * Starts a private dbus-daemon on a socket in the object's temporary directory and holds the
 * constructor until a connection succeeds or the wait runs out. The socket's path yields the
 * escaped address, which goes both to the daemon's command line and to clients. A failed start is
 * not reported by the constructor; callers ask ready() and then why(), which probe the process and
 * the socket afresh.
 */
#include "test_support/session_bus.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>

#include "base/file.hpp"
#include "base/hex.hpp"
#include "test_support/proc.hpp"
#include "test_support/wait.hpp"

namespace test_support {

namespace {

// Whether something listens on the Unix socket: the socket file appears at bind(), a moment
// before the daemon listens.
bool accepts(const std::filesystem::path& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto& native = socket_path.native();
  // sun_path must also hold the terminating zero, so a path that fills it exactly is already too
  // long, and such a bus never counts as ready.
  if (native.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string unix_socket_address(const std::filesystem::path& socket) {
  std::string address = "unix:path=";
  // Bytes are taken as unsigned and escaped singly, so a two-byte letter such as é becomes %c3%a9.
  for (const unsigned char c : socket.native()) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                       c == '_' || c == '/' || c == '.' || c == '*';
    if (plain) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      base::append_hex_lower(address, std::span<const std::uint8_t>(&c, 1));
    }
  }
  return address;
}

SessionBus::SessionBus(Options options)
    : socket_(dir_ / options.socket_name), address_(unix_socket_address(socket_)) {
  // The session bus's configuration, with the limits asked for appended after it (a later
  // limit wins).
  std::string config = "--session";
  // Tests whether a limit was given, not its value: 0 is a limit too and gets its own
  // configuration file.
  if (options.max_match_rules_per_connection) {
    const auto file = dir_.write("bus.conf",
                                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <include>/usr/share/dbus-1/session.conf</include>\n"
                                 "  <limit name=\"max_match_rules_per_connection\">" +
                                     std::to_string(*options.max_match_rules_per_connection) +
                                     "</limit>\n"
                                     "</busconfig>\n");
    config = "--config-file=" + file.string();
  }
  // With --nofork the daemon stays the very process that child_ holds, so polling and ending it
  // reach the right one. Its standard error goes to a file that why() reads later.
  auto child = base::process::Command("dbus-daemon")
                   .args({config, "--nofork", "--nopidfile", "--address=" + address_})
                   .set_stdin(base::process::Stdio::Null)
                   .set_stdout(base::process::Stdio::Null)
                   .set_stderr(base::process::Stdio::file(dir_ / "daemon.err"))
                   .spawn();
  if (child) child_.emplace(std::move(*child));
  if (child_) wait_until([&] { return accepts(socket_); }, std::chrono::seconds(20));
}

SessionBus::~SessionBus() {
  // Runs before the members are destroyed, so the daemon is ended while its directory is still
  // there.
  if (child_) end_child(*child_);
}

bool SessionBus::ready() const {
  // Only a known exit status counts as ended. A failed query is treated like a running process,
  // and the connection attempt then decides.
  return child_ && child_->try_wait().value_or(std::nullopt) == std::nullopt && accepts(socket_);
}

std::string SessionBus::why() const {
  if (!child_) return "dbus-daemon could not be started";
  if (ready()) return {};
  auto ended = child_->try_wait();
  std::string how = ended && *ended ? (*ended)->to_string() : "it runs but does not accept connections";
  return "dbus-daemon on " + address_ + ": " + how + "; its standard error: " +
         base::file::read_file(dir_ / "daemon.err").value_or("(nothing)");
}

}  // namespace test_support
