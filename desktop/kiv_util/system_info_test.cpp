/*
 * Covers session detection, os-release parsing, the executable's bundle, error texts and the
 * once-per-process facts. The detection and parsing tests hand fake variables or literal text to
 * the code. Cached facts stay for the life of a process, so the last two tests run themselves
 * again in a child with its own mount namespace, lay fixtures over the real paths, and only then
 * ask for a fact. In the child the order matters: mounts first, first use of a getter next, later
 * file changes last. The parent skips when such a namespace cannot be had.
 */
#include "kiv_util/system_info.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <barrier>
#include <cstdio>
#include <thread>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_util/sha256.hpp"
#include "test_support/child.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/tempdir.hpp"

namespace {

namespace si = kiv_util::system_info;
namespace lx = kiv_util::system_info::linux;
using kiv_os_shim::ContextBuilder;
using kiv_os_shim::env::Env;
using kiv_util::Error;

// A context whose environment is exactly vars, so the desktop running the tests has no influence.
auto ctx_with(std::map<std::string, std::string> vars) { return ContextBuilder().env(Env::fake(std::move(vars))).build(); }

// Only an absent or non-UTF-8 variable falls back to X11; set but empty is an error, as are a
// capital letter and a leading space.
TEST(DisplayServer, FromSessionType) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {std::nullopt, "X11"},
      {"x11", "X11"},
      {"wayland", "Wayland"},
      {"Wayland", "ERR unknown display server `Wayland`"},
      {"", "ERR unknown display server ``"},
      {"tty", "ERR unknown display server `tty`"},
      {" wayland", "ERR unknown display server ` wayland`"},
      {"\xff", "X11"},  // not UTF-8 counts as not set
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    if (c.value) vars["XDG_SESSION_TYPE"] = *c.value;
    auto r = lx::get_display_server(ctx_with(vars));
    EXPECT_EQ(r ? std::string(lx::name(*r)) : "ERR " + r.error().message(), c.expected) << c.value.value_or("<unset>");
  }
  // The table compares texts only, so the error's kind is checked here.
  EXPECT_EQ(lx::get_display_server(ctx_with({{"XDG_SESSION_TYPE", "tty"}})).error().kind(),
            Error::Kind::UnknownDisplayServer);
}

