/*
 * Tests the extension service at four levels: the parsers and conversions, the in-memory fake, the
 * D-Bus client against a service on a private bus, and the unpacking of archives, with the unzip
 * tool as reference. A Machine supplies the home directory and process list that the code sees;
 * make_fake or ShellExtensions::real puts a shell on top of it, and run drives the coroutines from
 * ordinary test bodies. The D-Bus tests share the process's one kept connection, so their fixture
 * drops it around each test. The archive tests share fixtures built on first use, and write only
 * into temporary directories of their own.
 */
#include "dbus/gnome_shell.hpp"

#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "dbus/testdata/fake_shell.hpp"
#include "test_support/env.hpp"
#include "test_support/session_bus.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace dbus::gnome_shell;
using Kind = ExtensionsError::Kind;
using Status = ExtensionInstallationStatus;
using kiv_os_shim::ContextBuilder;
using kiv_os_shim::env::Env;
using kiv_os_shim::fs::Fs;
using kiv_os_shim::sysinfo::SysInfo;
namespace fs = std::filesystem;

// Blocks until the coroutine has finished and returns its result by value, so a test body can stay
// an ordinary function. Work that has to overlap cannot be written as two run calls in a row; it
// goes into one coroutine that spawns both parts.
template <class T>
T run(base::awaitable<T> a) {
  return base::block_on(std::move(a));
}

// A home directory under a chrooted file system, with or without a gnome-shell process.
struct Machine {
  // Declared before ctx because members are initialized in declaration order and the initializer
  // of ctx reads root.path(). In the other order the context would be built from a directory that
  // does not exist yet.
  test_support::TempDir root;
  kiv_os_shim::ContextArc ctx;
  // With shell_running false the process list is empty, which get_extension_status reports as
  // GnomeShellNotRunning. HOME is a path inside the chroot: "/home/u" there is root/home/u on the
  // host.
  explicit Machine(bool shell_running = true)
      : ctx(ContextBuilder()
                .env(Env::fake({{"HOME", "/home/u"}}))
                .fs(Fs::chroot(root.path()))
                .sysinfo(shell_running ? SysInfo::fake({"gnome-shell"}) : SysInfo::fake())
                .build()) {}
  // The host's view of the directory that the code under test reaches through HOME. Tests use it
  // to prepare and inspect files behind the context's back.
  fs::path extension_dir(std::string_view uuid) const { return root / "home/u/.local/share/gnome-shell/extensions" / uuid; }
};

// The version has to be one that GnomeShellVersion::parse accepts, a number followed by a dot,
// because the result is dereferenced unchecked: "45.0" will do, "45" will not. An empty info
// stands for a shell that does not know the extension.
std::shared_ptr<SharedFake> make_fake(const Machine& m, std::string version, dbus::Dict info) {
  auto f = std::make_shared<SharedFake>();
  f->fake.shell_version = *GnomeShellVersion::parse(version);
  f->fake.extension_info = std::move(info);
  // Kept as a weak_ptr, so the Machine must outlive the calls made on the fake. Once it is gone,
  // ctx() and what depends on it answer InvalidContext.
  f->fake.ctx = m.ctx;
  return f;
}

TEST(ExtensionsError, Texts) {
  EXPECT_EQ(ExtensionsError::unknown_state(99).message(), "Unknown state: 99");
  EXPECT_EQ(ExtensionsError::other("missing extension state").message(), "Error: \"missing extension state\"");
  // The text is shown in quoted debug form: the inner quotes and the newline come out as escapes,
  // so the message stays on one line.
  EXPECT_EQ(ExtensionsError::other("a \"b\"\n").message(), "Error: \"a \\\"b\\\"\\n\"");
  EXPECT_EQ(ExtensionsError::invalid_context().message(), "Invalid Context reference");
  EXPECT_EQ(ExtensionsError(dbus::BusError::invalid_version("44")).message(), "Invalid GNOME shell version 44");
  EXPECT_EQ(ExtensionsError(base::IoError::from_errno(ENOENT)).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(ExtensionsError(dbus::zip::ZipError::unsupported_compression(12)).message(), "compression not supported: 12");
  // One parse error gives two texts. The message embeds its debug form, with the kind
  // InvalidDigit, while source() carries the readable sentence. Kinds that wrap no error, such as
  // UnknownState, have no source at all.
  auto major = ExtensionsError(base::parse_u32("x").error());
  EXPECT_EQ(major.message(), "Invalid major version: ParseIntError { kind: InvalidDigit }");
  ASSERT_TRUE(major.source());
  EXPECT_EQ(major.source()->message(), "invalid digit found in string");
  EXPECT_FALSE(ExtensionsError::unknown_state(1).source());
  EXPECT_EQ(base::debug_string(ExtensionsError::unknown_state(3)), "UnknownState(3)");
  EXPECT_EQ(base::debug_string(ExtensionsError::invalid_context()), "InvalidContext");
}

TEST(ShellVersion, Parse) {
  struct Case {
    std::string text;
    std::optional<GnomeShellVersion> version;
    std::optional<Kind> error;
  } cases[] = {
      {"45.1", GnomeShellVersion{45, "1"}, {}},
      {"3.38.4", GnomeShellVersion{3, "38"}, {}},
      {"+45.rc", GnomeShellVersion{45, "rc"}, {}},
      {"46.", GnomeShellVersion{46, ""}, {}},
      {"4294967295.0", GnomeShellVersion{4294967295u, "0"}, {}},
      {"4294967296.0", {}, Kind::InvalidMajorVersion},
      {"x.1", {}, Kind::InvalidMajorVersion},
      {"-1.0", {}, Kind::InvalidMajorVersion},
      {".1", {}, Kind::InvalidMajorVersion},
      {"45", {}, Kind::BusError},
      {"", {}, Kind::BusError},
  };
  // The two error kinds separate two failures. Without any dot ("45" or the empty text) the whole
  // version is invalid, a BusError; with a dot, the part before it must fit 32 bits, so 4294967295
  // passes and 4294967296 is InvalidMajorVersion. An empty minor part, as in "46.", is accepted.
  for (const auto& c : cases) {
    auto got = GnomeShellVersion::parse(c.text);
    if (c.version) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.version) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().kind(), *c.error) << c.text;
    }
  }
  // Both failures have the kind InvalidMajorVersion, so only the message tells a non-number from
  // one that is too large for 32 bits.
  EXPECT_THAT(GnomeShellVersion::parse("x.1").error().message(), ::testing::HasSubstr("InvalidDigit"));
  EXPECT_THAT(GnomeShellVersion::parse("99999999999.1").error().message(), ::testing::HasSubstr("PosOverflow"));
}

