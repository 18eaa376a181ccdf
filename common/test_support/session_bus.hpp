#pragma once
// A session bus of its own: dbus-daemon on a socket in a temporary directory, stopped when the
// object goes away.
//
//   test_support::SessionBus bus;
//   ASSERT_TRUE(bus.ready());
//   test_support::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());

#include <optional>
#include <string>

#include "base/process.hpp"
#include "test_support/tempdir.hpp"

namespace test_support {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Whether the daemon runs and its socket exists.
  bool ready() const;
  // "unix:path=<dir>/bus".
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  std::optional<base::process::Child> child_;
};

}  // namespace test_support