// The three variables are tried in a fixed order, and an unrecognised value moves on to the next:
// "xfce" as the session still gives Gnome through GDMSESSION, while "sway" in the list beats a
// session of "kde". A name need not count everywhere: "plasma" is known in the list but not as the
// session, and "gnome" is not known as GDMSESSION.
TEST(DesktopEnvironment, FirstRecognisedVariableWins) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string expected;
  } cases[] = {
      {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, "Gnome"},
      {{{"XDG_CURRENT_DESKTOP", "GNOME-Classic:GNOME"}}, "Gnome"},
      {{{"XDG_CURRENT_DESKTOP", "GNOME-xorg"}}, "Gnome"},
      {{{"XDG_CURRENT_DESKTOP", "pop"}}, "Gnome"},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}}, "Plasma"},
      {{{"XDG_CURRENT_DESKTOP", "plasma"}}, "Plasma"},
      {{{"XDG_CURRENT_DESKTOP", "\xE2\x84\xAA" "DE"}}, "Plasma"},  // Kelvin sign lower-cases to k
      {{{"XDG_CURRENT_DESKTOP", "i3"}}, "I3"},
      {{{"XDG_CURRENT_DESKTOP", "sway"}}, "Sway"},
      {{{"XDG_CURRENT_DESKTOP", "a:b:sway"}}, "Sway"},
      {{{"XDG_CURRENT_DESKTOP", "sway:KDE"}}, "Sway"},  // the first recognised entry
      {{{"XDG_CURRENT_DESKTOP", "X-Cinnamon:"}}, "ERR"},
      {{{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}, {"XDG_SESSION_DESKTOP", "ubuntu"}}, "Gnome"},
      {{{"XDG_CURRENT_DESKTOP", "sway"}, {"XDG_SESSION_DESKTOP", "kde"}}, "Sway"},
      {{{"XDG_SESSION_DESKTOP", "KDE"}}, "Plasma"},
      {{{"XDG_SESSION_DESKTOP", "plasma"}}, "ERR"},
      {{{"XDG_SESSION_DESKTOP", "gnome"}}, "Gnome"},
      {{{"GDMSESSION", "Ubuntu-Wayland"}}, "Gnome"},
      {{{"XDG_SESSION_DESKTOP", "xfce"}, {"GDMSESSION", "ubuntu"}}, "Gnome"},
      {{{"GDMSESSION", "gnome"}}, "ERR"},
      {{}, "ERR"},
  };
  for (const auto& c : cases) {
    auto r = lx::get_desktop_environment(ctx_with(c.vars));
    EXPECT_EQ(r ? std::string(lx::name(*r)) : "ERR", c.expected) << base::debug_string(c.vars);
  }
  auto e = lx::get_desktop_environment(ctx_with({{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}})).error();
  EXPECT_EQ(e.kind(), Error::Kind::UnknownDesktop);
  EXPECT_EQ(*e.desktop_context(), (kiv_util::UnknownDesktopErrContext{"X-Cinnamon", "", ""}));
  EXPECT_EQ(e.message(),
            "unknown desktop, checked environment variables: XDG_CURRENT_DESKTOP: `X-Cinnamon`, "
            "XDG_SESSION_DESKTOP: ``, GDMSESSION: ``");
  // The values come back in the letter case they were given, though matching lower-cases them.
  auto all = lx::get_desktop_environment(
                 ctx_with({{"XDG_CURRENT_DESKTOP", "LXDE"}, {"XDG_SESSION_DESKTOP", "Lxde"}, {"GDMSESSION", "LXDE-pi"}}))
                 .error();
  EXPECT_EQ(all.desktop_context()->to_string(),
            "XDG_CURRENT_DESKTOP: `LXDE`, XDG_SESSION_DESKTOP: `Lxde`, GDMSESSION: `LXDE-pi`");
}

// A Gnome result can only come from the list, whatever the entry's position; "foo::bar:" splits
// into foo, an empty entry, bar and another empty one, none of them known.
TEST(DesktopEnvironment, EveryEntryOfTheCurrentDesktopListCounts) {
  // An unrecognised list falls through to XDG_SESSION_DESKTOP (set to kde here).
  struct Case {
    const char* current;
    const char* expected;
  } cases[] = {
      {"GNOME", "Gnome"},         {"ubuntu:GNOME", "Gnome"}, {"GNOME:foo", "Gnome"}, {"foo:GNOME:bar", "Gnome"},
      {"KDE", "Plasma"},          {"", "Plasma"},            {"::", "Plasma"},       {"foo::bar:", "Plasma"},
  };
  for (const auto& c : cases) {
    auto r = lx::get_desktop_environment(ctx_with({{"XDG_CURRENT_DESKTOP", c.current}, {"XDG_SESSION_DESKTOP", "kde"}}));
    EXPECT_EQ(r ? std::string(lx::name(*r)) : "ERR", c.expected) << c.current;
  }
  // With no session variable to fall back on, a list of empty entries is an error.
  EXPECT_FALSE(lx::get_desktop_environment(ctx_with({{"XDG_CURRENT_DESKTOP", "::"}})));
  EXPECT_FALSE(lx::get_desktop_environment(ctx_with({{"XDG_CURRENT_DESKTOP", ""}})));
}

