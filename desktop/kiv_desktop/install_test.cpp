/*
 * Drives the GNOME Shell extension step through its decisions on a simulated machine and checks
 * the result, the exact log lines and what is left on disk. Machine prepares the packaged files,
 * the session type and the stored permission, and shares one fake shell with the code under test.
 * run_flow runs the step once and returns its result with the log lines of the install target. The
 * tests follow the order of the decisions: display server and permission first, then the packaged
 * version, then the state the shell reports.
 */
#include "kiv_desktop/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_settings/sqlite/db.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace dbus::gnome_shell;
using kiv_os_shim::ContextBuilder;
using kiv_os_shim::env::Env;
using kiv_os_shim::fs::Fs;
using kiv_os_shim::sysinfo::SysInfo;
namespace fs = std::filesystem;

// A machine under a temporary root: the packaged files under /usr/share, a home, a database.
struct Machine {
  test_support::TempDir root;
  kiv_os_shim::ContextArc ctx;
  // Shared with the step under test, so a test can set what the shell reports before the run and
  // read what became of it afterwards.
  std::shared_ptr<SharedFake> fake = std::make_shared<SharedFake>();

  // `session_type`: the value of "XDG_SESSION_TYPE", none for unset.
  explicit Machine(std::optional<std::string> session_type) {
    std::map<std::string, std::string> env{{"HOME", "/home/u"}};
    if (session_type) env.emplace("XDG_SESSION_TYPE", *session_type);
    // File access is rooted in the temporary directory, so "/home/u" means "<root>/home/u". The
    // process list holds gnome-shell, without which the step ends early.
    ctx = ContextBuilder().env(Env::fake(env)).fs(Fs::chroot(root.path())).sysinfo(SysInfo::fake({"gnome-shell"})).build();
    fake->fake.shell_version = GnomeShellVersion{45, "0"};
    fake->fake.ctx = ctx;
  }
  // Takes any JSON value, so that a permission of the wrong type can be stored too; none leaves
  // the key unset.
  kiv_settings::state::State state(std::optional<kiv_settings::Json> permission) const {
    auto db = kiv_settings::sqlite::Db::open(root / "db/data.sqlite3");
    EXPECT_TRUE(db && db->migrate());
    if (permission) {
      EXPECT_TRUE(db->set_state_value("desktop.gnomeExtensionInstallationPermissionGranted", *permission));
    }
    return kiv_settings::state::State(*db);
  }
  // The packaged files: the version file's text and, for the fake, an "archive" holding the
  // number to write into metadata.json.
  void package(std::optional<std::string> version, std::optional<std::string> archive) const {
    // The two files are written independently, so a test can leave out either one.
    const std::string uuid(EXTENSION_UUID);
    if (version) root.write("usr/share/orvane-tavi/" + uuid + "/" + uuid + ".version.txt", *version);
    if (archive) root.write("usr/share/orvane-tavi/" + uuid + "/" + uuid + ".zip", *archive);
  }
  // The part after the root has no leading slash: joining an absolute path would discard the root.
  fs::path metadata() const { return root / "home/u/.local/share/gnome-shell/extensions" / EXTENSION_UUID / "metadata.json"; }
};

struct Outcome {
  std::expected<void, base::Error> result;
  std::vector<std::string> lines;  // "LEVEL message" of the install target
};

Outcome run_flow(const Machine& m, const kiv_settings::state::State& state) {
  // The gates report at debug level, so the capture has to reach down to it.
  base::log::ScopedCapture logs(base::log::Level::Debug);
  auto done = base::block_on(kiv_desktop::install::install_gnome_shell_extension(m.ctx, ShellExtensions::fake(m.fake), state));
  Outcome out{std::move(done), {}};
  for (const auto& r : logs.records()) {
    // Records of other targets are dropped, which lets the tests compare the complete list of
    // lines.
    if (r.target == "kiv_desktop::install") out.lines.push_back(std::string(base::log::level_name(r.level)) + " " + r.message);
  }
  return out;
}

const std::string U(EXTENSION_UUID);

TEST(GnomeExtensionSetup, GatesComeFirst) {
  {
    Machine m(std::nullopt);
    // Permission is granted here and for the next values, so only the display server can stop the
    // step. An unset session type counts as X11 and ends it without an error.
    auto out = run_flow(m, m.state(true));
    EXPECT_TRUE(out.result);
    EXPECT_THAT(out.lines, ::testing::ElementsAre("DEBUG Detected non-Wayland display server: `X11`. Not installing the extension."));
  }
  // The match is exact: "Wayland" with a capital is as unknown as "tty", and both are errors, not
  // a quiet skip.
  for (std::string value : {"tty", "Wayland"}) {
    Machine m(value);
    auto out = run_flow(m, m.state(true));
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message(), "unknown display server `" + value + "`");
  }
  // Only the JSON boolean true grants permission; a missing key, the text "true" and false all end
  // the step quietly.
  for (std::optional<kiv_settings::Json> permission : {std::optional<kiv_settings::Json>(), std::optional<kiv_settings::Json>("true"),
                                                       std::optional<kiv_settings::Json>(false)}) {
    Machine m("wayland");
    auto out = run_flow(m, m.state(permission));
    EXPECT_TRUE(out.result);
    EXPECT_THAT(out.lines, ::testing::ElementsAre("DEBUG Permission is not granted to install GNOME extension, doing nothing."));
  }
}

