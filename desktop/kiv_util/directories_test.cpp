/*
 * Checks the path functions by comparing whole results, and the directory helpers on real
 * temporary directories. Functions that read the process environment are tested in a child
 * process: the same test body runs twice, the parent starting a child with a chosen environment
 * and the child taking the in_child branch. The child either reports results by key, which the
 * parent compares with its tables, or makes the expectations itself and passes on its exit status.
 * Functions that take a context are called in this process with a fake environment, a chroot or
 * another platform.
 */
#include "kiv_util/directories.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace {

namespace fsys = std::filesystem;
namespace dirs = kiv_util::directories;
using dirs::DirectoryError;
using kiv_os_shim::ContextBuilder;
using kiv_os_shim::env::Env;
using kiv_os_shim::fs::Fs;
using kiv_os_shim::platform::Os;

// Turns a result into one string, so that success and failure travel through the same report key.
// A path gives its raw bytes, which lets "/home/\xff" reach the parent unchanged, while a failure
// gives "ERR " and the error's message.
template <class R>
std::string show(const R& r) {
  if (!r) return "ERR " + r.error().message();
  // Decided at compile time because a std::string has no native(), so that branch must not be
  // instantiated for the UTF-8 results.
  if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, fsys::path>) {
    return r->native();
  } else {
    return *r;
  }
}

// Looks the home directory up in the passwd database without using HOME, as the expected value for
// the cases where HOME is empty or unset. The result is empty when the command cannot be started
// or prints nothing.
std::string passwd_home() {
  std::string out;
  FILE* p = ::popen("getent passwd $(id -u) | cut -d: -f6", "r");
  char buf[512];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (p != nullptr) ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// "/home/u/.orvane-tavi.dotfiles.bak/" followed by "dddd-dd-dd_dd-dd-dd".
bool looks_like_backup_dir(std::string_view p) {
  constexpr std::string_view prefix = "/home/u/.orvane-tavi.dotfiles.bak/";
  constexpr std::string_view shape = "dddd-dd-dd_dd-dd-dd";
  // The exact length is settled first, so p[i] in the loop below stays in range once the prefix is
  // gone.
  if (!p.starts_with(prefix) || p.size() != prefix.size() + shape.size()) return false;
  p.remove_prefix(prefix.size());
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = p[i] >= '0' && p[i] <= '9';
    // A 'd' in the shape stands for one digit and every other character for itself. Only the form
    // is checked, so "9999-99-99_99-99-99" would pass too.
    if (shape[i] == 'd' ? !digit : p[i] != shape[i]) return false;
  }
  return true;
}

// The child's half of the environment tables: every plain function's result.
void report_plain_paths() {
  // Each key is the string that the parent's tables look up, so a key has to be changed in both
  // places.
  test_support::child_report("home_dir", show(dirs::home_dir()));
  test_support::child_report("home_dir_utf8", show(dirs::home_dir_utf8()));
  test_support::child_report("home_local_bin", show(dirs::home_local_bin()));
  test_support::child_report("config_dir", show(dirs::config_dir()));
  test_support::child_report("kiv_data_dir", show(dirs::kiv_data_dir()));
  test_support::child_report("kiv_data_dir_utf8", show(dirs::kiv_data_dir_utf8()));
  test_support::child_report("old_kiv_data_dir", show(dirs::old_kiv_data_dir()));
  test_support::child_report("settings_path", show(dirs::settings_path()));
  test_support::child_report("runtime_dir", show(dirs::runtime_dir()));
  test_support::child_report("sockets_dir", show(dirs::sockets_dir()));
  test_support::child_report("desktop_socket_path", show(dirs::desktop_socket_path()));
  test_support::child_report("local_remote_socket_path", show(dirs::local_remote_socket_path()));
  // The id must be a valid one, or the report would hold an error text instead of a path.
  test_support::child_report("kivterm_socket_path", show(dirs::kivterm_socket_path("abc")));
  test_support::child_report("logs_dir", show(dirs::logs_dir()));
  test_support::child_report("logs_dir_utf8", show(dirs::logs_dir_utf8()));
  test_support::child_report("backups_dir", show(dirs::backups_dir()));
  test_support::child_report("backups_dir_utf8", show(dirs::backups_dir_utf8()));
  test_support::child_report("utc_backup_dir", show(dirs::utc_backup_dir()));
  test_support::child_report("cardo_cookie_path", show(dirs::cardo_cookie_path()));
}