// One text holds the odd cases together: CRLF and LF mixed, a repeated key, a space before the
// equals sign, single quotes, a lower-case key, and a last line with no newline. Only the first
// equals sign splits, so "VARIANT=a=b" gives "a=b".
TEST(OsRelease, Parsing) {
  auto r = lx::OsRelease::parse(
      "NAME='Single'\r\n"
      "PRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\r\n"
      "# ID=comment\r\n"
      "ID=first\n"
      "ID=\n"
      "VERSION = 24.04\n"
      "VERSION_ID=\"\n"
      "no equals sign\n"
      "\n"
      "id=lower\n"
      "BUILD_ID=\"\"\n"
      "VARIANT=a=b\n"
      "VARIANT_ID=\"unterminated");
  EXPECT_EQ(r.name, "'Single'");
  EXPECT_EQ(r.pretty_name, "Ubuntu 24.04.1 LTS");
  EXPECT_EQ(r.id, "");  // the later line wins, and it is empty
  EXPECT_EQ(r.version, std::nullopt);  // "VERSION " is another key
  EXPECT_EQ(r.version_id, "\"");       // a lone quote is kept as it stands
  // Two quotes are a pair around nothing, hence empty, not absent.
  EXPECT_EQ(r.build_id, "");
  EXPECT_EQ(r.variant, "a=b");
  EXPECT_EQ(r.variant_id, "\"unterminated");
  EXPECT_EQ(lx::OsRelease::parse("ID=x"), lx::OsRelease::parse("ID=x\r\n"));

  // Pins the member order as well as the values: version was never set and is written as null.
  EXPECT_EQ(lx::to_json_value(r).dump(),
            R"({"id":"","name":"'Single'","pretty_name":"Ubuntu 24.04.1 LTS","version_id":"\"","version":null,)"
            R"("build_id":"","variant_id":"\"unterminated","variant":"a=b"})");
  EXPECT_EQ(lx::to_json_value(std::optional<lx::OsRelease>()).dump(), "null");
}

// Runs the coroutine loader on a temporary directory used as root and on an in-memory file system,
// then checks that a missing file and a bad byte give different error kinds.
TEST(OsRelease, LoadedThroughTheContext) {
  test_support::TempDir root;
  root.write("etc/os-release", "ID=debian\r\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\r\n");
  auto chrooted = base::block_on(lx::OsRelease::load_with(kiv_os_shim::fs::Fs::chroot(root.path()))).value();
  EXPECT_EQ(chrooted.id, "debian");
  EXPECT_EQ(chrooted.pretty_name, "Debian GNU/Linux 12 (bookworm)");

  auto mem = kiv_os_shim::fs::Fs::in_memory();
  auto missing = base::block_on(lx::OsRelease::load_with(mem));
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);
  base::block_on(mem.write("/etc/os-release", "NAME=Fedora\xff"));
  EXPECT_EQ(base::block_on(lx::OsRelease::load_with(mem)).error().kind(), base::IoErrorKind::InvalidData);
}

// pretty_name wins when both names are there. An os-release with neither name gives the same text
// as none at all, with no dangling " - ".
TEST(OSVersion, Text) {
  lx::OsRelease pretty;
  pretty.pretty_name = "Ubuntu 24.04.1 LTS";
  pretty.name = "Ubuntu";
  lx::OsRelease named;
  named.name = "Ubuntu";
  EXPECT_EQ((si::OSVersion{"6.8.0-45-generic", pretty}).to_string(), "Linux 6.8.0-45-generic - Ubuntu 24.04.1 LTS");
  EXPECT_EQ((si::OSVersion{"6.8.0-45-generic", named}).to_string(), "Linux 6.8.0-45-generic - Ubuntu");
  EXPECT_EQ((si::OSVersion{"6.8.0-45-generic", lx::OsRelease{}}).to_string(), "Linux 6.8.0-45-generic");
  EXPECT_EQ((si::OSVersion{"6.8.0-45-generic", std::nullopt}).to_string(), "Linux 6.8.0-45-generic");
}

TEST(SystemInfo, ExecutableAndBundle) {
  auto exe = si::current_exe_origin().value();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), "kiv_util_test");
  EXPECT_EQ(exe, std::filesystem::canonical("/proc/self/exe"));
  // Three parents up from the file: MacOS, Contents, then the bundle.
  EXPECT_EQ(si::app_bundle_path_for("/opt/Orvane Tavi.app/Contents/MacOS/tavi"), "/opt/Orvane Tavi.app");
  EXPECT_EQ(si::app_bundle_path_for("/usr/bin/tavi-desktop"), "/Applications/Orvane Tavi.app");
  EXPECT_EQ(si::app_bundle_path_for("/x/Other.app/Contents/MacOS/tavi"), "/Applications/Orvane Tavi.app");
  EXPECT_EQ(si::app_bundle_path(), "/Applications/Orvane Tavi.app");
}