TEST(GnomeExtensionSetup, VersionFile) {
  // The file must hold nothing but digits: neither a trailing newline nor a leading blank is
  // trimmed.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"4\n", "invalid digit found in string"},
      {" 4", "invalid digit found in string"},
      {std::nullopt, "No such file or directory (os error 2)"},
  };
  for (const auto& [text, error] : cases) {
    Machine m("wayland");
    // The archive is present in each case, so the failure can only come from the version file.
    m.package(text, "4");
    auto out = run_flow(m, m.state(true));
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message(), error);
    EXPECT_FALSE(fs::exists(m.metadata()));
    // The version is read before anything is announced, so a bad file leaves no log line.
    EXPECT_TRUE(out.lines.empty());
  }
}

// With nothing reported by the shell, metadata.json on disk decides between installing and asking
// for a restart. A reported state 3 stops the step. Otherwise any version other than the bundled 4
// is replaced, so 5 goes down to 4, and only at equal versions does the state decide whether to
// enable.
TEST(GnomeExtensionSetup, StatusMatrix) {
  struct Case {
    std::string name;
    // What the shell reports about the extension; empty when it does not know it.
    dbus::Dict info;
    std::optional<std::string> local;  // metadata.json already in place
    bool archive = true;
    // Stays true when enabling has no effect: the "initialized" row remains in state 6 and logs an
    // error, yet the step succeeds. Only the missing archive makes it fail.
    bool ok = true;
    std::vector<std::string> lines;
    // None means that the file must not exist after the run, which shows that nothing was
    // installed.
    std::optional<std::string> metadata_after;
    // None means that the state is not checked.
    std::optional<double> state_after;
  } cases[] = {
      {"not installed", {}, {}, true, true, {"INFO Extension " + U + " not installed, installing now."}, R"({"version":4})", {}},
      {"not installed, no archive", {}, {}, false, false, {"INFO Extension " + U + " not installed, installing now."}, {}, {}},
      {"errored", {{"state", 3.0}}, {}, true, true,
       {"ERROR Extension " + U + " is in an errored state. It must be manually uninstalled, and the current desktop session must be restarted."},
       {}, 3.0},
      {"requires reboot", {}, R"({"version":4})", true, true,
       {"INFO Extension " + U + " already installed but not loaded. User must reboot their machine."}, R"({"version":4})", {}},
      {"older", {{"state", 1.0}, {"version", 3.0}}, {}, true, true,
       {"INFO Installed extension " + U + " has version 3 but the bundled extension has version 4. Installing now."},
       R"({"version":4})", 1.0},
      {"newer", {{"state", 1.0}, {"version", 5.0}}, {}, true, true,
       {"INFO Installed extension " + U + " has version 5 but the bundled extension has version 4. Installing now."},
       R"({"version":4})", 1.0},
      {"disabled", {{"state", 2.0}, {"version", 4.0}}, {}, true, true,
       {"INFO Extension " + U + " is installed but not enabled. Enabling now.", "INFO Extension enabled."}, {}, 1.0},
      {"initialized", {{"state", 6.0}, {"version", 4.0}}, {}, true, true,
       {"INFO Extension " + U + " is installed but not enabled. Enabling now.",
        "ERROR Something went wrong trying to enable the extension."},
       {}, 6.0},
      {"enabled", {{"state", 1.0}, {"version", 4.0}}, {}, true, true,
       {"INFO Extension " + U + " is already installed and enabled."}, {}, 1.0},
  };
  for (const auto& c : cases) {
    Machine m("wayland");
    m.package("4", c.archive ? std::optional<std::string>("4") : std::nullopt);
    m.fake->fake.extension_info = c.info;
    // The write takes a path relative to the root, while metadata() includes the root.
    if (c.local) m.root.write(fs::relative(m.metadata(), m.root.path()).string(), *c.local);
    auto out = run_flow(m, m.state(true));
    EXPECT_EQ(out.result.has_value(), c.ok) << c.name;
    EXPECT_EQ(out.lines, c.lines) << c.name;
    if (c.metadata_after) {
      EXPECT_EQ(test_support::TempDir::read(m.metadata()), *c.metadata_after) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(m.metadata())) << c.name;
    }
    auto it = m.fake->fake.extension_info.find("state");
    if (c.state_after) {
      ASSERT_NE(it, m.fake->fake.extension_info.end()) << c.name;
      EXPECT_EQ(it->second, dbus::Value(*c.state_after)) << c.name;
    }
  }
  // No gnome-shell process: nothing more is asked.
  Machine m("wayland");
  m.package("4", "4");
  // Everything else is in place, so the missing process alone ends the step, as a success.
  m.ctx->sysinfo().remove_process("gnome-shell");
  auto out = run_flow(m, m.state(true));
  EXPECT_TRUE(out.result);
  EXPECT_THAT(out.lines, ::testing::ElementsAre("INFO GNOME Shell is not running, not installing the extension."));
}

}  // namespace
