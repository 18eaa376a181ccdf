#include "kiv_integrations/desktop_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_integrations/testdata/home.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/sqlite/db.hpp"
#include "kiv_settings/state.hpp"
#include "test_support/env.hpp"
#include "test_support/run.hpp"
#include "test_support/wait.hpp"

namespace kiv_integrations::desktop_entry {
namespace {

namespace fs = std::filesystem;
using testing::run;
using testing::TempHome;

const std::string kSource =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=tavi desktop\n"
    "Name[de]=Tavi Arbeitsplatz\n"
    "Exec=tavi-desktop %U\n"
    "Icon=tavi-desktop\n"
    "MimeType=x-scheme-handler/tavi;\n"
    "Categories=Development;\n"
    "Actions=dashboard;\n"
    "\n"
    "[Desktop Action dashboard]\n"
    "Name=Dashboard\n"
    "Exec=tavi-desktop tavi://dashboard\n";

TEST(EntryContents, ParsesAndWritesLineByLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string key, value;  // set_field; empty key: none
    std::string written;
  };
  const Case cases[] = {
      {"round trip drops the last line break", "[Desktop Entry]\nName=A\nExec=a\n", "", "", "[Desktop Entry]\nName=A\nExec=a"},
      {"CRLF becomes LF", "[Desktop Entry]\r\nName=A\r\n", "", "", "[Desktop Entry]\nName=A"},
      {"no final newline", "[Desktop Entry]\nName=A", "Name", "B", "[Desktop Entry]\nName=B"},
      {"a lone CR stays", "[Desktop Entry]\nName=A\rB\n", "", "", "[Desktop Entry]\nName=A\rB"},
      {"a new key ends the group, before the actions", kSource, "Terminal", "false",
       "[Desktop Entry]\nType=Application\nName=tavi desktop\nName[de]=Tavi Arbeitsplatz\nExec=tavi-desktop %U\n"
       "Icon=tavi-desktop\nMimeType=x-scheme-handler/tavi;\nCategories=Development;\nActions=dashboard;\nTerminal=false\n\n"
       "[Desktop Action dashboard]\nName=Dashboard\nExec=tavi-desktop tavi://dashboard"},
      {"the main group's Exec, not the action's", kSource, "Exec", "x",
       "[Desktop Entry]\nType=Application\nName=tavi desktop\nName[de]=Tavi Arbeitsplatz\nExec=x\n"
       "Icon=tavi-desktop\nMimeType=x-scheme-handler/tavi;\nCategories=Development;\nActions=dashboard;\n\n"
       "[Desktop Action dashboard]\nName=Dashboard\nExec=tavi-desktop tavi://dashboard"},
      {"a key with a blank is another key", "[Desktop Entry]\nName =A\n", "Name", "B", "[Desktop Entry]\nName =A\nName=B"},
      {"the last occurrence wins", "[Desktop Entry]\nIcon=a\nIcon=b\n", "Icon", "c", "[Desktop Entry]\nIcon=a\nIcon=c"},
      {"comments and lower-case keys are no keys", "[Desktop Entry]\n#Icon=a\nicon=b\n", "Icon", "c",
       "[Desktop Entry]\n#Icon=a\nicon=b\nIcon=c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryContents entry(c.text);
    if (!c.key.empty()) entry.set_field(c.key, c.value);
    EXPECT_EQ(entry.to_string(), c.written);
  }

  EntryContents source(kSource);
  EXPECT_EQ(source.get_field("Exec"), "tavi-desktop %U");
  EXPECT_EQ(source.get_field("Name"), "tavi desktop");
  EXPECT_EQ(source.get_field("Name[de]"), "Tavi Arbeitsplatz");
  EXPECT_EQ(source.get_field("Nope"), std::nullopt);
  EXPECT_EQ(EntryContents("[Desktop Entry]\nX-Url=a=b\n").get_field("X-Url"), "a=b");
  EXPECT_EQ(EntryContents("Exec=bare\n").get_field("Exec"), "bare");  // keys before any group
}

TEST(EntryContents, ExecQuotesTheProgramAndKeepsTheFieldCodes) {
  EXPECT_EQ(exec_value("/home/u/Apps/Tavi.AppImage", "tavi-desktop %U"), "\"/home/u/Apps/Tavi.AppImage\" %U");
  EXPECT_EQ(exec_value("/a b/T$x\"%.AppImage", "x %u --flag"), R"("/a b/T\\$x\\"%%.AppImage" %u)");
  EXPECT_EQ(exec_value("/a\\b", ""), R"("/a\\\\b")");
  for (const char* program : {"/home/u/My Apps/Tavi.AppImage", "/a b/T$x\"%.AppImage", "/a\\b", "/plain"}) {
    EXPECT_EQ(exec_program(exec_value(program, "x %U")), program);
  }
  EXPECT_EQ(exec_program("/old/form/Tavi.AppImage %U"), "/old/form/Tavi.AppImage");
  EXPECT_EQ(exec_program("\"unterminated"), std::nullopt);
}

struct Entry {
  TempHome home;
  kiv_os_shim::ContextArc ctx = kiv_os_shim::Context::create();
  fs::path source = home.dir.write("mount/orvane-tavi.desktop", kSource);
  fs::path source_icon = home.dir.write("mount/tavi-desktop.png", "PNG");
  fs::path appimage = home.dir.write("My Apps/Tavi.AppImage", "#!/bin/sh\n");
  fs::path local = home / ".local/share/applications/orvane-tavi.desktop";
  fs::path icon = home / ".local/share/orvane-tavi/tavi-desktop.png";
  DesktopEntryIntegration integration{ctx, source, source_icon, appimage};
};

TEST(DesktopEntryIntegration, InstallsChecksAndRemovesTheLauncher) {
  Entry e;
  auto missing = run(e.integration.is_installed());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::FileDoesNotExist);
  EXPECT_EQ(missing.error().path(), e.local);