TEST(Conversions, SaturatingAndStates) {
  // Converting a double outside the integer's range is undefined in C++, so the range has to be
  // checked before the cast. The pair 4294967295.0 and 4294967296.0 sits on either side of that
  // limit, and both give the maximum.
  const std::pair<double, std::uint32_t> cases[] = {
      {2.7, 2}, {-1.0, 0}, {0.0, 0}, {std::nan(""), 0}, {4294967295.0, 4294967295u}, {4294967296.0, 4294967295u},
      {1e300, 4294967295u}, {-1e300, 0}, {99.0, 99}};
  for (auto [in, out] : cases) EXPECT_EQ(saturating_u32(in), out) << in;
  // NotFound has the value 0 but is never made from a number. It comes from an empty information
  // map, so a 0 sent by the shell is an unknown state.
  EXPECT_FALSE(extension_state_from_u32(0));
  EXPECT_EQ(extension_state_from_u32(6), ExtensionState::Initialized);
  EXPECT_FALSE(extension_state_from_u32(9));
}

TEST(Metadata, Parse) {
  // The version must be written as a plain integer: 12.0 and 1e1 are refused although their values
  // are whole. A repeated "version" is refused rather than the first or last one winning, a nested
  // one does not count as a repeat, and only white space may follow the object.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {R"({"version": 12, "name": "x", "shell-version": ["45"]})", 12},
      {R"({"version": 4294967295})", 4294967295u},
      {" {\"version\":0}\n ", 0},
      {R"({"nested": {"version": 1}, "version": 2})", 2},
      {R"({"version":"12"})", {}},
      {R"({"version":12.0})", {}},
      {R"({"version":1e1})", {}},
      {R"({"version":-1})", {}},
      {R"({"version":4294967296})", {}},
      {R"({"version":true})", {}},
      {R"({"version":null})", {}},
      {R"({"version":1,"version":1})", {}},
      {R"({})", {}},
      {"", {}},
      {"12", {}},
      {R"([{"version":1}])", {}},
      {R"({"version":1} x)", {}},
  };
  for (const auto& [text, version] : cases) {
    auto got = ExtensionMetadata::parse(text);
    if (version) {
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(got->version, *version) << text;
    } else {
      EXPECT_FALSE(got) << text;
    }
  }
}

