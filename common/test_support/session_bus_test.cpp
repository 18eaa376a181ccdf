#include "test_support/session_bus.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/run.hpp"

namespace {

TEST(UnixSocketAddress, EscapesEveryByteButThePlainOnes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/run/user/1000/bus", "unix:path=/run/user/1000/bus"},
      {"/tmp/a-b_c.d*/Z9", "unix:path=/tmp/a-b_c.d*/Z9"},
      {"/tmp/tmp dir's-x/bus", "unix:path=/tmp/tmp%20dir%27s-x/bus"},
      {"/a,b;c=d%e\"f\\g:h", "unix:path=/a%2cb%3bc%3dd%25e%22f%5cg%3ah"},
      {"/\xc3\xa9\x01\xff", "unix:path=/%c3%a9%01%ff"},
  };
  for (const auto& [path, address] : cases) EXPECT_EQ(test_support::unix_socket_address(path), address) << path;
}

// The daemon (libdbus) listens on the socket the address names, and a GDBus client reaches it
// through the same address, whatever the socket's name holds.
TEST(SessionBus, ASocketNameWithTheAddressSyntaxInIt) {
  test_support::SessionBus bus({.socket_name = "a b'c\"d,e;f=g%h\\i:j"});
  ASSERT_TRUE(bus.ready()) << bus.why();
  const std::string id = test_support::output_of({"gdbus", "call", "--address", bus.address(), "--dest",
                                                  "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                                  "--method", "org.freedesktop.DBus.GetId"});
  EXPECT_TRUE(id.starts_with("('")) << id;
}

}  // namespace
