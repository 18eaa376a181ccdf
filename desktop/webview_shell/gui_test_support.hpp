#pragma once
// Helpers of the shell's GUI tests: GTK on the test's display, a window manager, a private
// session bus, pumping the main context until a condition holds, and running X11 tools.

#include <gtest/gtest.h>
#include <glib.h>
#include <xcb/xcb.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "base/process.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/proc.hpp"
#include "webview_shell/event_loop.hpp"

namespace webview_shell::testing {

// Runs a command through the shell and returns its standard output.
inline std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Iterates the default main context until `pred` holds or `limit` passes. The default limit is
// only there to end a case whose condition never comes: on a machine whose every core is busy, a
// first page load (a new web process) was seen taking more than 20 s.
inline bool pump_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// A child process started with an argv vector and ended (SIGTERM, then SIGKILL) and reaped at the end.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    if (auto child = base::process::Command::from_argv(std::move(argv)).spawn()) child_.emplace(std::move(*child));
  }
  ~Child() {
    if (child_) test_support::end_child(*child_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Whether the child was started and has not ended yet.
  bool running() { return child_ && child_->try_wait().value_or(std::nullopt) == std::nullopt; }
  // Waits for the child to end (up to `limit`); its exit code, or nullopt when it did not exit
  // normally in time.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (child_) {
      auto status = child_->try_wait();
      if (!status) return std::nullopt;
      if (*status) {
        child_.reset();
        return (*status)->code();
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      g_usleep(5000);
    }
    return std::nullopt;
  }

 private:
  std::optional<base::process::Child> child_;
};

// A private Xvfb for tests that need a window manager or the keyboard focus, so that GUI tests
// running side by side on a shared display cannot take each other's focus or window manager.
// Sets DISPLAY while it lives (GTK, once connected to it, cannot move to another display: a
// case that initialises GTK here needs a process of its own, REQUIRE_OWN_PROCESS). The server
// chooses a free display number itself (-displayfd), and does not start over when its last
// client leaves (-noreset): the check that it accepts connections is its first client, and the
// window manager connects right after it has gone.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    // A server that dies as it starts (another one took its number) is given a second try.
    for (int attempt = 0; attempt < 2 && display_.empty(); ++attempt) start();
    if (display_.empty()) return;
    display_env_.emplace("DISPLAY", display_);
    xauthority_env_.emplace("XAUTHORITY", std::nullopt);
  }
  ~PrivateDisplay() {
    display_env_.reset();
    xauthority_env_.reset();
    stop_server();
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  // Whether the server still runs.
  bool alive() { return child_ && child_->try_wait().value_or(std::nullopt) == std::nullopt; }
  // Why there is no display: what the last server did and said.
  const std::string& why() const { return why_; }

 private:
  // Starts Xvfb, reads the display number it chose and waits until it accepts connections.
  void start() {
    auto pipe = base::file::pipe();
    if (!pipe) return;
    errors_.emplace();
    {
      base::process::Command cmd("Xvfb");
      cmd.args({"-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"})
          .set_stdin(base::process::Stdio::Null)
          .set_stderr(errors_->stdio())
          .pass_fd(3, std::move(pipe->second));
      auto child = cmd.spawn();
      if (!child) {
        why_ = "Xvfb could not be started: " + child.error().message();
        return;
      }
      child_.emplace(std::move(*child));
    }  // the write end now lives only in the server: a server that dies gives end of file
    std::string number;
    char c;
    while (base::file::read(pipe->first.get(), std::span<char>(&c, 1)).value_or(0) == 1 && c != '\n') number += c;
    std::string display = ":" + number;
    auto accepts = [&] {
      xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
      bool up = !xcb_connection_has_error(conn);
      xcb_disconnect(conn);
      return up;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool up = false;
    while (!number.empty() && alive() && !(up = accepts()) && std::chrono::steady_clock::now() < deadline) {
      g_usleep(10000);
    }
    if (up && alive()) {
      display_ = display;
      return;
    }
    why_ = number.empty() ? "Xvfb chose no display" : "Xvfb on " + display + " did not accept connections";
    why_ += ": " + errors_->how_it_ended(*child_, std::chrono::seconds(1));
    child_.reset();
  }
  void stop_server() {
    if (!child_) return;
    test_support::end_child(*child_);
    child_.reset();
  }

  std::optional<test_support::HelperErrors> errors_;
  std::optional<base::process::Child> child_;
  std::string display_;
  std::string why_;
  std::optional<test_support::ScopedEnv> display_env_;
  std::optional<test_support::ScopedEnv> xauthority_env_;
};

// openbox on the test's display, up once it has claimed the screen.
class WindowManager {
 public:
  // Not ready when openbox ends before it claims the screen (it could not open the display).
  WindowManager() {
    base::process::Command cmd("openbox");
    cmd.args({"--sm-disable"}).set_stdin(base::process::Stdio::Null).set_stderr(errors_.stdio());
    if (auto child = cmd.spawn()) child_.emplace(std::move(*child));
    pump_until(
        [&] {
          if (!running()) return true;
          ready_ = run_capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
          return ready_;
        },
        std::chrono::seconds(20));
  }
  ~WindowManager() {
    if (child_) test_support::end_child(*child_);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool ready() const { return ready_; }
  // Why it is not ready: how openbox ended and what it said.
  std::string why() {
    if (ready_) return {};
    if (!child_) return "openbox could not be started";
    std::string how = errors_.how_it_ended(*child_, std::chrono::seconds(1));
    child_.reset();
    return "openbox did not claim the screen: " + how;
  }

 private:
  bool running() { return child_ && child_->try_wait().value_or(std::nullopt) == std::nullopt; }

  test_support::HelperErrors errors_;
  std::optional<base::process::Child> child_;
  bool ready_ = false;
};

// Makes WebKit usable as root in CI and GTK use X11, without the accessibility bridge (no test
// needs a screen reader, and the bridge keeps a connection to the accessibility bus, with its
// messages, for the life of the process); false without a display.
inline bool prepare_display() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
  setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  return webview_shell::init().has_value();
}

}  // namespace webview_shell::testing