// Either word is enough, in any letter case: "6.1-wsl" has no "microsoft".
TEST(SystemInfo, WslRuleAndDigest) {
  EXPECT_TRUE(si::detail::is_wsl_release("5.15.153.1-microsoft-standard-WSL2"));
  EXPECT_TRUE(si::detail::is_wsl_release("4.4.0-19041-Microsoft"));
  EXPECT_TRUE(si::detail::is_wsl_release("6.1-wsl"));
  EXPECT_FALSE(si::detail::is_wsl_release("6.8.0-45-generic"));
  EXPECT_EQ(kiv_util::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Fixes the wording of each listed error, then what source() gives: the wrapped cause where there
// is one, null otherwise. In the UTF-8 case "x" is valid and the bad byte is at index 1.
TEST(UtilError, Texts) {
  using kiv_util::shell::Shell;
  auto io = Error(base::IoError::from_errno(ENOENT));
  struct Case {
    Error e;
    std::string text;
  } cases[] = {
      {io, "io operation error"},
      {Error::unsupported_platform(), "unsupported platform"},
      {Error::unsupported_arch(), "unsupported architecture"},
      {Error(kiv_util::directories::DirectoryError::no_home_directory()), "home directory not found"},
      {Error::no_parent_process(), "process has no parent"},
      {Error::hwid_not_found(), "could not find the os hwid"},
      {Error::unknown_shell("csh"), "the shell, `csh`, isn't supported yet"},
      {Error::missing_env("APPIMAGE"), "missing environment variable `APPIMAGE`"},
      {Error::unknown_display_server("tty"), "unknown display server `tty`"},
      {Error::unknown_desktop({"a", "b", "c"}),
       "unknown desktop, checked environment variables: XDG_CURRENT_DESKTOP: `a`, XDG_SESSION_DESKTOP: `b`, "
       "GDMSESSION: `c`"},
      {Error(base::utf8::validate("x\xff").error()), "invalid utf-8 sequence of 1 bytes from index 1"},
      {Error::shell_version(Shell::Fish), "Failed to parse shell fish version"},
      {Error::json("expected value at line 1 column 1"), "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", c.e), c.text);
  ASSERT_NE(io.source(), nullptr);
  EXPECT_EQ(io.source()->message(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::hwid_not_found().source(), nullptr);
  // Directory gives the cause of the error it wraps.
  Error dir(kiv_util::directories::DirectoryError(base::IoError::from_errno(EACCES)));
  EXPECT_EQ(dir.message(), "IO Error: Permission denied (os error 13)");
  // The cause is the inner I/O error itself, so the "IO Error: " prefix of the wrapper is gone.
  EXPECT_EQ(dir.source()->message(), "Permission denied (os error 13)");
  EXPECT_EQ(Error(kiv_util::directories::DirectoryError::no_home_directory()).source(), nullptr);
  EXPECT_EQ(base::debug_string(Error::hwid_not_found()), "HwidNotFound");
  EXPECT_EQ(base::debug_string(Error::unknown_display_server("tty")), R"(UnknownDisplayServer("tty"))");
}

// ---------------------------------------------------------------------------------------------
// The cached facts against real files, in a private mount namespace of a child process.

// The child runs as root of a user namespace of its own, unless the test is root already: it
// mounts there.
std::expected<std::vector<std::string>, std::string> private_mounts_command() {
  return test_support::unshare_command({.mount = true, .user = test_support::Namespaces::User::Root});
}

// Makes the namespace first and only then marks all its mounts private, recursively; without that,
// mounts made here could propagate back to the host. On failure errno still tells the caller why.
bool enter_private_mounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Each mount that fails ends the child at once: what the case writes next would go to the host's
// own file.
using test_support::bind_or_end;
using test_support::mount_tmpfs_or_end;

void write_file(const std::filesystem::path& p, std::string_view text) {
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Puts `text` at `target` inside the private namespace only: a bind mount over an existing file,
// otherwise a tmpfs over the nearest existing ancestor (nothing is created on the host).
void place(const test_support::TempDir& fx, const std::filesystem::path& target, std::string_view text) {
  if (std::filesystem::exists(target)) {
    // The hash of the full path keeps fixtures apart: both machine-id files share a file name.
    bind_or_end(fx.write(target.filename().native() + std::to_string(std::hash<std::string>{}(target)), text), target);
    return;
  }
  // The climb ends at "/" at the latest, which exists.
  auto ancestor = target.parent_path();
  while (!std::filesystem::exists(ancestor)) ancestor = ancestor.parent_path();
  // From here on the ancestor is an empty directory in memory, so the missing parents can be made
  // in it.
  mount_tmpfs_or_end(ancestor);
  std::filesystem::create_directories(target.parent_path());
  write_file(target, text);
}

// Asks the system's own tool, for a digest that does not come from the code under test. The output
// begins with 64 hex digits; if the tool cannot run, the empty string makes the comparison fail.
std::string sha256sum(const std::filesystem::path& p) {
  base::process::Command cmd("sha256sum");
  cmd.arg(p.native());
  auto out = base::process::output_blocking(std::move(cmd));
  return out ? out->stdout_bytes.substr(0, 64) : std::string();
}

// The child prepares four files, asks for the facts and reports two ids; the parent checks the
// hashed one against sha256sum and sha256_hex. Nothing may touch a cached getter before the files
// are in place, as the first answer stays.
TEST(SystemInfoFiles, CachedFactsFromFixtures) {
  if (test_support::in_child()) {
    if (!enter_private_mounts()) {
      // Reported rather than failed, so the parent can turn it into a skip.
      test_support::child_report("skip", std::strerror(errno));
      return;
    }
    test_support::TempDir fx;
    place(fx, "/proc/sys/kernel/osrelease", "5.15.153.1-microsoft-standard-WSL2\n");
    place(fx, "/etc/os-release", "NAME=\"Fixture Linux\"\r\nPRETTY_NAME=\"Fixture Linux 1 (test)\"\r\nID=fixture\r\n");
    place(fx, "/etc/machine-id", "ffffffffffffffffffffffffffffffff\n");
    place(fx, "/var/lib/dbus/machine-id", "0123456789abcdef0123456789abcdef\n");

    // Eight threads ask every cached fact at once; each is computed once.
    auto before = si::detail::fact_computations();
    // Holds the threads until all eight have arrived, so their first calls race.
    std::barrier start(8);
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Each thread writes its own element, so ids needs no lock.
        ids[i] = si::get_system_id().value_or("");
        (void)lx::get_os_release();
        (void)si::os_version();
        (void)si::in_wsl();
        (void)si::in_tarnshell();
      });
    }
    for (auto& t : threads) t.join();
    // Five: system id, os-release, OS version, WSL and tarnshell. os_version also asks for the
    // os-release, which must not count twice.
    EXPECT_EQ(si::detail::fact_computations() - before, 5u);
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);

    test_support::child_report("system_id", si::get_system_id().value_or(""));
    test_support::child_report("raw", si::raw_system_id().value());
    EXPECT_TRUE(si::in_wsl());
    // Follows from NXR_EXECUTION_ENV, which the parent sets for the child.
    EXPECT_TRUE(si::in_tarnshell());
    ASSERT_TRUE(lx::get_os_release().has_value());
    EXPECT_EQ(lx::get_os_release()->id, "fixture");
    ASSERT_TRUE(si::os_version().has_value());
    EXPECT_EQ(si::os_version()->os_release, lx::get_os_release());
    EXPECT_TRUE(si::os_version()->to_string().ends_with(" - Fixture Linux 1 (test)")) << si::os_version()->to_string();

    // Later changes are not seen.
    write_file("/var/lib/dbus/machine-id", "changed\n");
    EXPECT_EQ(si::get_system_id().value(), ids[0]);
    EXPECT_EQ(si::raw_system_id().value(), "changed\n");  // the raw id is not cached
    // Without the dbus file, /etc/machine-id is used. An empty tmpfs hides it: unmounting the
    // fixture would bring back the host's file, and removing that would remove it on the host.
    mount_tmpfs_or_end("/var/lib/dbus");
    EXPECT_EQ(si::raw_system_id().value(), "ffffffffffffffffffffffffffffffff\n");
    return;
  }
  const auto unshare = private_mounts_command();
  if (!unshare) GTEST_SKIP() << unshare.error();
  auto r = test_support::run_current_test_in_namespaces(*unshare,
                                                        {{"PATH", "/usr/bin:/bin"}, {"NXR_EXECUTION_ENV", "tarnshell"}});
  // Checked before the status and values, since a skipping child has reported nothing else.
  if (r.values.contains("skip")) GTEST_SKIP() << "no private mount namespace: " << r.values["skip"];
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["raw"], "0123456789abcdef0123456789abcdef\n");  // 33 bytes, newline included
  EXPECT_EQ(r.values["system_id"].size(), 64u);
  test_support::TempDir tmp;
  // Both sides hash all 33 bytes; leaving off the newline would give another digest.
  EXPECT_EQ(r.values["system_id"], sha256sum(tmp.write("machine-id", "0123456789abcdef0123456789abcdef\n")));
  EXPECT_EQ(r.values["system_id"], kiv_util::sha256_hex("0123456789abcdef0123456789abcdef\n"));
}