  ASSERT_TRUE(run(e.integration.install()));
  EntryContents written(TempHome::read(e.local));
  EXPECT_EQ(written.get_field("Exec"), "\"" + e.appimage.string() + "\" %U");
  EXPECT_EQ(written.get_field("Name"), "Orvane Tavi");
  EXPECT_EQ(written.get_field("Name[de]"), "Tavi Arbeitsplatz");
  EXPECT_EQ(written.get_field("Icon"), e.icon.string());
  EXPECT_EQ(TempHome::read(e.icon), "PNG");
  EXPECT_TRUE(run(e.integration.is_installed()));

  // Another AppImage path: only Exec, Name and Icon change, the user's key stays.
  std::string edited = TempHome::read(e.local);
  edited.replace(edited.find("Categories="), 0, "X-User=mine\n");
  e.home.write(".local/share/applications/orvane-tavi.desktop", edited);
  const fs::path moved = e.home.dir.write("elsewhere/Tavi.AppImage", "");
  DesktopEntryIntegration again(e.ctx, e.source, e.source_icon, moved);
  auto wrong = run(again.is_installed());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), Error::Kind::ImproperInstallation);
  EXPECT_TRUE(wrong.error().text().starts_with("Invalid field: Exec. Expected " + moved.string())) << wrong.error().text();
  ASSERT_TRUE(run(again.install()));
  EntryContents rewritten(TempHome::read(e.local));
  EXPECT_EQ(rewritten.get_field("X-User"), "mine");
  EXPECT_EQ(exec_program(*rewritten.get_field("Exec")), moved.string());

  ASSERT_TRUE(run(again.uninstall()));
  EXPECT_FALSE(fs::exists(e.local));
  EXPECT_FALSE(fs::exists(e.icon));
  EXPECT_TRUE(fs::exists(e.local.parent_path()));
  ASSERT_TRUE(run(again.uninstall()));  // nothing there

  DesktopEntryIntegration no_paths(e.ctx, std::nullopt, std::nullopt, std::nullopt);
  auto refused = run(no_paths.install());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "entry, icon, and exec paths are required for installation");
}

TEST(DesktopEntryIntegration, ComparesPathsByComponentsAndKeepsAnExistingIcon) {
  Entry e;
  e.home.write(".local/share/orvane-tavi/tavi-desktop.png", "mine");
  ASSERT_TRUE(run(e.integration.install()));
  EXPECT_EQ(TempHome::read(e.icon), "mine");  // never replaced

  for (const std::string& exec : {e.appimage.string() + "/", e.appimage.parent_path().string() + "//Tavi.AppImage"}) {
    e.home.write(".local/share/applications/orvane-tavi.desktop",
                 "[Desktop Entry]\nExec=\"" + exec + "\" %U\nIcon=" + e.icon.string() + "\n");
    EXPECT_TRUE(run(e.integration.is_installed())) << exec;
  }
  e.home.write(".local/share/applications/orvane-tavi.desktop", "[Desktop Entry]\nExec=x\n");
  DesktopEntryIntegration any_exec(e.ctx, std::nullopt, std::nullopt, std::nullopt);
  auto no_icon = run(any_exec.is_installed());
  ASSERT_FALSE(no_icon);
  EXPECT_EQ(no_icon.error().text(), "Field Icon is missing");
}

// What the desktop makes of the written entry: it validates, and launching it with a deep link
// starts the AppImage (whose path holds a blank) with that link.
TEST(DesktopEntryIntegration, TheDesktopLaunchesTheWrittenEntry) {
  Entry e;
  const fs::path argv = e.home.dir / "argv";
  e.home.dir.write("My Apps/Tavi.AppImage", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + test_support::shell_quoted(argv) + "\n");
  ::chmod(e.appimage.c_str(), 0755);
  ASSERT_TRUE(run(e.integration.install()));

  if (fs::exists("/usr/bin/desktop-file-validate")) {
    base::process::Command validate("/usr/bin/desktop-file-validate");
    validate.arg(e.local.string());
    auto out = base::block_on(base::process::output(validate));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->status.success()) << out->stdout_bytes << out->stderr_bytes;
  } else {
    ADD_FAILURE() << "desktop-file-validate is missing (scripts/install-deps.sh installs desktop-file-utils)";
  }

  base::process::Command launch("/usr/bin/python3");
  launch.args({"-c",
               "import sys, gi\n"
               "gi.require_version('Gio', '2.0')\n"
               "from gi.repository import Gio\n"
               "app = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
               "assert app.launch_uris(['tavi://dashboard/settings'], None)\n",
               e.local.string()});
  auto out = base::block_on(base::process::output(launch));
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->status.success()) << out->stderr_bytes;
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(argv) && fs::file_size(argv) > 0; }));
  EXPECT_EQ(TempHome::read(argv), "tavi://dashboard/settings\n");
}