// Skips the calling test without a display (a macro, so that the skip returns from the test).
#define REQUIRE_DISPLAY()                                                     \
  do {                                                                        \
    if (!::webview_shell::testing::prepare_display()) GTEST_SKIP() << "no display"; \
  } while (0)

namespace webview_shell::testing {

// A private display with a window manager on it. Test processes start theirs one at a time,
// whichever user runs them (a lock file in /tmp, held until openbox has claimed the screen):
// when several servers chose their display numbers at once on a loaded machine, openbox was seen
// failing to open a display that had just accepted a connection. Beside other suites' X servers,
// it was also seen failing so on three fresh servers in a row within half a second, while each
// server accepted connections before and after: openbox is given several tries on a server that
// still runs, further apart each time, before a fresh server is started (three in all). `why`
// says what did not come up.
struct PrivateDesktop {
  std::optional<PrivateDisplay> display;
  std::optional<WindowManager> wm;
  PrivateDesktop() {
    auto lock = open_lock();
    if (lock) (void)base::file::call([&] { return ::flock(lock->get(), LOCK_EX); });
    for (int server = 0; server < 3 && !ready(); ++server) {
      wm.reset();
      display.reset();
      display.emplace();
      if (!display->ok()) {
        why_ = display->why();
        continue;
      }
      for (int attempt = 0; attempt < 4 && !ready() && display->alive(); ++attempt) {
        if (attempt > 0) g_usleep(static_cast<gulong>(250000 * attempt));
        wm.reset();
        wm.emplace();
        if (!wm->ready()) why_ = "on " + display->display() + ", " + wm->why();
      }
      if (!ready() && !display->alive()) why_ += "; then the server on " + display->display() + " ended";
    }
    if (ready()) why_.clear();
  }
  bool ready() const { return wm && wm->ready(); }
  // What did not come up, and how, when it is not ready.
  const std::string& why() const { return why_; }

  static constexpr const char* kLock = "/tmp/kiv-test-private-desktop.lock";
  // The lock, opened for reading, which is enough for flock, so that a file another user made
  // serves as well; none when `path` is anything but a regular file (a link is never followed,
  // and a FIFO is not waited on). Only this user's own file is made readable by all (0644,
  // whatever the umask): the mode of another user's is left alone, root's run included. A file
  // in the sticky /tmp that may be another user's is never opened to be created.
  static std::optional<base::OwnedFd> open_lock(const char* path = kLock) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    auto lock = base::file::open(path, kFlags);
    if (!lock && lock.error().kind() == base::IoErrorKind::NotFound) {
      lock = base::file::open(path, kFlags | O_CREAT | O_EXCL, 0644);
      if (!lock) lock = base::file::open(path, kFlags);  // another process made it meanwhile
    }
    if (!lock) return std::nullopt;
    struct stat st {};
    if (::fstat(lock->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0644) (void)::fchmod(lock->get(), 0644);
    return std::move(*lock);
  }

 private:
  std::string why_;
};

// Sends WM_DELETE_WINDOW the way a window manager does, and returns once the X server has taken
// it: a server that has not yet read a request when its client hangs up drops it with the
// connection (under load most of the deletes sent and disconnected at once were lost), so the
// request is checked, a round trip, before the connection closes.
inline void send_wm_delete(uint64_t xid) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    FAIL() << "no connection to the X server";
  }
  auto atom = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
  };
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = xcb_window_t(xid);
  ev.type = atom("WM_PROTOCOLS");
  ev.data.data32[0] = atom("WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  auto cookie = xcb_send_event_checked(c, 0, xcb_window_t(xid), XCB_EVENT_MASK_NO_EVENT,
                                       reinterpret_cast<const char*>(&ev));
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  int code = error ? error->error_code : 0;
  free(error);
  xcb_disconnect(c);
  EXPECT_EQ(code, 0) << "SendEvent to window " << xid << " failed";
}

// A window target for tests that pump the main context themselves.
inline const EventLoopWindowTarget& window_target() {
  static auto loop = EventLoop<int>::create().value();
  return loop.window_target();
}

}  // namespace webview_shell::testing

// Gives the calling test its own display with a window manager (and, when other cases run in
// this process, a process of its own), then initialises GTK on it.
#define REQUIRE_PRIVATE_DESKTOP(name)                                \
  REQUIRE_OWN_PROCESS();                                             \
  ::webview_shell::testing::PrivateDesktop name;                     \
  ASSERT_TRUE(name.ready()) << "no private desktop: " << name.why(); \
  REQUIRE_DISPLAY()