TEST(FakeShell, UuidStateAndVersion) {
  Machine m;
  // The major number alone decides. 44.9 still gets the legacy UUID, and the plus sign in "+45.0"
  // does not get in the way of the current one.
  auto legacy = ShellExtensions::fake(make_fake(m, "44.9", {}));
  EXPECT_EQ(run(legacy.extension_uuid()).value(), LEGACY_EXTENSION_UUID);
  auto current = ShellExtensions::fake(make_fake(m, "+45.0", {}));
  EXPECT_EQ(run(current.extension_uuid()).value(), EXTENSION_UUID);

  // An empty map is an answer for the state but not for the version: the state is NotFound, the
  // version an error. Callers have to look at the state before they ask for the version.
  EXPECT_EQ(run(current.get_extension_state()).value(), ExtensionState::NotFound);
  auto version = run(current.get_extension_version());
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(), "Error: \"missing extension version\"");

  // The state arrives as a double and passes through saturating_u32 before it is matched. So 2.7
  // becomes 2, Disabled, and -1.0 becomes 0, which is why its message names 0 and not -1.
  struct Case {
    dbus::Value state;
    std::optional<ExtensionState> expected;
    std::string error;
  } cases[] = {
      {2.7, ExtensionState::Disabled, ""},
      {1.0, ExtensionState::Enabled, ""},
      {8.0, ExtensionState::Enabling, ""},
      {-1.0, {}, "Unknown state: 0"},
      {0.0, {}, "Unknown state: 0"},
      {9.0, {}, "Unknown state: 9"},
      {99.0, {}, "Unknown state: 99"},
      {dbus::Value("1"), {}, "expected a value of type d, got s"},
  };
  for (const auto& c : cases) {
    // The version 4294967296.0 is one above the 32-bit range and is read as 4294967295. It is
    // checked in each round to show that a bad state does not spoil the version.
    auto shell = ShellExtensions::fake(make_fake(m, "45.0", {{"state", c.state}, {"version", 4294967296.0}}));
    auto state = run(shell.get_extension_state());
    if (c.expected) {
      EXPECT_EQ(state.value(), *c.expected);
    } else {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().message(), c.error);
    }
    EXPECT_EQ(run(shell.get_extension_version()).value(), 4294967295u);
  }
  // A map that has entries but no "state" is an error, unlike the empty map above, which means
  // NotFound.
  auto no_state = ShellExtensions::fake(make_fake(m, "45.0", {{"version", 1.0}}));
  EXPECT_EQ(run(no_state.get_extension_state()).error().message(), "Error: \"missing extension state\"");
  auto text_version = ShellExtensions::fake(make_fake(m, "45.0", {{"version", "1"}}));
  EXPECT_EQ(run(text_version.get_extension_version()).error().kind(), Kind::Value);
}

TEST(FakeShell, EnableUninstallAndDroppedContext) {
  Machine m;
  auto initialized = make_fake(m, "45.0", {{"state", 6.0}});
  auto shell = ShellExtensions::fake(initialized);
  // The fake only moves Disabled (2) to Enabled (1). From Initialized (6) it answers false and
  // leaves the state alone.
  EXPECT_FALSE(run(shell.enable_extension()).value());
  EXPECT_EQ(run(shell.get_extension_state()).value(), ExtensionState::Initialized);

  auto disabled = ShellExtensions::fake(make_fake(m, "45.0", {{"state", 2.0}}));
  EXPECT_TRUE(run(disabled.enable_extension()).value());
  EXPECT_EQ(run(disabled.get_extension_state()).value(), ExtensionState::Enabled);

  // Uninstall removes the local directory and empties the information.
  const auto dir = m.extension_dir(EXTENSION_UUID);
  fs::create_directories(dir / "schemas");
  EXPECT_TRUE(run(disabled.uninstall_extension()).value());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(run(disabled.get_extension_state()).value(), ExtensionState::NotFound);
  // By now both the directory and the information are gone, so nothing is left that could make the
  // answer true.
  EXPECT_FALSE(run(disabled.uninstall_extension()).value());

  // A link at the directory is removed itself; what it points to stays.
  test_support::TempDir elsewhere;
  elsewhere.write("keep", "x");
  fs::create_directories(dir.parent_path());
  fs::create_directory_symlink(elsewhere.path(), dir);
  // The answer is false although the link goes, so the removal is shown by the check of the path
  // that follows and not by the return value.
  EXPECT_FALSE(run(disabled.uninstall_extension()).value());
  // symlink_status looks at the link itself. A plain exists(dir) would follow it and so judge its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));

  // Without the context.
  auto gone = std::make_shared<SharedFake>();
  gone->fake.shell_version = GnomeShellVersion{45, "0"};
  {
    // The block holds the only strong reference. When it ends the context is destroyed and the
    // weak_ptr in the fake has expired.
    auto ctx = ContextBuilder().build();
    gone->fake.ctx = ctx;
  }
  auto orphan = ShellExtensions::fake(gone);
  EXPECT_EQ(run(orphan.ctx()).error().message(), "Invalid Context reference");
  EXPECT_EQ(run(orphan.is_gnome_shell_running()).error().kind(), Kind::InvalidContext);
  std::weak_ptr<const kiv_os_shim::Context> dropped;
  {
    auto ctx = ContextBuilder().build();
    dropped = ctx;
  }
  auto real = ShellExtensions::real(dropped);
  EXPECT_EQ(run(real.ctx()).error().message(), "Invalid Context reference");
  // The archive does not exist either, yet the error is InvalidContext and not StdIo: the missing
  // context is noticed before the path matters.
  EXPECT_EQ(run(real.install_bundled_extension("/nowhere.zip")).error().kind(), Kind::InvalidContext);
}