TEST(AutostartIntegration, TheLinkAndWhatWasThereBefore) {
  TempHome home;
  auto ctx = kiv_os_shim::Context::create();
  const fs::path link = home / ".config/autostart/orvane-tavi.desktop";
  {
    test_support::ScopedEnv no_appimage("APPIMAGE", std::nullopt);
    EXPECT_EQ(AutostartIntegration::create(ctx)->target, "/usr/share/applications/orvane-tavi.desktop");
  }
  test_support::ScopedEnv appimage("APPIMAGE", (home.dir / "Tavi.AppImage").string());
  auto autostart = *AutostartIntegration::create(ctx);
  EXPECT_EQ(autostart.target, home / ".local/share/applications/orvane-tavi.desktop");

  // Nothing there; uninstall touches nothing.
  ASSERT_TRUE(run(autostart.uninstall()));
  EXPECT_FALSE(fs::exists(home / ".config"));

  // A dangling link counts as missing and is replaced.
  ASSERT_TRUE(run(autostart.install()));
  auto dangling = run(autostart.is_installed());
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().kind(), Error::Kind::FileDoesNotExist);
  home.write(".local/share/applications/orvane-tavi.desktop", kSource);
  EXPECT_TRUE(run(autostart.is_installed()));
  EXPECT_EQ(fs::read_symlink(link), autostart.target);

  // A regular file in its place is an Io error, replaced by install and removed by uninstall.
  fs::remove(link);
  home.write(".config/autostart/orvane-tavi.desktop", kSource);
  auto regular = run(autostart.is_installed());
  ASSERT_FALSE(regular);
  EXPECT_EQ(regular.error().kind(), Error::Kind::Io);
  ASSERT_TRUE(run(autostart.install()));
  EXPECT_TRUE(fs::is_symlink(link));
  ASSERT_TRUE(run(autostart.uninstall()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

  // Pointing elsewhere.
  const fs::path other_entry = home.write("other.desktop", kSource);
  fs::create_symlink(other_entry, link);
  auto other = run(autostart.is_installed());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "Unexpected link path: " + other_entry.string());
}

TEST(AutostartIntegration, WhenItIsWanted) {
  TempHome home;
  auto ctx = kiv_os_shim::Context::create();
  auto db = kiv_settings::sqlite::Db::open(home.dir / "data.sqlite3");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->migrate());
  const kiv_settings::state::State state(*db);
  struct Case {
    std::optional<bool> launch_on_startup;
    std::optional<bool> manage;
    bool appimage;
    bool wanted;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, true}, {false, std::nullopt, false, false}, {true, std::nullopt, true, false},
      {true, true, true, true},                  {false, true, true, false},          {std::nullopt, false, false, true},
  };
  for (const auto& c : cases) {
    kiv_settings::SettingsMap map;
    if (c.launch_on_startup) map["app.launchOnStartup"] = *c.launch_on_startup;
    auto settings = kiv_settings::settings::Settings::with_map(std::move(map));
    if (c.manage) {
      ASSERT_TRUE(state.set_value("appimage.manageDesktopEntry", *c.manage));
    } else {
      ASSERT_TRUE(db->unset_value(kiv_settings::sqlite::Table::State, "appimage.manageDesktopEntry"));
    }
    test_support::ScopedEnv appimage("APPIMAGE", c.appimage ? std::optional<std::string>("/x.AppImage") : std::nullopt);
    EXPECT_EQ(should_install_autostart_entry(*ctx, settings, state), c.wanted)
        << c.launch_on_startup.value_or(-1) << c.manage.value_or(-1) << c.appimage;
  }
}

// Paths through a rooted file system: the link target, the local entry and icon all live under
// the root.
TEST(AutostartIntegration, RootedFileSystem) {
  test_support::TempDir root;
  auto ctx = kiv_os_shim::ContextBuilder()
                 .fs(kiv_os_shim::fs::Fs::chroot(root.path()))
                 .env(kiv_os_shim::env::Env::fake({{"HOME", "/home/u"}}))
                 .build();
  EXPECT_EQ(AutostartIntegration::create(ctx)->target, root / "usr/share/applications/orvane-tavi.desktop");
  EXPECT_EQ(*local_entry_path(*ctx), root / "home/u/.local/share/applications/orvane-tavi.desktop");
}

}  // namespace
}  // namespace kiv_integrations::desktop_entry