// Starts with the sources missing, fills the caches with absence, and then creates the files to
// show that absence is kept. Readers without a cache, raw_system_id and OsRelease::load, see the
// new files in the same process.
TEST(SystemInfoFiles, FailuresAreCachedAsAbsent) {
  if (test_support::in_child()) {
    if (!enter_private_mounts()) {
      test_support::child_report("skip", std::strerror(errno));
      return;
    }
    // Empty /etc and /var/lib/dbus: no os-release, no machine id.
    mount_tmpfs_or_end("/etc");
    // A host without this directory needs no hiding, and a mount needs an existing target.
    if (std::filesystem::exists("/var/lib/dbus")) mount_tmpfs_or_end("/var/lib/dbus");
    test_support::TempDir fx;
    // Pins a plain release text, so in_wsl is false even when the host runs under WSL.
    bind_or_end(fx.write("osrelease", "6.8.0-45-generic\n"), "/proc/sys/kernel/osrelease");
    EXPECT_EQ(si::raw_system_id().error().kind(), Error::Kind::HwidNotFound);
    EXPECT_FALSE(si::get_system_id().has_value());
    EXPECT_FALSE(lx::get_os_release().has_value());
    // uname does not depend on the hidden files, so the version is present while its os-release is
    // not.
    ASSERT_TRUE(si::os_version().has_value());
    EXPECT_FALSE(si::os_version()->os_release.has_value());
    EXPECT_EQ(si::os_version()->to_string().find(" - "), std::string::npos);
    EXPECT_FALSE(si::in_wsl());
    EXPECT_FALSE(si::in_tarnshell());

    // The files appear: the cached answers stay absent, the uncached read sees them.
    write_file("/etc/os-release", "ID=late\n");
    write_file("/etc/machine-id", "late\n");
    EXPECT_FALSE(lx::get_os_release().has_value());
    EXPECT_FALSE(si::get_system_id().has_value());
    EXPECT_EQ(si::raw_system_id().value(), "late\n");
    EXPECT_EQ(lx::OsRelease::load().value().id, "late");

    // An unreadable machine-id (a directory) is IoError.
    ::unlink("/etc/machine-id");
    // A directory passes stat but cannot be read as a file, which gives IoError rather than
    // HwidNotFound.
    std::filesystem::create_directory("/etc/machine-id");
    EXPECT_EQ(si::raw_system_id().error().kind(), Error::Kind::IoError);
    return;
  }
  const auto unshare = private_mounts_command();
  if (!unshare) GTEST_SKIP() << unshare.error();
  auto r = test_support::run_current_test_in_namespaces(*unshare, {{"PATH", "/usr/bin:/bin"}});
  if (r.values.contains("skip")) GTEST_SKIP() << "no private mount namespace: " << r.values["skip"];
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
