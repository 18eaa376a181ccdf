#include "kiv_integrations/gnome_extension.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/runtime.hpp"
#include "dbus/gnome_shell.hpp"
#include "kiv_integrations/testdata/home.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_integrations::gnome_extension {
namespace {

namespace fs = std::filesystem;
using dbus::gnome_shell::ShellExtensions;
using dbus::gnome_shell::SharedFake;
using testing::run;

// A home under a rooted file system, with or without a gnome-shell process, and the extension
// manager's in-memory shell.
struct Machine {
  test_support::TempDir root;
  kiv_os_shim::ContextArc ctx;
  std::shared_ptr<SharedFake> fake = std::make_shared<SharedFake>();
  explicit Machine(bool shell_running = true, dbus::Dict info = {})
      : ctx(kiv_os_shim::ContextBuilder()
                .env(kiv_os_shim::env::Env::fake({{"HOME", "/home/u"}}))
                .fs(kiv_os_shim::fs::Fs::chroot(root.path()))
                .sysinfo(shell_running ? kiv_os_shim::sysinfo::SysInfo::fake({"gnome-shell"})
                                       : kiv_os_shim::sysinfo::SysInfo::fake())
                .build()) {
    fake->fake.shell_version = *dbus::gnome_shell::GnomeShellVersion::parse("46.0");
    fake->fake.extension_info = std::move(info);
    fake->fake.ctx = ctx;
  }
  GnomeExtensionIntegration integration(std::optional<std::uint32_t> version, std::optional<fs::path> bundle = std::nullopt) {
    return GnomeExtensionIntegration(ctx, std::make_shared<const ShellExtensions>(ShellExtensions::fake(fake)),
                                     std::move(bundle), version);
  }
  // "metadata.json" in the extension's directory.
  void metadata(std::string_view text) {
    auto uuid = run(ShellExtensions::fake(fake).extension_uuid());
    root.write("home/u/.local/share/gnome-shell/extensions/" + *uuid + "/metadata.json", text);
  }
};

TEST(GnomeExtensionIntegration, StatusTable) {
  const std::string not_installed = "Integration not installed: GNOME Extension Integration";
  const std::string errored =
      "Improper integration installation: The extension is in an errored state, please manually remove it and restart "
      "your current session.";
  struct Case {
    const char* name;
    dbus::Dict info;
    std::optional<std::string> metadata;
    std::optional<std::uint32_t> packaged;
    std::string want;  // empty: installed
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"enabled", {{"state", 1.0}, {"version", 7.0}}, std::nullopt, 7, ""},
      {"disabled", {{"state", 2.0}, {"version", 7.0}}, std::nullopt, 7, ""},
      {"initialized", {{"state", 6.0}, {"version", 7.0}}, std::nullopt, 7, ""},
      {"1.9 reads as 1", {{"state", 1.9}, {"version", 7.0}}, std::nullopt, 7, ""},
      {"out of date, at the packaged version", {{"state", 4.0}, {"version", 7.0}}, std::nullopt, 7, errored},
      {"another version", {{"state", 1.0}, {"version", 6.0}}, std::nullopt, 7, not_installed},
      {"any version without a packaged one", {{"state", 1.0}, {"version", 6.0}}, std::nullopt, std::nullopt, ""},
      {"negative state", {{"state", -1.0}}, std::nullopt, 7, "Unknown state: 0"},
      {"NaN state", {{"state", nan}}, std::nullopt, 7, "Unknown state: 0"},
      {"no state", {{"version", 7.0}}, std::nullopt, 7, "Error: \"missing extension state\""},
      {"a string state", {{"state", "1"}}, std::nullopt, 7, "expected a value of type d, got s"},
      {"unknown to the shell, files in place", {}, R"({"version": 7})", 7, ""},
      {"unknown to the shell, files of another version", {}, R"({"version": 5})", 7, not_installed},
      {"unknown to the shell, a string version", {}, R"({"version": "7"})", 7, not_installed},
      {"unknown to the shell, no files", {}, std::nullopt, 7, not_installed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(true, c.info);
    if (c.metadata) m.metadata(*c.metadata);
    auto installed = run(m.integration(c.packaged).is_installed());
    if (c.want.empty()) {
      EXPECT_TRUE(installed) << installed.error().message();
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().message(), c.want);
    }
  }

  // No gnome-shell process: the files are not even looked at.
  Machine idle(false, {{"state", 1.0}, {"version", 7.0}});
  idle.metadata(R"({"version": 7})");
  auto not_running = run(idle.integration(7).is_installed());
  ASSERT_FALSE(not_running);
  EXPECT_EQ(not_running.error().kind(), Error::Kind::Custom);
  EXPECT_EQ(not_running.error().message(), "GNOME Shell is not running, cannot determine installation status");
}

TEST(GnomeExtensionIntegration, InstallUnpacksOnlyWhenNeededAndUninstallRemoves) {
  // Enabled at the packaged version: nothing happens, not even without an archive.
  Machine enabled(true, {{"state", 1.0}, {"version", 7.0}});
  EXPECT_TRUE(run(enabled.integration(7).install()));

  // Not installed: the manager installs the package (the fake takes a version file for it).
  Machine fresh;
  auto refused = run(fresh.integration(7).install());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Extension bundle path is required for installation.");
  const fs::path version_file = fresh.root.write("pkg/version", "7");
  auto ext = fresh.integration(7, version_file);
  ASSERT_TRUE(run(ext.install()));
  EXPECT_TRUE(run(ext.is_installed()));  // in place, waiting for the shell
  EXPECT_EQ(ext.describe(), "GNOME Extension Integration");

  ASSERT_TRUE(run(ext.uninstall()));
  auto gone = run(ext.is_installed());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), Error::Kind::NotInstalled);
}

}  // namespace
}  // namespace kiv_integrations::gnome_extension
