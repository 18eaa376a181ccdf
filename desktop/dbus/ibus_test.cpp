/*
 * Checks the address search at three levels: the line parser on literal strings, the search on
 * temporary home directories, and a live connection on a session bus started for the test.
 * Coroutines are run to completion with block_on, so each test reads as straight-line code. The
 * search tests use fake environments, so the variables and home directory of the user running them
 * play no part. The last test also needs the dbus-send program.
 */
#include "dbus/ibus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "dbus/mod.hpp"
#include "test_support/session_bus.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace dbus::ibus;
using kiv_os_shim::ContextBuilder;
using kiv_os_shim::env::Env;

// Covers where the search starts, where a line is split and which match wins.
// "IBUS_ADDRESS=unix:path=/a=b=c" keeps its later equals signs because only the first one splits.
// An indented key is found only after an earlier line that starts with an upper-case letter, and
// "É" counts as one.
TEST(AddressFile, Lines) {
  struct Case {
    std::string text;
    std::optional<std::string> address;
  } cases[] = {
      {"# comment\n# another\nIBUS_ADDRESS=unix:path=/tmp/a\nIBUS_DAEMON_PID=7\n", "unix:path=/tmp/a"},
      {"IBUS_ADDRESS = unix:abstract=/tmp/x,guid=ab   \n", "unix:abstract=/tmp/x,guid=ab"},
      {"IBUS_ADDRESS=unix:path=/a=b=c\n", "unix:path=/a=b=c"},
      {"IBUS_ADDRESS=first\nIBUS_ADDRESS=second\n", "first"},
      {"IBUS_ADDRESS=crlf\r\n", "crlf"},
      {"\n\nibus_address=lower\n", std::nullopt},
      {"  IBUS_ADDRESS=indented\n", std::nullopt},
      {"X=1\n  IBUS_ADDRESS=indented\n", "indented"},
      {"Élan\n IBUS_ADDRESS=after an upper-case É\n", "after an upper-case É"},
      {"#IBUS_ADDRESS=commented\n", std::nullopt},
      {"IBUS_ADDRESS\n", std::nullopt},
      {"", std::nullopt},
      {"IBUS_ADDRESS=last line", "last line"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_from_text(c.text), c.address) << c.text;
}

// Wrapped errors must show the inner text unchanged, with no prefix, also when an AddressError is
// itself wrapped in a BusError.
TEST(Errors, Texts) {
  EXPECT_EQ(AddressError::no_home_directory().message(), "No home directory found");
  EXPECT_EQ(AddressError::no_address_found().message(), "No address found");
  EXPECT_EQ(AddressError::io(base::IoError::from_errno(ENOENT)).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(dbus::BusError::address(AddressError::no_address_found()).message(), "No address found");
  EXPECT_EQ(dbus::BusError::invalid_version("44").message(), "Invalid GNOME shell version 44");
}

TEST(Addresses, OnlyUnixAddressesAreAccepted) {
  // The last entry is a list whose first address would be acceptable alone; one unsupported member
  // is enough to reject the whole list.
  for (std::string bad : {"", "garbage", "autolaunch:", "tcp:host=127.0.0.1,port=1", "unix:path=/x;autolaunch:"}) {
    auto r = base::block_on(connect_to_bus_address(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), AddressError::Kind::Bus) << bad;
  }
  EXPECT_TRUE(dbus::Connection::check_address("unix:path=/tmp/x"));
}

// A temporary directory that serves as the home directory of a fake environment.
struct Home {
  test_support::TempDir dir;
  kiv_os_shim::ContextArc ctx(std::map<std::string, std::string> vars = {}) const {
    // emplace leaves an existing key alone, so a test that passes its own HOME keeps it.
    vars.emplace("HOME", dir.path().string());
    return ContextBuilder().env(Env::fake(vars)).build();
  }
  std::filesystem::path bus_dir() const { return dir / ".config/ibus/bus"; }
};

TEST(Discovery, EnvironmentAndFiles) {
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  Home home;
  // The variable wins, and a bad one is not followed by the files.
  home.dir.write(".config/ibus/bus/a", "IBUS_ADDRESS=" + bus.address() + "\n");
  // The temporary context lives until the end of the full expression, so the reference held by the
  // coroutine stays valid while block_on runs it.
  auto from_env = base::block_on(connect_to_ibus_daemon(*home.ctx({{"IBUS_ADDRESS", bus.address()}})));
  EXPECT_TRUE(from_env);
  // File "a" holds a working address at this point, so a Bus error shows that the directory was
  // not tried.
  auto bad_env = base::block_on(connect_to_ibus_daemon(*home.ctx({{"IBUS_ADDRESS", "garbage"}})));
  ASSERT_FALSE(bad_env);
  EXPECT_EQ(bad_env.error().kind(), AddressError::Kind::Bus);

  // A variable that is not UTF-8 counts as unset.
  auto not_utf8 = base::block_on(connect_to_ibus_daemon(*home.ctx({{"IBUS_ADDRESS", "\xff"}})));
  EXPECT_TRUE(not_utf8);
  // With no variable at all, the connection can only come from file "a".
  EXPECT_TRUE(base::block_on(connect_to_ibus_daemon(*home.ctx())));
}

TEST(Discovery, DirectoryEntries) {
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  {
    Home home;
    // Nothing has created .config/ibus/bus yet, so listing it fails; the same call on the empty
    // directory below gives a different kind.
    auto missing = base::block_on(connect_to_ibus_daemon(*home.ctx()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AddressError::Kind::Io);
    std::filesystem::create_directories(home.bus_dir());
    auto empty = base::block_on(connect_to_ibus_daemon(*home.ctx()));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), AddressError::Kind::NoAddressFound);
  }
  {
    // Unusable entries of every kind, then a link to a good file.
    Home home;
    // The entries cover the separate ways to be passed over: not a regular file, no usable
    // address, and an address nobody listens on. Directory order is up to the file system, so the
    // result must not depend on which entry comes first.
    std::filesystem::create_directories(home.bus_dir() / "subdir");
    home.dir.write("elsewhere/dir/x", "");
    std::filesystem::create_directory_symlink(home.dir / "elsewhere/dir", home.bus_dir() / "linkdir");
    home.dir.write(".config/ibus/bus/bad-utf8", "IBUS_ADDRESS=\xff\n");
    home.dir.write(".config/ibus/bus/no-address", "# nothing\n");
    home.dir.write(".config/ibus/bus/dead", "IBUS_ADDRESS=unix:path=/nonexistent/socket\n");
    home.dir.write("elsewhere/good", "IBUS_ADDRESS=" + bus.address() + "\n");
    // The target lies outside the bus directory, so success needs the link to be followed both by
    // the file type check and by the read.
    std::filesystem::create_symlink(home.dir / "elsewhere/good", home.bus_dir() / "link-to-good");
    std::filesystem::create_symlink(home.dir / "nowhere", home.bus_dir() / "dangling");
    auto r = base::block_on(connect_to_ibus_daemon(*home.ctx()));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
  }
  {
    Home home;
    home.dir.write(".config/ibus/bus/dead", "IBUS_ADDRESS=unix:path=/nonexistent/socket\n");
    auto r = base::block_on(connect_to_ibus_daemon(*home.ctx()));
    ASSERT_FALSE(r);
    // The failed connection is not reported as Bus: in the directory search it only rules out that
    // one file.
    EXPECT_EQ(r.error().kind(), AddressError::Kind::NoAddressFound);
  }
  {
    Home home;
    // This fake environment has no HOME, so the search stops before any directory is listed.
    auto no_home = base::block_on(connect_to_ibus_daemon(*ContextBuilder().env(Env::fake()).build()));
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error().kind(), AddressError::Kind::NoHomeDirectory);
  }
}