TEST(DirectoriesProcess, RuntimeDirectoryFallbacks) {
  // The child runs this same body, so it has to report and return before the loops, or it would go
  // on to start children of its own.
  if (test_support::in_child()) {
    report_plain_paths();
    return;
  }
  // XDG_RUNTIME_DIR relative, empty or unset, crossed with TMPDIR empty, relative, unset or usable.
  const std::optional<std::string> xdg_values[] = {"run/user/1000", "", std::nullopt};
  // An empty string sets the variable to nothing, while nullopt leaves it out of the child's
  // environment. Both have to lead to the same fallback.
  const std::optional<std::string> tmp_values[] = {"", "tmp", std::nullopt, "/var/tmp/kiv"};
  for (const auto& xdg : xdg_values) {
    for (const auto& tmp : tmp_values) {
      // HOME is fixed so that the home-based functions, which the child also calls, do not depend
      // on the account running the test.
      std::map<std::string, std::string> env{{"HOME", "/home/u"}};
      if (xdg) env["XDG_RUNTIME_DIR"] = *xdg;
      if (tmp) env["TMPDIR"] = *tmp;
      auto r = test_support::run_current_test_in_child(env);
      // Stops at a failed child and prints its output, since its reported values could not be
      // relied on.
      ASSERT_EQ(r.status, 0) << r.output;
      // None of the three XDG_RUNTIME_DIR values is absolute, so TMPDIR decides. "/var/tmp/kiv"
      // gives "/var/tmp/kiv/syrun/desktop.sock", whereas "", "tmp" and unset all give
      // "/tmp/syrun/desktop.sock". An empty optional compares unequal to the literal, so unset
      // needs no branch of its own.
      std::string runtime = tmp == "/var/tmp/kiv" ? "/var/tmp/kiv" : "/tmp";
      std::string label = "XDG_RUNTIME_DIR=" + xdg.value_or("<unset>") + " TMPDIR=" + tmp.value_or("<unset>");
      EXPECT_EQ(r.values["runtime_dir"], runtime) << label;
      EXPECT_EQ(r.values["sockets_dir"], runtime + "/syrun") << label;
      EXPECT_EQ(r.values["desktop_socket_path"], runtime + "/syrun/desktop.sock") << label;
      EXPECT_EQ(r.values["local_remote_socket_path"], runtime + "/syrun/remote.sock") << label;
      EXPECT_EQ(r.values["kivterm_socket_path"], runtime + "/syrun/t/abc.sock") << label;
      // Logs lie beside the socket directory, not inside it.
      EXPECT_EQ(r.values["logs_dir"], runtime + "/tavilog") << label;
    }
  }
  // With both variables absolute, XDG_RUNTIME_DIR wins over TMPDIR.
  auto r = test_support::run_current_test_in_child({{"HOME", "/home/u"}, {"XDG_RUNTIME_DIR", "/run/user/7"},
                                                    {"TMPDIR", "/var/tmp/kiv"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["desktop_socket_path"], "/run/user/7/syrun/desktop.sock");
  EXPECT_EQ(r.values["logs_dir_utf8"], "/run/user/7/tavilog");
}

TEST(DirectoriesProcess, HomeDataAndConfigBases) {
  if (test_support::in_child()) {
    report_plain_paths();
    return;
  }
  // The first map is the child's whole environment for the case. The second names only the results
  // the case is about; the child reports the others as well, but they are not compared.
  struct Case {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {{{"HOME", "/home/u"}},
       {{"home_dir", "/home/u"},
        {"home_dir_utf8", "/home/u"},
        {"home_local_bin", "/home/u/.local/bin"},
        {"config_dir", "/home/u/.config"},
        {"kiv_data_dir", "/home/u/.local/share/orvane-tavi"},
        {"old_kiv_data_dir", "/home/u/.local/share/sayloom"},
        {"settings_path", "/home/u/.local/share/orvane-tavi/settings.json"},
        {"backups_dir", "/home/u/.orvane-tavi.dotfiles.bak"},
        {"cardo_cookie_path", "/home/u/.cardo/cookie"}}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "cfg"}},
       {{"kiv_data_dir", "/home/u/.local/share/orvane-tavi"}, {"config_dir", "/home/u/.config"}}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       {{"kiv_data_dir", "/home/u/.local/share/orvane-tavi"}, {"config_dir", "/home/u/.config"}}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg/data"}, {"XDG_CONFIG_HOME", "/cfg"}},
       {{"kiv_data_dir", "/xdg/data/orvane-tavi"},
        {"settings_path", "/xdg/data/orvane-tavi/settings.json"},
        {"config_dir", "/cfg"},
        {"backups_dir", "/home/u/.orvane-tavi.dotfiles.bak"}}},
      {{{"HOME", ""}}, {{"home_dir", passwd_home()}, {"cardo_cookie_path", passwd_home() + "/.cardo/cookie"}}},
      {{}, {{"home_dir", passwd_home()}, {"kiv_data_dir", passwd_home() + "/.local/share/orvane-tavi"}}},
      {{{"HOME", "/home/\xff"}, {"XDG_RUNTIME_DIR", "/run/\xfe"}},
       {{"home_dir", "/home/\xff"},
        {"home_dir_utf8", "ERR PathBuf contains invalid UTF-8: /home/\xEF\xBF\xBD"},
        {"kiv_data_dir_utf8", "ERR PathBuf contains invalid UTF-8: /home/\xEF\xBF\xBD/.local/share/orvane-tavi"},
        {"backups_dir_utf8", "ERR PathBuf contains invalid UTF-8: /home/\xEF\xBF\xBD/.orvane-tavi.dotfiles.bak"},
        {"logs_dir", "/run/\xfe/tavilog"},
        {"logs_dir_utf8", "ERR PathBuf contains invalid UTF-8: /run/\xEF\xBF\xBD/tavilog"}}},
  };
  // An empty lookup would turn the expected values into "" and "/.cardo/cookie", so the test stops
  // before comparing anything with them.
  ASSERT_FALSE(passwd_home().empty());
  // Relative and empty XDG values fall back to the home directory: XDG_DATA_HOME "data" still
  // gives "/home/u/.local/share/orvane-tavi", while "/xdg/data" gives "/xdg/data/orvane-tavi".
  // Backups stay under the home directory in either case. With a byte that is not UTF-8, the path
  // functions return it untouched and the _utf8 ones fail, showing U+FFFD in its place.
  for (const auto& c : cases) {
    auto r = test_support::run_current_test_in_child(c.env);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& [key, want] : c.expected) {
      EXPECT_EQ(r.values[key], want) << key << " with HOME=" << (c.env.contains("HOME") ? c.env.at("HOME") : "<unset>");
    }
    // This path holds the current time, so only its form can be compared, and only for the home
    // directory that looks_like_backup_dir has built into its prefix.
    if (c.env.contains("HOME") && c.env.at("HOME") == "/home/u") {
      EXPECT_TRUE(looks_like_backup_dir(r.values["utc_backup_dir"])) << r.values["utc_backup_dir"];
    }
  }
}

