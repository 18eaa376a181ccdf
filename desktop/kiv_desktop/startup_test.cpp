#include "kiv_desktop/startup.hpp"

#include <gtest/gtest.h>

#include "kiv_desktop/testdata/desktop_process.hpp"

namespace {

using kiv_desktop::testing::DesktopHome;
using kiv_desktop::testing::DesktopProcess;

TEST(Startup, GdkBackendFromTaviBackend) {
  using kiv_os_shim::env::Env;
  auto backend = [](std::map<std::string, std::string> vars) {
    return kiv_desktop::gdk_backend(Env::fake(std::move(vars)).tavi_backend());
  };
  EXPECT_EQ(backend({}), "x11");
  EXPECT_EQ(backend({{"TAVI_BACKEND", "default"}}), std::nullopt);
  EXPECT_EQ(backend({{"TAVI_BACKEND", "wayland"}}), "wayland");
  EXPECT_EQ(backend({{"TAVI_BACKEND", "Default"}}), "Default");
}

// Early exits of the real program: what it prints, its status, and that it stops before the
// steps after the exit.
TEST(Startup, EarlyExitsOfTheProgram) {
  struct Case {
    std::vector<std::string> args;
    bool startup_off;         // "app.launchOnStartup": false in the settings
    int status;
    const char* out;          // expected in standard output
    const char* err;          // expected in standard error
    bool log_touched;         // the log directory exists afterwards
  };
  const Case cases[] = {
      {{"--help"}, false, 0, "Usage: tavi-desktop [OPTIONS] [URL_LINK]", "", false},
      {{"--bogus"}, false, 2, "", "Usage: tavi-desktop [OPTIONS] [URL_LINK]", false},
      {{"a", "b"}, false, 2, "", "Usage: tavi-desktop", false},
      {{"--no-dashboard=1"}, false, 2, "", "Usage: tavi-desktop", false},
      {{"--kill-old"}, false, 0, "", "Option kill-old is not supported on Linux.\n", true},
      {{"--is-startup", "http://dashboard/x"}, true, 0, "", "", true},
      {{"http://dashboard/x"}, false, 1, "Invalid scheme", "", true},
      {{"dashboard/x"}, false, 1, "Failed to parse url", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    DesktopHome home;
    if (c.startup_off) home.write_settings(R"({"app.launchOnStartup": false})");
    DesktopProcess p(home, c.args, home.environment({{"TAVI_LOG_LEVEL", "info"}}));
    ASSERT_EQ(p.wait(), c.status) << p.err();
    EXPECT_NE(p.out().find(c.out), std::string::npos) << p.out();
    EXPECT_NE(p.err().find(c.err), std::string::npos) << p.err();
    EXPECT_EQ(std::filesystem::exists(home.log_file()), c.log_touched);
    // None of them reaches the install step (the state database) or GTK.
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "data.sqlite3"));
    EXPECT_EQ(p.out().find("Showing onboarding"), std::string::npos);
  }
}

}  // namespace
