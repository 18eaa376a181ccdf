// The file-system watcher on real directories, and the run step's watches of the settings and
// cookie directories under a temporary home.

#include "kiv_desktop/file_watcher.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "kiv_desktop/testdata/local_client.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop::file_watcher {
namespace {

using kiv_desktop::testing::ChannelProxy;
using test_support::ScopedEnv;

class Recorder {
 public:
  Watcher::Handler handler() {
    return [this](WatchResult r) {
      std::lock_guard lock(mutex_);
      seen_.push_back(r ? base::debug_string(*r) : "error: " + r.error().message());
    };
  }
  bool saw(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::find(seen_.begin(), seen_.end(), text) != seen_.end();
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(Watcher, ReportsEntriesOfAWatchedDirectoryOnly) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  Recorder recorder;
  auto watcher = Watcher::create(recorder.handler());
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(dir.path()).has_value());

  dir.write("sub/deeper.json", "{}");  // not watched: the watch is not recursive
  auto file = dir.write("settings.json", "{}");
  std::filesystem::remove(file);
  std::string at = base::debug_string(file);
  ASSERT_TRUE(test_support::wait_until([&] {
    return recorder.saw("FsEvent { kind: \"Create\", path: " + at + " }") &&
           recorder.saw("FsEvent { kind: \"Remove\", path: " + at + " }");
  })) << base::debug_string(recorder.seen());
  for (const auto& s : recorder.seen()) EXPECT_EQ(s.find("deeper"), std::string::npos) << s;

  auto missing = (*watcher)->watch(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos) << missing.error().message();
}

TEST(SetupListeners, ADirectoryThatCannotBeWatchedLeavesTheOtherWatched) {
  test_support::TempDir home;
  std::filesystem::create_directories(home / ".cardo");
  // The data directory does not exist, so the settings file's directory cannot be watched.
  ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  ScopedEnv home_var("HOME", home.path().string());
  base::log::ScopedCapture logs(base::log::Level::Trace);
  auto loop = ChannelProxy::make();
  auto watching = setup_listeners(loop.proxy, std::make_shared<webview::notification::WebviewNotificationsState>());
  ASSERT_TRUE(watching.has_value());
  EXPECT_TRUE(logs.contains("failed to watch settings dir"));
  EXPECT_FALSE(logs.contains("watching settings file at"));
  EXPECT_TRUE(logs.contains("watching cardo file at " + base::debug_string(home / ".cardo" / "cookie")));
  EXPECT_FALSE(logs.contains("failed to watch cardo dir"));
}

}  // namespace
}  // namespace kiv_desktop::file_watcher