TEST(FakeShell, InstallWritesMetadata) {
  Machine m;
  auto shell = ShellExtensions::fake(make_fake(m, "45.0", {}));
  // For the fake the path lies inside the chroot, and the message repeats it as it was given,
  // without the host's root in front.
  auto missing = run(shell.install_bundled_extension("/usr/share/x.version.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Error: \"extension path does not exist: /usr/share/x.version.txt\"");

  // The file must hold the number and nothing else; the trailing newline makes it invalid. The
  // failure comes before anything is written, so no metadata.json appears.
  m.root.write("usr/share/nl.txt", "7\n");
  EXPECT_FALSE(run(shell.install_bundled_extension("/usr/share/nl.txt")));
  EXPECT_FALSE(fs::exists(m.extension_dir(EXTENSION_UUID) / "metadata.json"));

  m.root.write("usr/share/v.txt", "7");
  ASSERT_TRUE(run(shell.install_bundled_extension("/usr/share/v.txt")));
  EXPECT_EQ(test_support::TempDir::read(m.extension_dir(EXTENSION_UUID) / "metadata.json"), "{\"version\":7}");
  // Installing changes only the files. The fake's information is still empty, so the state is
  // NotFound, the local copy has the packaged version 7, and the outcome is RequiresReboot.
  EXPECT_EQ(run(get_extension_status(m.ctx, shell, 7)).value(), Status(Status::Kind::RequiresReboot));
}

TEST(FakeShell, StatusMatrix) {
  // The rows follow the order of the decisions. Without a shell process nothing else counts, even
  // a state of 1. Then the state decides, and for an enabled extension the version must equal the
  // packaged one: both 7 against 8 and 5 against 4 are unexpected. When the shell does not know
  // the extension, the local metadata.json is compared instead, and an unreadable one means
  // NotInstalled. Without a packaged version no comparison is made.
  struct Case {
    std::string name;
    bool shell_running;
    dbus::Dict info;
    std::optional<std::string> metadata;  // the local copy's metadata.json; none: no directory
    std::optional<std::uint32_t> packaged;
    Status expected;
  } cases[] = {
      {"no shell", false, {{"state", 1.0}}, {}, 4, Status::Kind::GnomeShellNotRunning},
      {"enabled", true, {{"state", 1.0}, {"version", 4.0}}, {}, 4, Status::Kind::Enabled},
      {"enabled older", true, {{"state", 1.0}, {"version", 7.0}}, {}, 8, Status::unexpected_version(7)},
      {"enabled newer", true, {{"state", 1.0}, {"version", 5.0}}, {}, 4, Status::unexpected_version(5)},
      {"enabled, no packaged", true, {{"state", 1.0}, {"version", 7.0}}, {}, {}, Status::Kind::Enabled},
      {"disabled", true, {{"state", 2.0}, {"version", 4.0}}, {}, 4, Status::Kind::NotEnabled},
      {"initialized", true, {{"state", 6.0}, {"version", 4.0}}, {}, 4, Status::Kind::NotEnabled},
      {"error", true, {{"state", 3.0}}, {}, 4, Status::Kind::Errored},
      {"out of date", true, {{"state", 4.0}}, {}, 4, Status::Kind::Errored},
      {"disabling", true, {{"state", 7.0}}, {}, 4, Status::Kind::Errored},
      {"not found", true, {}, {}, 4, Status::Kind::NotInstalled},
      {"dir without metadata", true, {}, "", 4, Status::Kind::NotInstalled},
      {"bad metadata", true, {}, R"({"version":"4"})", 4, Status::Kind::NotInstalled},
      {"copy at packaged", true, {}, R"({"version":4})", 4, Status::Kind::RequiresReboot},
      {"copy at other", true, {}, R"({"version":3})", 4, Status::unexpected_version(3)},
      {"copy, no packaged", true, {}, R"({"version":3})", {}, Status::Kind::RequiresReboot},
  };
  for (const auto& c : cases) {
    Machine m(c.shell_running);
    // Three situations share this field: no value leaves the directory out, an empty text makes
    // the directory without a metadata.json, and any other text becomes that file.
    if (c.metadata) {
      fs::create_directories(m.extension_dir(EXTENSION_UUID));
      if (!c.metadata->empty()) m.root.write(fs::relative(m.extension_dir(EXTENSION_UUID) / "metadata.json", m.root.path()).string(), *c.metadata);
    }
    auto shell = ShellExtensions::fake(make_fake(m, "45.0", c.info));
    auto got = run(get_extension_status(m.ctx, shell, c.packaged));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.name << ": " << base::debug_string(*got);
  }
}

// --- the real service on a private bus ----------------------------------------------------

struct RealShell : ::testing::Test {
  // The kept connection belongs to the process, while each test brings up a bus of its own.
  // Without the reset a test could go on talking to the bus of the test before it.
  void SetUp() override { dbus::gnome_shell::testing::reset_session_bus(); }
  void TearDown() override { dbus::gnome_shell::testing::reset_session_bus(); }
};

TEST_F(RealShell, StatusOverDBus) {
  dbus::testing::FakeShell service;
  ASSERT_TRUE(service.ready());
  Machine m;
  auto shell = ShellExtensions::real(m.ctx);
  const std::string uuid(EXTENSION_UUID);

  service.configure(R"({"shell_version": "45.2", "info": {")" + uuid + R"(": {"state": 1.0, "version": 3.0}}})");
  EXPECT_EQ(run(shell.gnome_shell_version()).value(), (GnomeShellVersion{45, "2"}));
  EXPECT_EQ(run(get_extension_status(m.ctx, shell, 3)).value(), Status(Status::Kind::Enabled));
  EXPECT_EQ(run(get_extension_status(m.ctx, shell, 4)).value(), Status::unexpected_version(3));
  // Every operation has its proxy: the cache is filled once per property read.
  EXPECT_EQ(service.count("Get"), 0);
  // The lower bound is one read by gnome_shell_version and at least one by each of the two status
  // calls. It is not an exact number because a status call may read the version more than once.
  const int getall = service.count("GetAll");
  EXPECT_GE(getall, 3);

  // The legacy shell is asked about the legacy UUID.
  service.configure(R"({"shell_version": "44.0"})");
  // The service has been given no information under the legacy UUID, and the shell's empty reply
  // is read as NotFound, not as a failure.
  EXPECT_EQ(run(shell.get_extension_state()).value(), ExtensionState::NotFound);
  service.configure(R"({"shell_version": "44.0", "info": {")" + std::string(LEGACY_EXTENSION_UUID) +
                    R"(": {"state": 2.0, "version": 3.0}}})");
  EXPECT_EQ(run(shell.get_extension_state()).value(), ExtensionState::Disabled);
  EXPECT_TRUE(run(shell.enable_extension()).value());
  EXPECT_EQ(service.count("EnableExtension:" + std::string(LEGACY_EXTENSION_UUID)), 1);

  // A property missing from GetAll is fetched alone; a value of another type is Value.
  service.configure(R"({"shell_version": "46.0", "hide_from_getall": true})");
  EXPECT_EQ(run(shell.extension_uuid()).value(), EXTENSION_UUID);
  EXPECT_EQ(service.count("Get"), 1);
  service.configure(R"({"shell_version": 46, "hide_from_getall": false})");
  // The JSON number 46 reaches the client as something other than a string. The call itself
  // succeeded, so the kind is Value and not Bus.
  EXPECT_EQ(run(shell.gnome_shell_version()).error().kind(), Kind::Value);
  service.configure(R"({"shell_version": "46.0", "info": {")" + uuid + R"(": {"state": "on"}}})");
  EXPECT_EQ(run(shell.get_extension_state()).error().kind(), Kind::Value);

  // A failing call is Bus, never an empty map.
  service.configure(R"({"fail": ["GetExtensionInfo"]})");
  // The distinction matters to callers: an empty map would read as NotFound and so be reported as
  // an extension that is not installed.
  auto failed = run(shell.get_extension_state());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::Bus);
  EXPECT_THAT(failed.error().message(), ::testing::HasSubstr("failing on purpose"));
}