// Messages sent on the bus reach the stream of a connection whose match rule names their
// interface; the stream ends when the bus goes away.
TEST(Connection, MatchRuleAndStream) {
  // Held by pointer so that the test can shut the bus down partway through.
  auto bus = std::make_unique<test_support::SessionBus>();
  ASSERT_TRUE(bus->ready());
  auto conn = base::block_on(dbus::Connection::open(bus->address()));
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_THAT((*conn)->unique_name(), ::testing::StartsWith(":"));
  // The rule must be in place before the signals are sent, since the bus does not keep them for
  // later subscribers.
  ASSERT_TRUE(base::block_on((*conn)->add_match("interface='org.freedesktop.IBus.InputContext'")));
  auto stream = (*conn)->into_message_stream();
  // Drops the test's own reference, so the stream has to work without it.
  conn->reset();
  // Runs dbus-send and waits for it to exit, so the two signals are sent in call order.
  // ASSERT_TRUE returns from the lambda only, not from the test.
  auto send = [&](const std::string& member, std::vector<std::string> args) {
    std::vector<std::string> argv{"--bus=" + bus->address(), "--type=signal", "/org/freedesktop/IBus/InputContext_7",
                                  "org.freedesktop.IBus.InputContext." + member};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = base::process::output_blocking(base::process::Command("dbus-send").args(argv));
    ASSERT_TRUE(out && out->status.success());
  };
  send("SetCursorLocation", {"int32:1", "int32:-2", "int32:3", "int32:4"});
  send("FocusIn", {});
  auto next = [&] {
    // An item has two layers: an empty one means the stream has ended, and a filled one may still
    // hold an error. The loop checks both before reading the interface, and hands either case back
    // to the caller.
    auto item = base::block_on(stream.next());
    // Our own bus traffic (the name acquisition) comes through too: skip to the input context.
    while (item && *item && (*item)->interface() != "org.freedesktop.IBus.InputContext") {
      item = base::block_on(stream.next());
    }
    return item;
  };
  auto first = next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->member(), "SetCursorLocation");
  EXPECT_EQ((*first)->path(), "/org/freedesktop/IBus/InputContext_7");
  // The four int32 arguments come back in order with the sign kept.
  EXPECT_EQ((*first)->read_iiii(), (std::array<std::int32_t, 4>{1, -2, 3, 4}));
  auto second = next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->member(), "FocusIn");
  // FocusIn was sent without arguments, so reading four integers from it must fail.
  EXPECT_FALSE((*second)->read_iiii());

  bus.reset();
  // Goes through next() so that messages still queued from the bus itself are skipped before the
  // end is checked.
  auto end = next();
  EXPECT_FALSE(end.has_value());
}

}  // namespace
