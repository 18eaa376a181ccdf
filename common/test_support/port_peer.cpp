#include "test_support/port_peer.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/file.hpp"

namespace test_support {

int free_port() {
  base::OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("no loopback port could be bound");
  }
  return ntohs(a.sin_port);
}

namespace {

// The inodes of the sockets listening on TCP port `port`, from /proc/net/tcp and tcp6, whose
// lines read "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...",
// the local address as "<hex address>:<hex port>" and LISTEN as state 0A.
std::set<std::string> listening_inodes(int port) {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) out.insert(inode);
    }
  }
  return out;
}

// What the peer wrote to its standard error (the memory file given to it), its last 2000 bytes.
std::string error_output(int fd) {
  std::string text;
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<std::size_t>(n));
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "(nothing)" : text;
}

std::string command_line(const base::process::Command& cmd) {
  std::string out = cmd.program();
  for (const auto& a : cmd.arguments()) out += " " + a;
  return out;
}

}  // namespace

bool listens_on(pid_t pid, int port) {
  const auto inodes = listening_inodes(port);
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
    // "socket:[<inode>]"
    if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
    if (inodes.contains(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

PortPeer::PortPeer(const std::function<base::process::Command(int port)>& command, Options options) {
  std::string program, last;  // how the last start failed
  for (int start = 1; start <= options.starts; ++start) {
    const int port = free_port();
    base::process::Command cmd = command(port);
    program = cmd.program();
    base::OwnedFd errors(::memfd_create("peer-stderr", MFD_CLOEXEC));
    if (!errors) throw std::runtime_error("memfd_create failed for the error output of " + cmd.program());
    cmd.set_stderr(base::process::Stdio::from_fd(base::OwnedFd(::dup(errors.get()))));
    auto child = cmd.spawn();
    if (!child) {
      // A machine short of processes (a loaded host) can refuse a fork now and then.
      last = fmt::format("{} could not be started: {}", command_line(cmd), child.error().to_string());
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * start));
      continue;
    }
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    for (;;) {
      if (listens_on(child->pid(), port)) {
        child_.emplace(std::move(*child));
        port_ = port;
        return;
      }
      auto status = child->try_wait();
      if (status && *status) {
        // Most often another process took the port before the peer bound it: a new port.
        last = fmt::format("{} ended ({}) before it listened on 127.0.0.1:{}; its error output: {}", command_line(cmd),
                           (*status)->to_string(), port, error_output(errors.get()));
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        (void)child->kill();
        (void)child->wait_blocking();
        throw std::runtime_error(fmt::format("{} did not listen on 127.0.0.1:{} within {} ms; its error output: {}",
                                             command_line(cmd), port, options.limit.count(),
                                             error_output(errors.get())));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  throw std::runtime_error(
      fmt::format("{} did not start: {} starts, each on a new port, failed; the last: {}", program, options.starts, last));
}

PortPeer::~PortPeer() {
  if (!child_) return;
  (void)child_->kill();
  (void)child_->wait_blocking();
}

}  // namespace test_support