TEST_F(RealShell, NoShellProcessMeansNoBusCall) {
  dbus::testing::FakeShell service;
  ASSERT_TRUE(service.ready());
  // The service is up and would answer, but the process list is empty. The zero counts below show
  // that the process check comes first and ends the work.
  Machine m(false);
  auto shell = ShellExtensions::real(m.ctx);
  EXPECT_EQ(run(get_extension_status(m.ctx, shell, 3)).value(), Status(Status::Kind::GnomeShellNotRunning));
  EXPECT_EQ(service.count("GetAll"), 0);
  EXPECT_EQ(service.count("GetExtensionInfo"), 0);
}

TEST_F(RealShell, ServiceAbsentIsBus) {
  test_support::SessionBus bus;
  ASSERT_TRUE(bus.ready());
  // Has to be set before the first call on the shell, since the connection is made on first use.
  // This bus has no shell service, so connecting works and the method call fails: Bus, where a
  // failed connection would be BusError.
  test_support::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  Machine m;
  auto shell = ShellExtensions::real(m.ctx);
  auto info = run(shell.get_extension_info());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind(), Kind::Bus);
}

TEST_F(RealShell, UninstallReadsTheVersionOnce) {
  dbus::testing::FakeShell service;
  ASSERT_TRUE(service.ready());
  Machine m;
  auto shell = ShellExtensions::real(m.ctx);
  // The shell is set to answer false, so the true expected below can only come from the removed
  // directory.
  service.configure(R"({"shell_version": "45.0", "uninstall": false})");
  fs::create_directories(m.extension_dir(EXTENSION_UUID));
  EXPECT_TRUE(run(shell.uninstall_extension()).value());  // the directory was there
  EXPECT_FALSE(fs::exists(m.extension_dir(EXTENSION_UUID)));
  // One read of the version serves both the directory's name and the call to the shell. The shell
  // is called even when the directory has already been removed.
  EXPECT_EQ(service.count("GetAll"), 1);
  EXPECT_EQ(service.count("UninstallExtension:" + std::string(EXTENSION_UUID)), 1);
  EXPECT_FALSE(run(shell.uninstall_extension()).value());  // no directory: the shell's answer
  service.configure(R"({"uninstall": true})");
  EXPECT_TRUE(run(shell.uninstall_extension()).value());
}

