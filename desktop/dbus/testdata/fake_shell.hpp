#pragma once
// GNOME Shell's extension service for tests: fake_shell_extensions.py on a private session bus,
// driven through its test interface.
//
//   dbus::testing::FakeShell shell;                 // a bus of its own, the service on it
//   ASSERT_TRUE(shell.ready());
//   shell.configure(R"({"shell_version": "44.2"})");
//   EXPECT_EQ(shell.count("GetAll"), 1);

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "dbus/connection.hpp"
#include "test_support/env.hpp"
#include "test_support/session_bus.hpp"

namespace dbus::testing {

class FakeShell {
 public:
  // Starts the service on `bus`, or on a bus of its own.
  FakeShell() : own_bus_(std::in_place), bus_(&*own_bus_), env_("DBUS_SESSION_BUS_ADDRESS", bus_->address()) { start(); }
  ~FakeShell() { stop(); }
  // Not copyable: bus_ points into own_bus_, and a copy would also claim the same child.
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  bool ready() const { return ready_; }
  const std::string& address() const { return bus_->address(); }

  void configure(const std::string& json) { (void)call("Configure", {json}); }
  // Gives -1 when the service could not be asked and 0 for a method missing from its counters, so
  // a test can tell the two apart.
  int count(const std::string& method) {
    auto text = call("Counters", {});
    if (text.empty()) return -1;
    auto counters = nlohmann::json::parse(text);
    return counters.value(method, 0);
  }
  // Ends the service (the bus stays).
  void stop() {
    // Makes a second stop harmless, such as a test's own call followed by the destructor's.
    if (!child_) return;
    (void)child_->kill(SIGTERM);
    (void)child_->wait_blocking();
    child_.reset();
  }

 private:
  void start() {
    // Each early return in here leaves ready_ false, which is how a test learns of a failed start.
    if (!bus_->ready()) return;
    auto c = base::process::Command("/usr/bin/python3")
                 .args({std::string(KIV_TESTDATA_DIR) + "/fake_shell_extensions.py", bus_->address()})
                 .set_stdout(base::process::Stdio::Piped)
                 .spawn();
    if (!c) return;
    child_.emplace(std::move(*c));
    auto out = child_->take_stdout();
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Collects output until a newline, the 30 second deadline or the end of the pipe. The line may
    // arrive in pieces, so reads are appended.
    while (out && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out->fd(), POLLIN, 0};
      // Waits at most 100 ms at a time, so the deadline is checked again even when the child
      // prints nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      auto n = ::read(out->fd(), buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ready_ = line.starts_with("ready");
  }

  std::string call(const std::string& method, std::vector<std::string> args) {
    // The coroutine uses the lambda's captured references after it suspends. That holds because
    // run and the arguments live until block_on returns.
    auto run = [&]() -> base::awaitable<std::string> {
      auto opening = Connection::open(bus_->address());
      auto conn = co_await std::move(opening);
      if (!conn) co_return std::string();
      auto calling = (*conn)->call("org.gnome.Shell.Extensions", "/org/gnome/Shell/Extensions", "org.orvane.Test",
                                   method, args);
      auto reply = co_await std::move(calling);
      if (!reply) co_return std::string();
      auto strings = reply->read_strings();
      // A reply without strings becomes "ok", which keeps an empty result for failures.
      co_return strings && !strings->empty() ? strings->front() : std::string("ok");
    };
    return base::block_on(run());
  }

  // The order of these members matters: bus_ takes the address of own_bus_, and env_ reads the
  // address through bus_.
  std::optional<test_support::SessionBus> own_bus_;
  test_support::SessionBus* bus_;
  test_support::ScopedEnv env_;
  std::optional<base::process::Child> child_;
  bool ready_ = false;
};

}  // namespace dbus::testing
