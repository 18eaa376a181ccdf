// The update run end to end: the check against a loopback release server named by
// "TAVI_DESKTOP_RELEASE_URL", the package-manager guard, the update lock and the AppImage swap.
// The release URL, the database and the settings are process-wide, and a successful AppImage
// update ends the process, so each run happens in a child process of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/runtime.hpp"
#include "kiv_install/lib.hpp"
#include "kiv_install/testdata/release_server.hpp"
#include "kiv_util/constants.hpp"
#include "kiv_util/sha256.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_install {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;

TEST(UpdateLock, Freshness) {
  const std::uint64_t now = 1'700'000'000;
  const std::pair<std::string, bool> cases[] = {
      {std::to_string(now - 3599), true},
      {std::to_string(now - 3600), false},
      {std::to_string(now), true},
      {std::to_string(now + 10), false},  // a time to come is stale
      {"letters", false},
      {"", false},
      {std::to_string(now) + "\n", false},
      {" " + std::to_string(now), false},
  };
  for (const auto& [text, fresh] : cases) EXPECT_EQ(lock_is_fresh(text, now), fresh) << '"' << text << '"';
}

TEST(UpdateLock, Taking) {
  test_support::TempDir dir;
  test_support::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  auto ctx = kiv_os_shim::Context::create();
  const auto lock = dir / "orvane-tavi/update.lock";

  // No data directory: nothing is created.
  auto missing = base::block_on(take_update_lock(ctx, 5000));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
  EXPECT_FALSE(fs::exists(dir / "orvane-tavi"));

  fs::create_directories(dir / "orvane-tavi");
  auto taken = base::block_on(take_update_lock(ctx, 5000));
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, lock);
  EXPECT_EQ(test_support::TempDir::read(lock), "5000");
  auto again = base::block_on(take_update_lock(ctx, 5000 + 3599));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Update in progress");
  ASSERT_TRUE(base::block_on(take_update_lock(ctx, 5000 + 3600)));
  EXPECT_EQ(test_support::TempDir::read(lock), "8600");
}

// The child's half: one update run with every flag off, its outcome reported.
void child_update() {
  auto ctx = kiv_os_shim::Context::create();
  StatusCallback callback = [](StatusReceiver rx) { rx.close(); };
  auto r = base::block_on(update(ctx, callback, UpdateOptions{}));
  test_support::child_report("result", r ? (*r ? "true" : "false") : "error: " + r.error().message());
}

struct Scenario {
  ReleaseServer server;
  test_support::TempDir dir;
  fs::path appimage = dir / "apps/Tavi.AppImage";
  fs::path marker = dir / "relaunched";
  std::string new_body = "#!/bin/sh\necho \"$@\" > " + test_support::shell_quoted(marker) + "\n";
  std::map<std::string, std::string> env;

  Scenario() {
    dir.write("apps/Tavi.AppImage", "old AppImage");
    ::chmod(appimage.c_str(), 0755);
    fs::create_directories(dir / "data/orvane-tavi");
    fs::create_directories("/dev/shm");
    env = {{"HOME", dir.path().string()},
           {"XDG_DATA_HOME", (dir / "data").string()},
           {"APPIMAGE", appimage.string()},
           {"TAVI_DESKTOP_RELEASE_URL", server.url()},
           {"TAVI_BUNDLE_METADATA_PATH", (dir / "metadata.json").string()},
           {"TMPDIR", "/dev/shm"}};
  }

  void index_offering(std::string_view version) { server.offer(version, new_body); }
  fs::path lock() const { return dir / "data/orvane-tavi/update.lock"; }
};

TEST(UpdateRun, Outcomes) {
  if (test_support::in_child()) return child_update();

  struct Case {
    std::string name;
    std::function<void(Scenario&)> setup;
    std::string want;
  };
  const Case cases[] = {
      {"no newer version", [](Scenario& s) { s.index_offering(kiv_util::constants::APP_VERSION); }, "false"},
      {"index missing (an HTML 404 page)", [](Scenario&) {}, "error: error decoding response body: "},
      {"fresh lock",
       [](Scenario& s) {
         s.index_offering("99.0.0");
         s.dir.write("data/orvane-tavi/update.lock", std::to_string(std::time(nullptr) - 10));
       },
       "error: Update in progress"},
      {"installed from a deb",
       [](Scenario& s) {
         s.index_offering("99.0.0");
         s.dir.write("metadata.json", R"({"packaged_as": "deb"})");
       },
       "error: failed to update: `Please use your package manager to update Orvane Tavi`"},
      {"digest mismatch",
       [](Scenario& s) {
         s.index_offering("99.0.0");
         s.server.put("pkg/new.AppImage", "something else");
       },
       "error: failed to update: `file hash mismatch."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    c.setup(s);
    const bool had_lock = fs::exists(s.lock());
    auto r = test_support::run_current_test_in_child(s.env);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(r.values["result"].starts_with(c.want)) << r.values["result"];
    EXPECT_EQ(fs::exists(s.lock()), had_lock);
    EXPECT_EQ(test_support::TempDir::read(s.appimage), "old AppImage");
  }
}

// A successful swap ends the updating process with exit code 0 after starting the new
// AppImage; the lock is gone and the download was never in TMPDIR (a tmpfs here).
TEST(UpdateRun, AppImageSwapEndsTheProcess) {
  if (test_support::in_child()) return child_update();
  Scenario s;
  s.index_offering("99.0.0");
  s.dir.write("metadata.json", R"({"packaged_as": "appImage"})");
  s.dir.write("data/orvane-tavi/update.lock", "12");  // stale
  // The swap ends the child's process, never returning to the case.
  auto r = test_support::run_current_test_in_child(s.env, {}, test_support::ChildEnd::kEndsTheProcess);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values.count("result"), 0u) << r.values["result"];  // it did not return
  EXPECT_EQ(test_support::TempDir::read(s.appimage), s.new_body);
  struct stat st {};
  ::stat(s.appimage.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(s.lock()));
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(s.marker) && fs::file_size(s.marker) > 0; }));
  EXPECT_EQ(test_support::TempDir::read(s.marker), "--allow-multiple\n");
}

}  // namespace
}  // namespace kiv_install
