#pragma once
// A private X server for tests and benchmarks: Xvfb on a display of its own with openbox, windows
// of a chosen WM class made by testdata/x11_window.py (python3-xlib), and X tools run on it.
//
//   XServer x;                                           // x.ready(), x.display() == ":3"
//   auto w = make_window(x.display(), {"Alacritty"});    // w->id, its X window id
//   run(x.display(), {"xdotool", "windowactivate", "--sync", std::to_string(w->id)});

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop::testing::x11 {

using base::process::Command;
using base::process::Stdio;

inline const std::string HELPER = std::string(KIV_TESTDATA_DIR) + "/x11_window.py";

// The first line a child writes on its standard output.
// The next line a child writes (without its line feed); empty at its end or after 20 s.
inline std::string read_line(base::process::PipeReader& out) {
  std::string line;
  char c;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto n = ::read(out.fd(), &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      line += c;
    } else if (n == 0 || errno != EAGAIN) {
      break;
    } else {
      pollfd p{out.fd(), POLLIN, 0};
      ::poll(&p, 1, 100);
    }
  }
  return line;
}

// The first line a child writes on its standard output.
inline std::string first_line(base::process::Child& child) {
  auto out = child.take_stdout();
  return out ? read_line(*out) : std::string();
}

// Runs a tool on the display; its standard output.
// Bounded: `xdotool ... --sync` waits for ever when the window manager does not do what it asks,
// and the caller's own check then tells what went wrong.
inline std::string run(const std::string& display, std::vector<std::string> argv) {
  Command cmd("timeout");
  argv.insert(argv.begin(), {"--kill-after=5", "30"});
  cmd.args(argv).env("DISPLAY", display);
  auto out = base::process::output_blocking(std::move(cmd));
  return out ? out->stdout_bytes : std::string();
}

// A private X server with a window manager.
class XServer {
 public:
  XServer() {
    auto xvfb = Command("Xvfb")
                    .args({"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"})
                    .set_stdout(Stdio::Piped)
                    .set_stderr(Stdio::Null)
                    .spawn();
    if (!xvfb) return;
    xvfb_.emplace(std::move(*xvfb));
    display_ = ":" + first_line(*xvfb_);
    // On a busy machine the window manager now and then ends while it starts (it never takes
    // the screen): start it again, and report the server not ready if it never does.
    for (int attempt = 0; attempt < 3 && !managed_; ++attempt) {
      if (openbox_) {
        (void)openbox_->kill(SIGTERM);
        (void)openbox_->wait_blocking();
        openbox_.reset();
      }
      auto wm = Command("openbox").args({"--sm-disable"}).env("DISPLAY", display_).set_stderr(Stdio::Null).spawn();
      if (!wm) break;
      openbox_.emplace(std::move(*wm));
      bool ended = false;
      managed_ = test_support::wait_until([&] {
                   auto status = openbox_->try_wait();
                   ended = !status || status->has_value();
                   return ended || run(display_, {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                                       std::string::npos;
                 }) &&
                 !ended;
    }
  }
  ~XServer() {
    for (auto* c : {&openbox_, &xvfb_}) {
      if (*c) {
        (void)(*c)->kill(SIGTERM);
        (void)(*c)->wait_blocking();
      }
    }
  }
  bool ready() const {
    return xvfb_ && openbox_ && managed_ && display_.size() > 1;
  }
  const std::string& display() const { return display_; }
  // Ends the server at once, as a crash would. The socket it leaves in /tmp/.X11-unix, which
  // only a server that ends in order removes, is removed here once nothing listens on it.
  void kill() {
    (void)xvfb_->kill(SIGKILL);
    (void)xvfb_->wait_blocking();
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    const bool stale = fd >= 0 && display_.size() > 1 &&
                       ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && errno == ECONNREFUSED;
    if (fd >= 0) ::close(fd);
    if (stale) ::unlink(socket.c_str());
  }

 private:
  std::optional<base::process::Child> xvfb_, openbox_;
  std::string display_;
  bool managed_ = false;
};

struct TestWindow {
  base::process::Child child;
  std::uint32_t id = 0;
  std::uint32_t proxy = 0;
  ~TestWindow() {
    (void)child.kill(SIGTERM);
    (void)child.wait_blocking();
  }
};

inline std::unique_ptr<TestWindow> make_window(const std::string& display, std::vector<std::string> args) {
  std::vector<std::string> argv{HELPER, "window"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = Command("/usr/bin/python3").args(argv).env("DISPLAY", display).set_stdout(Stdio::Piped).spawn();
  if (!child) return nullptr;
  auto w = std::unique_ptr<TestWindow>(new TestWindow{std::move(*child)});
  std::istringstream line(first_line(w->child));
  line >> w->id >> w->proxy;
  return w;
}

class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& display) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    ::setenv("DISPLAY", display.c_str(), 1);
  }
  ~ScopedDisplay() {
    if (old_) {
      ::setenv("DISPLAY", old_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace kiv_desktop::testing::x11
