#pragma once
// A session bus of its own: dbus-daemon on a socket in a temporary directory, stopped when the
// object goes away.
//
//   test_support::SessionBus bus;
//   ASSERT_TRUE(bus.ready());
//   test_support::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
//
//   test_support::SessionBus strict({.max_match_rules_per_connection = 0});   // AddMatch refused

#include <filesystem>
#include <optional>
#include <string>

#include "base/process.hpp"
#include "test_support/tempdir.hpp"

namespace test_support {

// The D-Bus address of the Unix socket `socket`: "unix:path=" and the path escaped by the address
// rules (every byte but [-0-9A-Za-z_/.*] as "%xx"), so that a space, a comma, a semicolon or a
// quote in the path is part of it and not the address's syntax.
std::string unix_socket_address(const std::filesystem::path& socket);

class SessionBus {
 public:
  struct Options {
    // A limit of the daemon's configuration; unset keeps the session bus's own.
    std::optional<int> max_match_rules_per_connection = std::nullopt;
    // The socket's name in the bus's directory.
    std::string socket_name = "bus";
  };

  SessionBus() : SessionBus(Options{}) {}
  explicit SessionBus(Options options);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Whether the daemon runs and accepts connections on its socket.
  bool ready() const;
  // Why it is not ready: how the daemon ended and what it said.
  std::string why() const;
  // unix_socket_address("<dir>/<socket_name>").
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::filesystem::path socket_;
  std::string address_;
  mutable std::optional<base::process::Child> child_;
};

}  // namespace test_support
