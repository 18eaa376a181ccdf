#include "test_support/session_bus.hpp"

#include <csignal>
#include <filesystem>

#include "test_support/wait.hpp"

namespace test_support {

SessionBus::SessionBus() : address_("unix:path=" + (dir_ / "bus").string()) {
  auto child = base::process::Command("dbus-daemon")
                   .args({"--session", "--nofork", "--nopidfile", "--address=" + address_})
                   .set_stdin(base::process::Stdio::Null)
                   .set_stdout(base::process::Stdio::Null)
                   .set_stderr(base::process::Stdio::Null)
                   .spawn();
  if (child) child_.emplace(std::move(*child));
  wait_until([&] { return std::filesystem::exists(dir_ / "bus"); }, std::chrono::seconds(20));
}

SessionBus::~SessionBus() {
  if (child_) {
    (void)child_->kill(SIGTERM);
    (void)child_->wait_blocking();
  }
}

bool SessionBus::ready() const { return child_.has_value() && std::filesystem::exists(dir_ / "bus"); }

}  // namespace test_support
