// The install request on the real integrations: each case that installs anything runs in a
// child process with a home of its own (the data directory, the database and the session bus are
// process-wide), and checks what was written with the real shells, ssh, desktop-file-validate
// and sqlite3.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "dbus/gnome_shell.hpp"
#include "kiv_desktop_api/requests/install.hpp"
#include "test_support/child.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

// GNOME Shell's extension service as the extension manager's own tests fake it.
#pragma push_macro("KIV_TESTDATA_DIR")
#undef KIV_TESTDATA_DIR
#define KIV_TESTDATA_DIR KIV_SOURCE_DIR "/desktop/dbus/testdata"
#include "dbus/testdata/fake_shell.hpp"
#pragma pop_macro("KIV_TESTDATA_DIR")

namespace kiv_desktop_api::requests::install {
namespace {

namespace fs = std::filesystem;
using C = ::kiv::InstallComponent;
using A = ::kiv::InstallAction;

// "ok", "error:<text>", "installed", "not installed", "not supported", or "E:<failure>".
std::string text_of(const RequestResult& r) {
  if (!r) return "E:" + r.error().message();
  if (r->has_error()) return "E:" + r->error();
  if (!r->has_install_response()) return "?";
  const auto& i = r->install_response();
  if (i.has_result()) {
    return i.result().result() == ::kiv::Result::RESULT_OK && !i.result().has_error() ? "ok"
                                                                                        : "error:" + i.result().error();
  }
  switch (i.installation_status()) {
    case ::kiv::InstallResponse::INSTALLATION_STATUS_INSTALLED: return "installed";
    case ::kiv::InstallResponse::INSTALLATION_STATUS_NOT_INSTALLED: return "not installed";
    default: return "not supported";
  }
}

std::string request(int component, int action) {
  ::kiv::InstallRequest r;
  r.set_component(static_cast<C>(component));
  r.set_action(static_cast<A>(action));
  return text_of(base::block_on(install(r, kiv_os_shim::Context::create())));
}

// The exit status of a program.
int status_of(std::vector<std::string> argv) { return test_support::run(std::move(argv)).status; }

// What a program prints on standard output, last line break removed.
std::string capture(std::vector<std::string> argv) {
  std::string out = test_support::run(std::move(argv)).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A file in the home of this process.
std::string in_home(std::string_view rel) { return (fs::path(std::getenv("HOME")) / rel).string(); }

// A state key as the database holds it, read with sqlite3; empty when absent.
std::string stored_state(std::string_view key) {
  const std::string db = std::string(std::getenv("XDG_DATA_HOME")) + "/orvane-tavi/data.sqlite3";
  return capture({"sqlite3", db, fmt::format("SELECT value FROM state WHERE key = '{}'", key)});
}

// A home for one child: the data directory inside it (the SSH include names it from home).
struct ChildHome {
  test_support::TempDir dir;
  fs::path home = dir / "home";
  std::map<std::string, std::string> env = {{"HOME", home.string()},
                                            {"XDG_DATA_HOME", (home / ".local/share").string()},
                                            {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  ChildHome() { fs::create_directories(home / ".local/share"); }
  test_support::ChildResult run() { return test_support::run_current_test_in_child(env); }
};

TEST(Install, FixedAnswersAndUndeclaredNumbers) {
  const std::tuple<int, int, std::string> cases[] = {
      {C::INSTALL_COMPONENT_IBUS, A::INSTALL_ACTION_INSTALL, "error:IBus install is legacy"},
      {C::INSTALL_COMPONENT_IBUS, A::INSTALL_ACTION_STATUS, "error:IBus install is legacy"},
      {C::INSTALL_COMPONENT_ACCESSIBILITY, A::INSTALL_ACTION_UNINSTALL, "error:Accessibility permissions cannot be queried"},
      {C::INSTALL_COMPONENT_ACCESSIBILITY, A::INSTALL_ACTION_STATUS, "error:Accessibility permissions cannot be queried"},
      {C::INSTALL_COMPONENT_INPUT_METHOD, A::INSTALL_ACTION_INSTALL, "error:Input method install is only supported on macOS"},
      {C::INSTALL_COMPONENT_INPUT_METHOD, A::INSTALL_ACTION_UNINSTALL,
       "error:Input method uninstall is only supported on macOS"},
      {C::INSTALL_COMPONENT_INPUT_METHOD, A::INSTALL_ACTION_STATUS, "not supported"},
      // Numbers the schema does not declare install nothing.
      {9, 7, "E:Unknown install component 9"},
      {-1, A::INSTALL_ACTION_INSTALL, "E:Unknown install component -1"},
      {C::INSTALL_COMPONENT_DOTFILES, 7, "E:Unknown install action 7"},
      {C::INSTALL_COMPONENT_SSH, 3, "E:Unknown install action 3"},
  };
  for (const auto& [component, action, want] : cases) {
    EXPECT_EQ(request(component, action), want) << component << " / " << action;
  }
}

TEST(Install, StripsTerminalEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\x1b[1mbold\x1b[0m and \x1b[38;5;208mcolour\x1b[39m", "bold and colour"},
      {"\x1b]8;;https://x\x07link\x1b]8;;\x1b\\ text", "link text"},
      {"\x1b(Bcharset \x1b" "7saved\x1b" "8", "charset saved"},
      {"unterminated \x1b[31", "unterminated "},
      {"trailing \x1b", "trailing "},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(strip_ansi_escapes(in), want) << in;
  EXPECT_EQ(verbose_text(kiv_integrations::Error::custom("plain")), "plain\n");
  auto denied = kiv_integrations::Error::permission_denied("/h/.zshrc", base::IoError::from_errno(EACCES));
  const std::string text = verbose_text(denied);
  EXPECT_TRUE(text.starts_with("Permissions denied for /h/.zshrc\n\nTo automatically fix")) << text;
  EXPECT_TRUE(text.ends_with("\n\n")) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

// Install, status and uninstall of every shell's start-up files, checked by the shells.
TEST(Install, DotfilesWithTheRealShells) {
  if (test_support::in_child()) {
    const fs::path home = std::getenv("HOME");
    test_support::child_report("before", request(C::INSTALL_COMPONENT_DOTFILES, A::INSTALL_ACTION_STATUS));
    test_support::child_report("install", request(C::INSTALL_COMPONENT_DOTFILES, A::INSTALL_ACTION_INSTALL));
    test_support::child_report("status", request(C::INSTALL_COMPONENT_DOTFILES, A::INSTALL_ACTION_STATUS));
    test_support::child_report("installed bashrc", test_support::TempDir::read(home / ".bashrc"));
    test_support::child_report(
        "syntax", fmt::format("{}{}{}{}", status_of({"bash", "-n", in_home(".bashrc")}),
                              status_of({"zsh", "-n", in_home(".zshrc")}), status_of({"zsh", "-n", in_home(".zprofile")}),
                              std::max(status_of({"fish", "--no-execute", in_home(".config/fish/conf.d/00_kiv_pre.fish")}),
                                       status_of({"fish", "--no-execute", in_home(".config/fish/conf.d/99_kiv_post.fish")}))));
    // An interactive login bash reads the blocks without complaint.
    test_support::child_report("bash", capture({"/bin/sh", "-c", "bash -lic 'echo started' 2>&1 </dev/null | tail -1"}));
    test_support::child_report("uninstall", request(C::INSTALL_COMPONENT_DOTFILES, A::INSTALL_ACTION_UNINSTALL));
    test_support::child_report("after", request(C::INSTALL_COMPONENT_DOTFILES, A::INSTALL_ACTION_STATUS));
    test_support::child_report("bashrc", test_support::TempDir::read(home / ".bashrc"));
    return;
  }
  ChildHome h;
  h.dir.write("home/.bashrc", "alias ll='ls -l'\n");
  auto r = h.run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["before"], "not installed");
  EXPECT_EQ(r.values["install"], "ok");
  EXPECT_EQ(r.values["status"], "installed");
  EXPECT_EQ(r.values["syntax"], "0000");
  EXPECT_EQ(r.values["bash"], "started");
  EXPECT_EQ(r.values["uninstall"], "ok");
  EXPECT_EQ(r.values["after"], "not installed");
  EXPECT_EQ(r.values["bashrc"].find("orvane-tavi"), std::string::npos) << r.values["bashrc"];
  EXPECT_NE(r.values["installed bashrc"].find("orvane-tavi/shell"), std::string::npos) << r.values["installed bashrc"];
  EXPECT_NE(r.values["bashrc"].find("alias ll='ls -l'"), std::string::npos) << r.values["bashrc"];
}

// Start-up files that cannot be written: one entry each, joined by a blank line, no escapes;
// the other shells are installed all the same.
TEST(Install, DotfileFailuresAreCollected) {
  if (test_support::in_child()) {
    test_support::child_report("install", request(C::INSTALL_COMPONENT_DOTFILES, A::INSTALL_ACTION_INSTALL));
    test_support::child_report("status", request(C::INSTALL_COMPONENT_DOTFILES, A::INSTALL_ACTION_STATUS));
    test_support::child_report("bash", std::to_string(status_of({"grep", "-q", "orvane-tavi/shell", in_home(".bashrc")})));
    return;
  }
  ChildHome h;
  fs::create_directories(h.home / ".zshrc");
  fs::create_directories(h.home / ".zprofile");
  auto r = h.run();
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string& text = r.values["install"];
  const std::string first = "error:zsh (" + (h.home / ".zshrc").string() + "): ";
  const std::string second = "\n\nzsh (" + (h.home / ".zprofile").string() + "): ";
  EXPECT_TRUE(text.starts_with(first)) << text;
  auto at = text.find(second);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text[at - 1], '\n') << text;  // the first entry's own line break
  EXPECT_TRUE(text.ends_with("\n")) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(r.values["status"], "not installed");
  EXPECT_EQ(r.values["bash"], "0");
}

TEST(Install, SshCheckedBySsh) {
  if (test_support::in_child()) {
    test_support::child_report("install", request(C::INSTALL_COMPONENT_SSH, A::INSTALL_ACTION_INSTALL));
    test_support::child_report("status", request(C::INSTALL_COMPONENT_SSH, A::INSTALL_ACTION_STATUS));
    test_support::child_report("ssh -G", std::to_string(status_of({"ssh", "-G", "-F", in_home(".ssh/config"), "example.invalid"})));
    test_support::child_report("uninstall", request(C::INSTALL_COMPONENT_SSH, A::INSTALL_ACTION_UNINSTALL));
    test_support::child_report("after", request(C::INSTALL_COMPONENT_SSH, A::INSTALL_ACTION_STATUS));
    return;
  }
  ChildHome h;
  h.dir.write("home/.ssh/config", "Host example.invalid\n  User someone\n");
  auto r = h.run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["install"], "ok");
  EXPECT_EQ(r.values["status"], "installed");
  EXPECT_EQ(r.values["ssh -G"], "0");
  EXPECT_EQ(r.values["uninstall"], "ok");
  EXPECT_EQ(r.values["after"], "not installed");
  EXPECT_EQ(test_support::TempDir::read(h.home / ".ssh/config").find("Include"), std::string::npos);
}

// The desktop entry only in an AppImage, whose mount directory is the working directory; the
// entry is checked with desktop-file-validate, the state key read back with sqlite3.
TEST(Install, DesktopAndAutostartEntries) {
  if (test_support::in_child()) {
    const char* mount = std::getenv("TEST_MOUNT");
    if (mount && ::chdir(mount) != 0) return test_support::child_report("chdir", "failed");
    auto step = [](const std::string& name, int component, int action) {
      const std::string answer = request(component, action);  // before the key is read
      test_support::child_report(name, answer + " / " + stored_state(MANAGE_DESKTOP_ENTRY_KEY));
    };
    step("status", C::INSTALL_COMPONENT_DESKTOP_ENTRY, A::INSTALL_ACTION_STATUS);
    step("install", C::INSTALL_COMPONENT_DESKTOP_ENTRY, A::INSTALL_ACTION_INSTALL);
    const auto validate = test_support::run({"desktop-file-validate", in_home(".local/share/applications/orvane-tavi.desktop")});
    test_support::child_report("validate", validate.out + validate.err + std::to_string(validate.status));
    step("installed", C::INSTALL_COMPONENT_DESKTOP_ENTRY, A::INSTALL_ACTION_STATUS);
    auto twice = [](int first, int second) {
      const std::string a = request(C::INSTALL_COMPONENT_AUTOSTART_ENTRY, first);
      return a + " " + request(C::INSTALL_COMPONENT_AUTOSTART_ENTRY, second);
    };
    test_support::child_report("autostart", twice(A::INSTALL_ACTION_INSTALL, A::INSTALL_ACTION_STATUS));
    test_support::child_report("autostart removed", twice(A::INSTALL_ACTION_UNINSTALL, A::INSTALL_ACTION_STATUS));
    step("uninstall", C::INSTALL_COMPONENT_DESKTOP_ENTRY, A::INSTALL_ACTION_UNINSTALL);
    step("removed", C::INSTALL_COMPONENT_DESKTOP_ENTRY, A::INSTALL_ACTION_STATUS);
    return;
  }
  {
    SCOPED_TRACE("not an AppImage");
    ChildHome h;
    auto r = h.run();
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string refused = "error:Desktop entry installation is only supported for AppImage bundles. / ";
    for (const char* step : {"status", "install", "installed", "uninstall", "removed"}) {
      EXPECT_EQ(r.values[step], refused) << step;
    }
  }
  SCOPED_TRACE("AppImage");
  ChildHome h;
  const fs::path mount = h.dir / "mount";
  h.dir.write("mount/share/applications/tavi-desktop.desktop",
              "[Desktop Entry]\nType=Application\nName=Orvane Tavi\nExec=tavi-desktop %U\nIcon=tavi-desktop\n"
              "Categories=Development;\n");
  h.dir.write("mount/share/icons/hicolor/128x128/apps/tavi-desktop.png", "png");
  h.env["APPIMAGE"] = (h.dir / "Tavi.AppImage").string();
  h.env["TEST_MOUNT"] = mount.string();
  auto r = h.run();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["chdir"], "");
  EXPECT_EQ(r.values["status"], "not installed / ");  // a status writes nothing
  EXPECT_EQ(r.values["install"], "ok / true");
  EXPECT_EQ(r.values["validate"], "0");
  EXPECT_EQ(r.values["installed"], "installed / true");
  EXPECT_EQ(r.values["autostart"], "ok installed");
  EXPECT_EQ(r.values["autostart removed"], "ok not installed");
  EXPECT_EQ(r.values["uninstall"], "ok / false");
  EXPECT_EQ(r.values["removed"], "not installed / false");

}

// The extension's UUID follows GNOME Shell's version; its packaged version file and archive are
// read for that UUID; install grants the start-up permission, uninstall withdraws it, status
// leaves it.
TEST(Install, GnomeExtensionByTheShellsVersion) {
  using dbus::gnome_shell::EXTENSION_UUID;
  using dbus::gnome_shell::LEGACY_EXTENSION_UUID;
  if (test_support::in_child()) {
    const std::string uuid = std::getenv("TEST_UUID");
    const fs::path dir = fs::current_path() / "lib/tavi-desktop" / uuid;
    auto write = [&](const std::string& name, const std::string& text) {
      fs::create_directories(dir);
      std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
    };
    auto step = [](const std::string& name, int action) {
      const std::string answer = request(C::INSTALL_COMPONENT_GNOME_EXTENSION, action);  // before the key is read
      test_support::child_report(name, answer + " / " + stored_state(GNOME_EXTENSION_PERMISSION_KEY));
    };
    step("no version file", A::INSTALL_ACTION_STATUS);
    write(uuid + ".version.txt", "-");
    step("a minus sign", A::INSTALL_ACTION_INSTALL);
    write(uuid + ".version.txt", " 7\n");
    step("status", A::INSTALL_ACTION_STATUS);
    status_of({"/usr/bin/python3", "-c",
               "import json, sys, zipfile\n"
               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
               "    z.writestr('metadata.json', json.dumps({'uuid': sys.argv[2], 'version': 7}))\n",
               (dir / (uuid + ".zip")).string(), uuid});
    step("install", A::INSTALL_ACTION_INSTALL);
    test_support::child_report(
        "unpacked", std::to_string(fs::exists(fs::path(std::getenv("HOME")) / ".local/share/gnome-shell/extensions" /
                                              uuid / "metadata.json")));
    step("status again", A::INSTALL_ACTION_STATUS);
    step("uninstall", A::INSTALL_ACTION_UNINSTALL);
    return;
  }
  dbus::testing::FakeShell shell;
  ASSERT_TRUE(shell.ready());
  for (auto [version, uuid] : {std::pair{"44.2", LEGACY_EXTENSION_UUID}, std::pair{"45.1", EXTENSION_UUID}}) {
    SCOPED_TRACE(version);
    shell.configure(fmt::format(R"({{"shell_version": "{}"}})", version));
    ChildHome h;
    const fs::path mount = h.dir / "mount";
    fs::create_directories(mount);
    h.env["APPIMAGE"] = (h.dir / "Tavi.AppImage").string();
    h.env["DBUS_SESSION_BUS_ADDRESS"] = shell.address();
    h.env["TEST_UUID"] = std::string(uuid);
    // The child starts in the mount directory.
    const auto here = fs::current_path();
    fs::current_path(mount);
    auto r = h.run();
    fs::current_path(here);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.values["no version file"], "E:No such file or directory (os error 2) / ");
    EXPECT_EQ(r.values["a minus sign"], "E:invalid digit found in string / ");
    // GNOME Shell does not run here: the check fails, so not installed.
    EXPECT_EQ(r.values["status"], "not installed / ");
    EXPECT_EQ(r.values["install"], "ok / true");
    EXPECT_EQ(r.values["unpacked"], "1");
    EXPECT_EQ(r.values["status again"], "not installed / true");
    EXPECT_EQ(r.values["uninstall"], "ok / false");
  }
}

}  // namespace
}  // namespace kiv_desktop_api::requests::install