// Nothing is cached: a later call sees a changed environment.
TEST(DirectoriesProcess, RecomputedOnEveryCall) {
  // The variables are changed inside the child, so the environment of the other tests is left
  // alone. The expectations are made here too, and the parent checks nothing but the exit status.
  if (test_support::in_child()) {
    auto before = dirs::desktop_socket_path().value();
    auto home_before = dirs::settings_path().value();
    ::setenv("XDG_RUNTIME_DIR", "/run/other", 1);
    ::setenv("HOME", "/home/other", 1);
    // The first results were taken before setenv and must still show the old directories, while
    // the calls repeated after it must show the new ones.
    EXPECT_EQ(before, "/run/first/syrun/desktop.sock");
    EXPECT_EQ(dirs::desktop_socket_path().value(), "/run/other/syrun/desktop.sock");
    EXPECT_EQ(home_before, "/home/first/.local/share/orvane-tavi/settings.json");
    EXPECT_EQ(dirs::settings_path().value(), "/home/other/.local/share/orvane-tavi/settings.json");
    // A context built with the defaults reads the real environment, so it sees the new HOME as
    // well.
    auto ctx = kiv_os_shim::Context::create();
    EXPECT_EQ(dirs::home_dir_ctx(ctx).value(), "/home/other");
    return;
  }
  auto r = test_support::run_current_test_in_child({{"HOME", "/home/first"}, {"XDG_RUNTIME_DIR", "/run/first"}});
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Directories, HomeThroughTheContext) {
  test_support::TempDir root;
  // A fake environment is mapped through the chroot.
  auto fake = ContextBuilder().env(Env::fake({{"HOME", "/home/u"}})).fs(Fs::chroot(root.path())).build();
  // The right-hand side is written without a leading slash because joining an absolute path with
  // "/" would discard the root.
  EXPECT_EQ(dirs::home_dir_ctx(fake).value(), root / "home/u");
  EXPECT_EQ(dirs::home_local_bin_ctx(fake).value(), root / "home/u/.local/bin");
  EXPECT_EQ(dirs::local_data_dir(fake).value(), root / "home/u/.local/share");
  EXPECT_EQ(dirs::local_webview_data_dir(fake).value(), root / "home/u/.local/share/Orvane-tavi");

  // The real environment is not: home is the process's.
  auto real_env = ContextBuilder().fs(Fs::chroot(root.path())).build();
  EXPECT_EQ(dirs::home_dir_ctx(real_env).value(), dirs::home_dir().value());
  EXPECT_EQ(dirs::home_local_bin().value(), dirs::home_dir().value() / ".local/bin");

  // The data directory always comes from the process and is mapped through the file system.
  auto data = dirs::kiv_data_dir().value();
  // Here the data path is absolute, so append is used to place it below the root; the path
  // operator "/" would return the data path alone.
  EXPECT_EQ(dirs::kiv_data_dir_ctx(fake).value(), kiv_os_shim::fs::append(root.path(), data));
  EXPECT_EQ(dirs::update_lock_path(fake).value(), kiv_os_shim::fs::append(root.path(), data) / "update.lock");
  EXPECT_EQ(dirs::kiv_data_dir_ctx(kiv_os_shim::Context::create()).value(), data);

  // A fake environment has no passwd fallback: an empty or missing HOME is an error here, although
  // the plain home_dir() finds a directory in the same situation.
  for (auto env : {Env::fake({{"HOME", ""}}), Env::fake()}) {
    auto ctx = ContextBuilder().env(env).build();
    EXPECT_EQ(dirs::home_dir_ctx(ctx).error().kind(), DirectoryError::Kind::NoHomeDirectory);
    EXPECT_EQ(dirs::local_data_dir(ctx).error().message(), "home directory not found");
  }
  // XDG_DATA_HOME of the context is used as it stands, even relative, and as bytes; empty is
  // unset (never the working directory).
  auto rel = ContextBuilder().env(Env::fake({{"XDG_DATA_HOME", "rel/data"}})).build();
  EXPECT_EQ(dirs::local_data_dir(rel).value(), "rel/data");
  EXPECT_EQ(dirs::local_webview_data_dir(rel).value(), "rel/data/Orvane-tavi");
  auto bytes = ContextBuilder().env(Env::fake({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data/\xff"}})).build();
  EXPECT_EQ(dirs::local_data_dir(bytes).value(), "/data/\xff");
  // The chroot shows that the fallback taken for an empty value is the mapped home directory, not
  // the bare "/home/u".
  auto empty = ContextBuilder().env(Env::fake({{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}})).fs(Fs::chroot(root.path())).build();
  EXPECT_EQ(dirs::local_webview_data_dir(empty).value(), root / "home/u/.local/share/Orvane-tavi");
}

TEST(Directories, PlatformChecks) {
  for (Os os : {Os::Mac, Os::Windows}) {
    // HOME is set so that a missing home directory cannot be the cause of the failure; the
    // platform has to be.
    auto ctx = ContextBuilder().env(Env::fake({{"HOME", "/h"}})).os(os).build();
    auto e = dirs::local_webview_data_dir(ctx).error();
    EXPECT_EQ(e.kind(), DirectoryError::Kind::UnsupportedOs);
    EXPECT_EQ(e.os(), os);
    EXPECT_EQ(dirs::bundled_gnome_extension_zip_path(ctx, "x@y").error().message(),
              std::string("unsupported platform: ") + (os == Os::Mac ? "Mac" : "Windows"));
    EXPECT_EQ(dirs::bundled_gnome_extension_version_path(ctx, "x@y").error().kind(),
              DirectoryError::Kind::UnsupportedOs);
  }
  auto mac = ContextBuilder().os(Os::Mac).build();
  EXPECT_EQ(dirs::local_webview_data_dir(mac).error().message(), "unsupported platform: Mac");
  // This executable is not inside a bundle.
  EXPECT_EQ(dirs::resources_path_ctx(mac).value(), "/Applications/Orvane Tavi.app/Contents/Resources");
  auto windows = ContextBuilder().os(Os::Windows).build();
  // On Windows the resources are found below the process's data directory, not at a fixed system
  // path.
  EXPECT_EQ(dirs::resources_path_ctx(windows).value(), dirs::kiv_data_dir().value() / "resources");
}

TEST(Directories, Resources) {
  // The second argument is the current directory. Without APPIMAGE it has no influence, so the
  // results lie under /usr/share although it is "/mnt/app".
  auto plain = ContextBuilder().env(Env::fake({}, "/mnt/app")).build();
  EXPECT_EQ(dirs::resources_path_ctx(plain).value(), "/usr/share/orvane-tavi");
  EXPECT_EQ(dirs::themes_dir(plain).value(), "/usr/share/orvane-tavi/themes");
  EXPECT_EQ(dirs::bundle_metadata_path(plain).value(), "/usr/share/orvane-tavi/bundle-metadata/metadata.json");
  const std::string uuid = "tavi-integration@orvane.dev";
  // The uuid is used twice, as the directory name and as the stem of the file name.
  EXPECT_EQ(dirs::bundled_gnome_extension_zip_path(plain, uuid).value(),
            "/usr/share/orvane-tavi/" + uuid + "/" + uuid + ".zip");
  EXPECT_EQ(dirs::bundled_gnome_extension_version_path(plain, uuid).value(),
            "/usr/share/orvane-tavi/" + uuid + "/" + uuid + ".version.txt");
  auto not_app = dirs::appimage_desktop_entry_path(plain).error();
  EXPECT_EQ(not_app.kind(), DirectoryError::Kind::NotAppImage);
  EXPECT_EQ(not_app.message(), "must be ran from an appimage executable");
  EXPECT_EQ(dirs::appimage_desktop_entry_icon_path(plain).error().kind(), DirectoryError::Kind::NotAppImage);

  // APPIMAGE set, even empty: the current directory is the mount directory; its value is unused.
  auto app = ContextBuilder().env(Env::fake({{"APPIMAGE", ""}, {"TAVI_BUNDLE_METADATA_PATH", "meta.json"}}, "/mnt/app")).build();
  EXPECT_EQ(dirs::resources_path_ctx(app).value(), "/mnt/app/lib/tavi-desktop");
  // The variable replaces the whole path and is returned as it stands: the relative "meta.json" is
  // joined neither to the resources nor to the current directory.
  EXPECT_EQ(dirs::bundle_metadata_path(app).value(), "meta.json");
  EXPECT_EQ(dirs::appimage_desktop_entry_path(app).value(), "/mnt/app/share/applications/tavi-desktop.desktop");
  EXPECT_EQ(dirs::appimage_desktop_entry_icon_path(app).value(),
            "/mnt/app/share/icons/hicolor/128x128/apps/tavi-desktop.png");
}

TEST(Directories, SessionIdsAreCheckedBeforeJoining) {
  auto ok = dirs::kivterm_socket_path("3f2b0c1e-9a7d-4e1b-8c55-0123456789AB").value();
  EXPECT_EQ(ok.filename(), "3f2b0c1e-9a7d-4e1b-8c55-0123456789AB.sock");
  EXPECT_EQ(ok.parent_path(), dirs::sockets_dir().value() / "t");
  // Joined unchecked, "../x" would climb out of the "t" directory and "/abs" would replace the
  // path altogether. The last entry gives its length because a view made from the bare literal
  // would end at the nul and become "a", which is a valid id.
  for (std::string_view bad : std::initializer_list<std::string_view>{"", "../x", "a/b", "a.b", "/abs", "a b", "\xc3\xa4", std::string_view("a\0b", 3)}) {
    auto r = dirs::kivterm_socket_path(bad);
    // Must be an ASSERT, since reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind(), DirectoryError::Kind::InvalidSessionId);
  }
  EXPECT_EQ(dirs::kivterm_socket_path("../x").error().message(), R"(invalid terminal session id: "../x")");
}

TEST(Directories, BackupDirectoryName) {
  using namespace std::chrono;
  // The 999 milliseconds must be cut off, not rounded: 9.999 seconds gives "09". sys_days counts
  // in UTC, so the machine's time zone does not matter.
  auto t = sys_days{year{2024} / March / 5} + hours{7} + minutes{8} + seconds{9} + milliseconds{999};
  EXPECT_EQ(dirs::utc_backup_dir_name(t).value(), "2024-03-05_07-08-09");
  EXPECT_EQ(dirs::utc_backup_dir_name(sys_days{year{1999} / December / 31} + hours{23}).value(), "1999-12-31_23-00-00");
}

TEST(DirectoryError, Texts) {
  // A lone 0xff byte is invalid in UTF-8, which yields a genuine Utf8Error for the kinds that wrap
  // one.
  auto utf8 = base::utf8::validate("\xff").error();
  struct Case {
    DirectoryError e;
    std::string text;
    // True for the four kinds that wrap another error: Io, TimeFormat, Utf8FromPathBuf and
    // IntoString.
    bool has_source;
  } cases[] = {
      {DirectoryError::no_home_directory(), "home directory not found", false},
      {DirectoryError::no_runtime_directory(),
       "runtime directory not found: neither XDG_RUNTIME_DIR nor TMPDIR were found", false},
      {DirectoryError::non_absolute_path("rel/\"x\""), R"(non absolute path: "rel/\"x\"")", false},
      {DirectoryError::unsupported_os(Os::Windows), "unsupported platform: Windows", false},
      {DirectoryError(base::IoError::from_errno(ENOENT)), "IO Error: No such file or directory (os error 2)", true},
      {DirectoryError::time_format("invalid date"), "invalid date", true},
      {DirectoryError::utf8_from_path(), "Path contains invalid UTF-8", false},
      {DirectoryError::utf8_from_path_buf("/a\xff", utf8), "PathBuf contains invalid UTF-8: /a\xEF\xBF\xBD", true},
      {DirectoryError::from_vec_with_nul(3), "data provided contains an interior nul byte at pos 3", false},
      {DirectoryError::from_vec_with_nul(std::nullopt), "data provided is not nul terminated", false},
      {DirectoryError::into_string(utf8), "C string contained non-utf8 bytes", true},
      {DirectoryError::tavi_parent_not_set(), "TAVI_PARENT env variable not set", false},
      {DirectoryError::not_app_image(), "must be ran from an appimage executable", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.text);
    EXPECT_EQ(fmt::format("{}", c.e), c.text);
    EXPECT_EQ(c.e.source() != nullptr, c.has_source) << c.text;
  }
  // Relies on the implicit conversion from IoError, which lets a function returning DirectoryError
  // pass an I/O error straight on.
  DirectoryError io = base::IoError::from_errno(EACCES);
  EXPECT_EQ(io.source()->message(), "Permission denied (os error 13)");
  EXPECT_EQ(base::debug_string(DirectoryError::unsupported_os(Os::Mac)), "UnsupportedOs(Mac)");
  EXPECT_EQ(base::debug_string(DirectoryError::no_home_directory()), "NoHomeDirectory");
  EXPECT_EQ(base::debug_string(io), R"(Io(Os { code: 13, kind: PermissionDenied, message: "Permission denied" }))");
  // The chain joins each error's message to that of its source. The Io message already contains
  // the I/O text, so that text is expected twice.
  EXPECT_EQ(base::error_chain(base::Error::from(io)), "IO Error: Permission denied (os error 13): Permission denied (os error 13)");
}

TEST(SocketDir, ChecksTypeOwnerAndMode) {
  test_support::TempDir tmp;
  auto dir = tmp / "syrun";
  // Two parents are missing here, so this covers the creation of the whole chain as well as the
  // mode of the last directory.
  ASSERT_TRUE(dirs::create_socket_dir(tmp / "deep/er/syrun").has_value());
  EXPECT_EQ(fsys::status(tmp / "deep/er/syrun").permissions(), fsys::perms(0700));
  ASSERT_TRUE(dirs::create_socket_dir(dir).has_value());
  EXPECT_TRUE(dirs::check_socket_dir(dir).has_value());
  EXPECT_TRUE(dirs::create_socket_dir(dir).has_value());  // existing and private: kept

  ::chmod(dir.c_str(), 0755);
  auto mode = dirs::check_socket_dir(dir).error();
  EXPECT_EQ(mode.kind(), dirs::SocketDirError::Kind::WrongMode);
  EXPECT_EQ(mode.message(), "socket directory " + base::debug_string(dir) + " has mode 0o755, not 0o700");
  // An existing directory with a wider mode is refused and not narrowed, in contrast to
  // create_kiv_data_dir.
  EXPECT_EQ(dirs::create_socket_dir(dir).error().kind(), dirs::SocketDirError::Kind::WrongMode);
  ::chmod(dir.c_str(), 02700);  // only the nine permission bits count
  // 02700 & 0777 is 0700, so the set-group-ID bit does not cause a WrongMode.
  EXPECT_TRUE(dirs::check_socket_dir(dir).has_value());

  // However the path is spelled, a link in the directory's place is refused, and the directory
  // made is itself 0700.
  fsys::create_symlink(dir, tmp / "link");
  // With a trailing "/" or "/." the system resolves the link even in a call that does not follow
  // links, so these spellings would otherwise look like the directory behind it.
  for (const char* spelled : {"link", "link/", "link/.", "link//", "link/./"}) {
    EXPECT_EQ(dirs::check_socket_dir(tmp.path().string() + "/" + spelled).error().kind(),
              dirs::SocketDirError::Kind::Symlink) << spelled;
  }
  for (const char* spelled : {"s1/", "s2/.", "s3//"}) {
    ASSERT_TRUE(dirs::create_socket_dir(tmp.path().string() + "/" + spelled).has_value()) << spelled;
    // Takes the first two characters, so "s2/." is looked up as "s2".
    EXPECT_EQ(fsys::status(tmp / std::string(spelled, 2)).permissions(), fsys::perms(0700)) << spelled;
  }
  tmp.write("file", "");
  EXPECT_EQ(dirs::check_socket_dir(tmp / "file").error().kind(), dirs::SocketDirError::Kind::NotADirectory);
  auto missing = dirs::check_socket_dir(tmp / "missing").error();
  EXPECT_EQ(missing.kind(), dirs::SocketDirError::Kind::Io);
  // The cause is kept inside the error, so a caller can tell a missing directory from other I/O
  // failures.
  EXPECT_EQ(missing.io_error()->kind(), base::IoErrorKind::NotFound);

  // Giving a directory to another user needs root, so the owner check is exercised only when the
  // tests run as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    auto owner = dirs::check_socket_dir(dir).error();
    EXPECT_EQ(owner.kind(), dirs::SocketDirError::Kind::WrongOwner);
    EXPECT_EQ(owner.found(), 65534u);
  }
}

}  // namespace

TEST(DataDir, IsPrivateToTheUser) {
  test_support::TempDir tmp;
  // Every directory made is 0700; what exists is kept.
  ::chmod(tmp.path().c_str(), 0755);
  // The temporary directory was set to 0755 first, so that a change to an existing parent would
  // show up below.
  ASSERT_TRUE(dirs::create_private_dir_all(tmp / "a/b/c").has_value());
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(fsys::status(tmp / p).permissions(), fsys::perms(0700)) << p;
  EXPECT_EQ(fsys::status(tmp.path()).permissions(), fsys::perms(0755));
  EXPECT_TRUE(dirs::create_private_dir_all(tmp / "a/b/c").has_value());
  tmp.write("file", "");
  // Something that exists but is not a directory is an error, not an "already there" success.
  EXPECT_EQ(dirs::create_private_dir_all(tmp / "file").error().kind(), base::IoErrorKind::NotADirectory);
  EXPECT_FALSE(dirs::create_private_dir_all(tmp / "file/below").has_value());

  // The data directory of an older version (0755) is narrowed at start-up.
  test_support::ScopedEnv data_home("XDG_DATA_HOME", (tmp / "share").string());
  auto made = dirs::create_kiv_data_dir();
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, tmp / "share/orvane-tavi");
  EXPECT_EQ(fsys::status(*made).permissions(), fsys::perms(0700));
  ::chmod(made->c_str(), 0755);
  // The second call finds the directory at 0755 and has to bring it back to 0700, where
  // create_private_dir_all would leave it alone.
  ASSERT_TRUE(dirs::create_kiv_data_dir().has_value());
  EXPECT_EQ(fsys::status(*made).permissions(), fsys::perms(0700));
}
