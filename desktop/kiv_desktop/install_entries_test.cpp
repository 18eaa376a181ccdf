// The desktop and autostart steps of the start-up install tasks, against a temporary home, a
// fake AppImage mount as the working directory and a private state database.
#include "kiv_desktop/install.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "base/runtime.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/sqlite/db.hpp"
#include "kiv_settings/state.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop::install {
namespace {

namespace fs = std::filesystem;

// Runs both steps for each row in the order of a real start, since the autostart link may point at
// the entry written just before.
TEST(InstallTasks, DesktopAndAutostartEntriesFollowTheirSettings) {
  struct Case {
    // No value leaves the key unset, which is a case of its own beside false.
    std::optional<bool> manage;  // "appimage.manageDesktopEntry"
    std::optional<bool> launch;  // "app.launchOnStartup"
    bool appimage;
    bool entry_ok;        // the desktop-entry step succeeds
    bool entry_written;
    // "local" is the entry under the home directory, "global" the packaged one under /usr/share.
    std::optional<std::string> link;  // "local", "global" or none
  };
  // An unset launch setting counts as true: row three links, row four with false does not. Inside
  // an AppImage a link also needs the managed entry, so row two has none although launch is true.
  // Outside, the link goes to the global entry, even in row five, where the desktop entry step
  // fails.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, true, false, std::nullopt},
      {false, true, true, true, false, std::nullopt},
      {true, std::nullopt, true, true, true, "local"},
      {true, false, true, true, true, std::nullopt},
      {true, true, false, false, false, "global"},  // the state key alone is not enough
      {false, std::nullopt, false, true, false, "global"},
      {std::nullopt, false, false, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "manage " << c.manage.value_or(-1) << ", launch " << c.launch.value_or(-1)
                                      << ", appimage " << c.appimage);
    test_support::TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home);
    test_support::ScopedEnv home_var("HOME", home.string());
    // Without this variable the data directory is ~/.local/share, where the checks below look.
    test_support::ScopedEnv data_var("XDG_DATA_HOME", std::nullopt);
    const fs::path mount = dir / "mount";
    dir.write("mount/share/applications/tavi-desktop.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=tavi-desktop %U\n");
    dir.write("mount/share/icons/hicolor/128x128/apps/tavi-desktop.png", "PNG");
    const fs::path appimage = dir.write("Tavi.AppImage", "");
    std::map<std::string, std::string> vars{{"HOME", home.string()}};
    // The mount's files exist in every row, so only this variable makes the difference between
    // running from an AppImage and not.
    if (c.appimage) vars["APPIMAGE"] = appimage.string();
    auto ctx = kiv_os_shim::ContextBuilder().env(kiv_os_shim::env::Env::fake(vars, mount)).build();

    auto db = kiv_settings::sqlite::Db::open(dir / "data.sqlite3");
    // The tables must exist before the state reads or writes a key.
    ASSERT_TRUE(db && db->migrate());
    auto state = std::make_shared<const kiv_settings::state::State>(*db);
    if (c.manage) {
      ASSERT_TRUE(state->set_value("appimage.manageDesktopEntry", *c.manage));
    }
    kiv_settings::SettingsMap map;
    if (c.launch) map["app.launchOnStartup"] = *c.launch;
    auto settings = std::make_shared<const kiv_settings::settings::Settings>(kiv_settings::settings::Settings::with_map(map));

    auto entry = base::block_on(install_desktop_entry(ctx, state));
    EXPECT_EQ(entry.has_value(), c.entry_ok) << (entry ? "" : entry.error().message());
    const fs::path local = home / ".local/share/applications/orvane-tavi.desktop";
    EXPECT_EQ(fs::exists(local), c.entry_written);
    if (c.entry_written) {
      // The command of the mounted entry is replaced by the AppImage's own path in quotes, while
      // the "%U" argument stays outside them.
      EXPECT_NE(test_support::TempDir::read(local).find("Exec=\"" + appimage.string() + "\" %U"), std::string::npos);
      EXPECT_EQ(test_support::TempDir::read(home / ".local/share/orvane-tavi/tavi-desktop.png"), "PNG");
    }

    // Must succeed in every row, also when no link is wanted or the step before has failed.
    auto autostart = base::block_on(install_autostart_entry(ctx, settings, state));
    EXPECT_TRUE(autostart) << autostart.error().message();
    const fs::path link = home / ".config/autostart/orvane-tavi.desktop";
    if (!c.link) {
      // symlink_status looks at the link itself. A plain exists follows it and would miss a
      // dangling link, such as one to a global entry that this machine does not have.
      EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    } else {
      ASSERT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), *c.link == "local" ? local : fs::path("/usr/share/applications/orvane-tavi.desktop"));
    }
  }
}

}  // namespace
}  // namespace kiv_desktop::install