TEST_F(RealShell, OneConnectionForConcurrentFirstUseAndRetryAfterNoBus) {
  {
    // No socket exists at this address, so connecting fails with BusError. The failure must not be
    // kept: the same process has to connect normally once a service is up, which the second half
    // checks.
    test_support::TempDir empty;
    test_support::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", test_support::unix_socket_address(empty / "none"));
    Machine m;
    auto shell = ShellExtensions::real(m.ctx);
    auto version = run(shell.gnome_shell_version());
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().kind(), Kind::BusError);
  }
  dbus::testing::FakeShell service;
  ASSERT_TRUE(service.ready());
  Machine m;
  auto shell = ShellExtensions::real(m.ctx);
  // The counter runs for the whole process, so only its growth from here on means anything.
  const auto before = dbus::gnome_shell::testing::session_bus_connections();
  auto both = [&]() -> base::awaitable<bool> {
    // Both tasks are spawned before either is joined, so the two first uses can overlap. Awaiting
    // them one after the other would let the second find a finished connection and prove nothing.
    auto a = base::spawn_joinable(shell.extension_uuid());
    auto b = base::spawn_joinable(shell.extension_uuid());
    auto ra = co_await a.join();
    auto rb = co_await b.join();
    // Two layers are checked: ra and rb say whether the tasks could be joined, *ra and *rb whether
    // the UUID was obtained.
    co_return ra && rb && *ra && *rb;
  };
  EXPECT_TRUE(run(both()));
  EXPECT_EQ(dbus::gnome_shell::testing::session_bus_connections(), before + 1);
  EXPECT_TRUE(run(shell.extension_uuid()));
  EXPECT_EQ(dbus::gnome_shell::testing::session_bus_connections(), before + 1);
}

TEST_F(RealShell, InstallUnpacksUnderTheShellsUuid) {
  dbus::testing::FakeShell service;
  ASSERT_TRUE(service.ready());
  Machine m;
  test_support::TempDir src;
  src.write("pkg/metadata.json", R"({"version":4})");
  src.write("pkg/schemas/a.xml", "<x/>");
  // Run inside pkg, so entry names start at the extension's own root; the archive goes next to
  // pkg, outside the tree being packed.
  auto zipped = base::process::output_blocking(
      base::process::Command("zip").args({"-q", "-r", (src / "e.zip").string(), "."}).current_dir(src / "pkg"));
  ASSERT_TRUE(zipped && zipped->status.success());
  auto shell = ShellExtensions::real(m.ctx);
  for (auto [version, uuid] : {std::pair{"45.0", EXTENSION_UUID}, std::pair{"44.0", LEGACY_EXTENSION_UUID}}) {
    service.configure(std::string(R"({"shell_version": ")") + version + "\"}");
    // A leftover of an earlier installation. It must be gone afterwards, as installing replaces
    // the directory and does not merge into it.
    m.root.write(fs::relative(m.extension_dir(uuid) / "old.js", m.root.path()).string(), "old");
    ASSERT_TRUE(run(shell.install_bundled_extension(src / "e.zip")));
    EXPECT_EQ(test_support::TempDir::read(m.extension_dir(uuid) / "schemas/a.xml"), "<x/>");
    EXPECT_FALSE(fs::exists(m.extension_dir(uuid) / "old.js"));
  }
  // The shell was last set to 44.0, so this attempt aims at the legacy directory, and that is
  // where the working copy must have survived.
  auto missing = run(shell.install_bundled_extension(src / "none.zip"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::StdIo);
  EXPECT_TRUE(fs::exists(m.extension_dir(LEGACY_EXTENSION_UUID) / "metadata.json"));
}

// --- archive extraction -------------------------------------------------------------------

// The fixture archives: made by the zip tool and by python's zipfile, once per process.
const fs::path& zips() {
  // Made once per process and removed at its exit.
  static test_support::TempDir dir;
  // Initialization of a function-local static runs once, even with concurrent callers, and follows
  // that of dir, which it uses. A failed step is recorded as a test failure, but the fixtures are
  // not built again.
  static const bool ready = [] {
    fs::create_directories(dir.path() / "src/schemas");
    dir.write("src/metadata.json", R"({"version":4})");
    // Long and repetitive, so the deflated copy is much shorter than the 20001 bytes that have to
    // come out of it.
    dir.write("src/extension.js", std::string(20000, 'e') + "\n");
    dir.write("src/schemas/a.xml", "<schema/>");
    fs::create_directories(dir.path() / "src/empty");
    auto zip = [&](std::vector<std::string> args) {
      auto cmd = base::process::Command("zip").args(std::move(args)).current_dir(dir.path() / "src");
      auto done = base::process::output_blocking(std::move(cmd));
      EXPECT_TRUE(done && done->status.success());
    };
    zip({"-q", "-0", (dir.path() / "stored.zip").string(), "metadata.json", "extension.js"});
    // Names schemas/a.xml without an entry for schemas, so unpacking has to make the parent
    // directory itself. Only tree.zip, made with -r, carries entries for directories, the empty
    // one included.
    zip({"-q", (dir.path() / "deflated.zip").string(), "metadata.json", "extension.js", "schemas/a.xml"});
    zip({"-q", "-r", (dir.path() / "tree.zip").string(), "."});
    // The remaining archives, such as descriptors.zip and the damaged ones, come from this script,
    // which takes the output directory as its argument.
    auto made = base::process::output_blocking(base::process::Command("/usr/bin/python3")
                                                   .args({"-W", "ignore", std::string(KIV_TESTDATA_DIR) + "/make_zips.py",
                                                          dir.path().string()}));
    EXPECT_TRUE(made && made->status.success());
    return true;
  }();
  (void)ready;
  return dir.path();
}

// The files below a directory with their contents, for comparisons.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  // A sorted map makes the comparison independent of the order in which the directory is listed. A
  // missing directory gives the same empty map as an empty one, so tests that care check for
  // existence as well.
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    auto rel = fs::relative(e.path(), dir).string();
    out[rel] = e.is_directory() ? "<dir>" : test_support::TempDir::read(e.path());
  }
  return out;
}

TEST(Extract, SameResultAsUnzip) {
  for (std::string name : {"stored.zip", "deflated.zip", "tree.zip", "descriptors.zip"}) {
    test_support::TempDir out;
    ASSERT_TRUE(run(extract_zip(zips() / name, out / "ours"))) << name;
    auto unzipped = base::process::output_blocking(
        base::process::Command("unzip").args({"-q", (zips() / name).string(), "-d", (out / "theirs").string()}));
    ASSERT_TRUE(unzipped && unzipped->status.success()) << name;
    // diff -r exits with 0 only when both trees have the same names and contents; its output goes
    // into the failure message.
    auto diff = base::process::output_blocking(
        base::process::Command("diff").args({"-r", (out / "ours").string(), (out / "theirs").string()}));
    ASSERT_TRUE(diff);
    EXPECT_TRUE(diff->status.success()) << name << ": " << diff->stdout_bytes;
  }
  // unzip drops ".." parts; here "a/../b" is the file b, as its parts walk.
  test_support::TempDir out;
  ASSERT_TRUE(run(extract_zip(zips() / "dot_dot_inside.zip", out / "t")));
  // The map is exact, so it also shows that no directory "a" is left over from resolving "a/../b".
  EXPECT_EQ(tree_of(out / "t"), (std::map<std::string, std::string>{{"b", "b data"}, {"c", "c data"}}));
}

TEST(Extract, BadArchivesLeaveTheTargetAsItWas) {
  // An empty text is part of any message, so those rows check the kind alone. Faults in the
  // archive's structure are of kind Zip, while refused names, bad checksums and clashes between
  // entries are StdIo.
  struct Case {
    std::string archive;
    Kind kind;
    std::string text;  // a part of the message
  } cases[] = {
      {"missing.zip", Kind::StdIo, "No such file or directory"},
      {"not_a_zip.zip", Kind::Zip, "unable to locate the end of central directory record"},
      {"truncated.zip", Kind::Zip, ""},
      {"bzip2.zip", Kind::Zip, "compression not supported: 12"},
      {"non_utf8.zip", Kind::Zip, "attempted to convert non-UTF8 bytes to a string/str"},
      {"traversal.zip", Kind::StdIo, "would leave the target directory"},
      {"absolute.zip", Kind::StdIo, "would leave the target directory"},
      {"deep_traversal.zip", Kind::StdIo, "would leave the target directory"},
      {"nul.zip", Kind::StdIo, "would leave the target directory"},
      {"bad_crc.zip", Kind::StdIo, "Invalid checksum"},
      {"damaged.zip", Kind::StdIo, ""},
      {"duplicate.zip", Kind::StdIo, "File exists"},
      {"file_then_child.zip", Kind::StdIo, ""},
  };
  for (const auto& c : cases) {
    test_support::TempDir home;
    home.write("ext/metadata.json", R"({"version":3})");
    home.write("ext/old.js", "working");
    // Holds two entries, metadata.json and old.js. The whole home must then count three, those and
    // ext itself; a forgotten unpacking directory beside the target would raise the number.
    const auto before = tree_of(home / "ext");
    auto got = run(extract_zip(zips() / c.archive, home / "ext"));
    ASSERT_FALSE(got) << c.archive;
    EXPECT_EQ(got.error().kind(), c.kind) << c.archive << ": " << got.error().message();
    EXPECT_THAT(got.error().message(), ::testing::HasSubstr(c.text)) << c.archive;
    EXPECT_EQ(tree_of(home / "ext"), before) << c.archive;
    // Nothing else is left beside the target, and nothing escaped it.
    EXPECT_EQ(tree_of(home.path()).size(), before.size() + 1) << c.archive;
    EXPECT_FALSE(fs::exists(home / "x")) << c.archive;
  }
  // The path is outside the test's own directories, so a file there may belong to something else.
  // Only one with the content "escape" counts as written by an archive.
  EXPECT_FALSE(fs::is_regular_file("/tmp/x") && test_support::TempDir::read("/tmp/x") == "escape");
}

TEST(Extract, WhatStandsAtTheTarget) {
  // Nothing there: no log line, the parents are made.
  {
    test_support::TempDir home;
    base::log::ScopedCapture logs(base::log::Level::Debug);
    ASSERT_TRUE(run(extract_zip(zips() / "deflated.zip", home / "a/b/ext")));
    EXPECT_EQ(test_support::TempDir::read(home / "a/b/ext/schemas/a.xml"), "<schema/>");
    for (const auto& r : logs.records()) EXPECT_THAT(r.message, ::testing::Not(::testing::HasSubstr("remove")));
  }
  // A file: logged and removed.
  {
    test_support::TempDir home;
    home.write("ext", "a file");
    base::log::ScopedCapture logs(base::log::Level::Debug);
    ASSERT_TRUE(run(extract_zip(zips() / "stored.zip", home / "ext")));
    std::vector<std::string> lines;
    for (const auto& r : logs.records()) {
      // Other parts of the program may log while the capture is active; only this module's lines
      // are compared.
      if (r.target != "dbus::dbus::gnome_shell") continue;
      std::string line = std::string(base::log::level_name(r.level)) + " " + r.message;
      for (const auto& f : r.fields) line += " " + f.name + "=" + f.value;
      lines.push_back(line);
    }
    const auto target = (home / "ext").string();
    // The order shows the steps: removal as a directory is tried first and fails with error 20,
    // then the path is removed as a file. The first line is logged as an error although the
    // unpacking goes on and succeeds.
    EXPECT_THAT(lines, ::testing::ElementsAre("ERROR Failed to remove directory at: " + target +
                                                  " err=Os { code: 20, kind: NotADirectory, message: \"Not a directory\" }",
                                              "DEBUG Removed existing file at " + target));
    EXPECT_EQ(test_support::TempDir::read(home / "ext/metadata.json"), R"({"version":4})");
  }
  // A link to a directory: the link goes, what it pointed to stays.
  {
    test_support::TempDir home, elsewhere;
    elsewhere.write("keep.txt", "kept");
    fs::create_directory_symlink(elsewhere.path(), home / "ext");
    ASSERT_TRUE(run(extract_zip(zips() / "stored.zip", home / "ext")));
    // A real directory must now stand where the link was. Unpacking through the link would have
    // put the files into elsewhere.
    EXPECT_FALSE(fs::is_symlink(home / "ext"));
    EXPECT_TRUE(fs::exists(home / "ext/extension.js"));
    EXPECT_EQ(tree_of(elsewhere.path()), (std::map<std::string, std::string>{{"keep.txt", "kept"}}));
  }
  // An archive without entries leaves nothing.
  {
    test_support::TempDir home;
    home.write("ext/old", "x");
    // Success with nothing to put in place: the old content is still removed, so callers cannot
    // take success to mean that the target exists.
    ASSERT_TRUE(run(extract_zip(zips() / "empty.zip", home / "ext")));
    EXPECT_FALSE(fs::exists(home / "ext"));
  }
}

TEST(Extract, LargeEntryStreams) {
  test_support::TempDir dir;
  // Writes 64 blocks of 1 MiB of zeros, which deflate to a very small archive, so nearly all the
  // data appears only during unpacking. With -c, the first argument after the code is sys.argv[1].
  auto made = base::process::output_blocking(base::process::Command("/usr/bin/python3").args(
      {"-c",
       "import sys, zipfile\n"
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "  with z.open('zeros', 'w', force_zip64=True) as f:\n"
       "    block = bytes(1 << 20)\n"
       "    for _ in range(64): f.write(block)\n",
       (dir / "big.zip").string()}));
  ASSERT_TRUE(made && made->status.success());
  // ru_maxrss is the peak of the process and never falls, so the difference between the two
  // readings is how far unpacking pushed it up. Holding the entry of 64 MiB in memory would show
  // against the limit of 16 MiB.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  ASSERT_TRUE(run(extract_zip(dir / "big.zip", dir / "out")));
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(fs::file_size(dir / "out/zeros"), 64u << 20);
  // The sanitizers' allocators keep freed memory (AddressSanitizer's quarantine, ThreadSanitizer's
  // caches of the thread that allocated): RSS proves nothing there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024);  // KiB: far below the entry's size
#endif
}

}  // namespace
