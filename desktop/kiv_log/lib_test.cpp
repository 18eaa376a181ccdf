/*
 * Runs the logging set-up against real files in a temporary directory and checks the text, mode
 * and inode left behind. The state under test belongs to the whole process: the run-time level
 * text, the reload handle, the installed sinks and one environment variable. The fixture clears
 * the first two around each of its tests, while a guard going out of scope removes the sinks and
 * lets logging be installed again. Background threads write the lines, so a file is read back
 * after a flush or after its guard is gone. Set-ups that must stop the process run as death tests,
 * and the case of two instances runs in child processes.
 */
#include "kiv_log/lib.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace {

// The lines logged by these tests carry this target. It lies below "kiv_log", so a directive for
// "kiv_log" covers it too.
constexpr std::string_view log_target = "kiv_log::lib_test";

namespace fs = std::filesystem;
using base::log::Level;

// Every test starts with nothing set at run time, no "TAVI_LOG_LEVEL" and no reload handle.
class KivLog : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // A guard leaves its reload handle behind when it goes away. Without this, a later test would
  // find a handle to removed sinks, and set_log_level would return an error where it is expected
  // to stop the process.
  static void reset() {
    kiv_log::TAVI_LOG_LEVEL_GLOBAL.replace(std::nullopt);
    kiv_log::ENV_FILTER_RELOADABLE_HANDLE.replace(std::nullopt);
  }

  // For use while a guard lives: without the flush, lines could still be queued in the background
  // writer.
  static std::string read_log(const fs::path& path) {
    base::log::flush();
    return test_support::TempDir::read(path);
  }

  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // Tells a file that was kept and appended to from one that was deleted and created again at the
  // same path.
  static ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
  }

  test_support::ScopedEnv level_{"TAVI_LOG_LEVEL", std::nullopt};
  test_support::TempDir dir_;
  // Neither "run" nor "run/tavilog" exists at first, so set-up has to create both. Declared after
  // dir_, which its initialiser uses.
  fs::path log_ = dir_ / "run/tavilog/kiv_desktop.log";
};

TEST_F(KivLog, LevelTextInForce) {
  EXPECT_EQ(kiv_log::get_log_level(), "error");
  auto filter = kiv_log::create_filter_layer();
  EXPECT_TRUE(filter->enabled("kiv_desktop", Level::Error));
  EXPECT_FALSE(filter->enabled("kiv_desktop", Level::Warn));

  // The variable is read anew on every call.
  level_.set("debug");
  EXPECT_EQ(kiv_log::get_log_level(), "debug");
  EXPECT_TRUE(kiv_log::create_filter_layer()->enabled("kiv_desktop", Level::Debug));
  level_.set("warn,kiv_desktop=trace");
  EXPECT_EQ(kiv_log::get_log_level(), "warn,kiv_desktop=trace");
  // Set but empty is not the same as unset: the text in force is "", which has no directives, and
  // the filter gets error level from the fallback of `parse`.
  level_.set("");
  EXPECT_EQ(kiv_log::get_log_level(), "");
  EXPECT_FALSE(kiv_log::create_filter_layer()->enabled("kiv_desktop", Level::Warn));

  // A value that is not UTF-8 counts as unset.
  level_.set("de\xffug");
  EXPECT_EQ(kiv_log::get_log_level(), "error");

  // The run-time text wins over the variable.
  level_.set("trace");
  kiv_log::TAVI_LOG_LEVEL_GLOBAL.replace("info");
  EXPECT_EQ(kiv_log::get_log_level(), "info");
  EXPECT_FALSE(kiv_log::create_filter_layer()->enabled("kiv_desktop", Level::Debug));
}

// Walks through three changes on one guard. The file is read once at the end, so each message
// names the point at which it was logged.
TEST_F(KivLog, SetLogLevelSwapsTheFilterOfFileAndStdout) {
  auto guard = kiv_log::initialize_logging(log_);
  ASSERT_TRUE(guard) << guard.error().message();
  KIV_INFO("info before");
  KIV_ERROR("error before");

  // Changes the text in force but not the installed filter, which stays at error level. So the
  // next call returns "trace" although its own info line is still dropped.
  level_.set("trace");
  auto previous = kiv_log::set_log_level("info");
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous, "trace");  // what get_log_level gave before the call
  EXPECT_EQ(kiv_log::get_log_level(), "info");
  KIV_INFO("info after");
  KIV_DEBUG("debug after");

  previous = kiv_log::set_log_level("warn,kiv_log=trace");
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous, "info");
  KIV_TRACE("trace below kiv_log");

  // No directive parses, yet the text is stored as it is. The filter built from it has only the
  // error fallback, so the warning below is dropped and the error passes.
  previous = kiv_log::set_log_level("garbage");
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous, "warn,kiv_log=trace");
  EXPECT_EQ(kiv_log::get_log_level(), "garbage");
  KIV_WARN("warn under garbage");
  KIV_ERROR("error under garbage");

  std::string text = read_log(log_);
  EXPECT_EQ(text.find("info before"), std::string::npos);
  EXPECT_NE(text.find("ERROR kiv_log::lib_test: error before\n"), std::string::npos);
  // Each change is logged under the filter it replaces: the first one under error level.
  EXPECT_EQ(text.find("Setting log level to \"info\""), std::string::npos);
  EXPECT_NE(text.find(" INFO kiv_log: Setting log level to \"warn,kiv_log=trace\"\n"), std::string::npos);
  EXPECT_NE(text.find("info after"), std::string::npos);
  EXPECT_EQ(text.find("debug after"), std::string::npos);
  EXPECT_NE(text.find("trace below kiv_log"), std::string::npos);
  EXPECT_NE(text.find("Setting log level to \"garbage\""), std::string::npos);
  EXPECT_EQ(text.find("warn under garbage"), std::string::npos);
  EXPECT_NE(text.find("error under garbage"), std::string::npos);
}

// set_log_level stores the text and then installs the filter. Without its mutex, "debug" could be
// stored last while the filter for "warn" was installed last; the rounds give the two threads many
// chances to interleave that way.
TEST_F(KivLog, ConcurrentChangesLeaveTheLastOneInstalled) {
  auto guard = kiv_log::initialize_logging(std::nullopt);
  ASSERT_TRUE(guard);
  for (int round = 0; round < 20; ++round) {
    std::thread a([] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(kiv_log::set_log_level("debug"));
    });
    std::thread b([] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(kiv_log::set_log_level("warn"));
    });
    a.join();
    b.join();
    // The stored text and the installed filter come from the same call.
    std::string text = kiv_log::get_log_level();
    ASSERT_TRUE(text == "debug" || text == "warn");
    // Debug tells the two filters apart, while warn passes under both.
    EXPECT_EQ(base::log::enabled("kiv_desktop", Level::Debug), text == "debug");
    EXPECT_TRUE(base::log::enabled("kiv_desktop", Level::Warn));
  }
}

TEST_F(KivLog, SetLogLevelBeforeInitialisationStops) {
  // The statement runs in a child process, so neither the abort nor the text stored just before it
  // reaches this one. The pattern wants the message on a line of its own at the very end of
  // standard error.
  EXPECT_DEATH(kiv_log::set_log_level("info"), "(^|\n)set_log_level must not be called before logging is initialized\n$");
}

TEST_F(KivLog, SecondInitialisationStops) {
  // `first` has to be a named variable: a temporary guard would be gone before the second call,
  // which would then succeed.
  EXPECT_DEATH(
      {
        auto first = kiv_log::initialize_logging(std::nullopt);
        auto second = kiv_log::initialize_logging(std::nullopt);
      },
      "failed to set global default subscriber");
}

TEST_F(KivLog, ReloadAfterTheGuardIsGoneFails) {
  { ASSERT_TRUE(kiv_log::initialize_logging(std::nullopt)); }
  // The handle is still stored but its sinks were removed with the guard, so the call gets as far
  // as `reload` and fails there instead of stopping the process.
  auto result = kiv_log::set_log_level("info");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kiv_log::Error::Kind::FilterReload);
  EXPECT_EQ(result.error().message(), "subscriber no longer exists");
  EXPECT_EQ(base::debug_string(result.error()), "FilterReload(SubscriberGone)");
  EXPECT_EQ(kiv_log::get_log_level(), "info");  // stored even so

  // Logging can be set up again once the guard is gone.
  auto again = kiv_log::initialize_logging(std::nullopt);
  ASSERT_TRUE(again);
  // Works because the new set-up replaced the stale handle with one for its own sinks.
  EXPECT_TRUE(kiv_log::set_log_level("warn"));
}

// Takes the size rule to its boundary, 10485760 bytes kept and 10485761 deleted, both at open and
// deferred.
TEST_F(KivLog, SizeRuleAndMode) {
  const std::uintmax_t limit = kiv_log::MAX_LOG_FILE_SIZE;
  struct Case {
    const char* name;
    // Size of the file before set-up; absent for no file. The deferred cases need a value, since
    // the check before the rule is applied dereferences it.
    std::optional<std::uintmax_t> existing;
    kiv_log::SizeRule rule;
    bool recreated;
  };
  const Case cases[] = {
      {"missing", std::nullopt, kiv_log::SizeRule::AtOpen, false},
      {"exactly the limit", limit, kiv_log::SizeRule::AtOpen, false},
      {"one byte more", limit + 1, kiv_log::SizeRule::AtOpen, true},
      {"exactly the limit, deferred", limit, kiv_log::SizeRule::Deferred, false},
      {"one byte more, deferred", limit + 1, kiv_log::SizeRule::Deferred, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir_ / "run", ec);
    if (c.existing) {
      dir_.write("run/tavilog/kiv_desktop.log", "old line\n");
      // Growing the file pads it with zero bytes after "old line", so the start of the file still
      // shows whether it was kept.
      fs::resize_file(log_, *c.existing);
      // A wider mode than the log may have, so the 0600 check below proves that set-up narrows an
      // existing file.
      fs::permissions(log_, fs::perms(0644));
    }
    {
      auto guard = kiv_log::initialize_logging(log_, c.rule);
      ASSERT_TRUE(guard) << guard.error().message();
      EXPECT_EQ(mode_of(log_), 0600u);
      KIV_ERROR("new line");
      if (c.rule == kiv_log::SizeRule::Deferred) {
        // Nothing is deleted or written before the rule is applied.
        base::log::flush();
        // The deferred writer holds "new line" in its queue, so the size must be unchanged even
        // after a flush.
        EXPECT_EQ(fs::file_size(log_), *c.existing);
        // For the file one byte over the limit this unlinks it, opens a new one and sends the held
        // line there; at exactly the limit the held line is appended to the old file.
        ASSERT_TRUE(guard->apply_size_rule());
        EXPECT_EQ(mode_of(log_), 0600u);
      }
      KIV_ERROR("another line");
    }
    // No flush is needed: the end of the guard's scope has written the queued lines.
    std::string text = test_support::TempDir::read(log_);
    EXPECT_TRUE(text.ends_with(" ERROR kiv_log::lib_test: another line\n")) << text.substr(text.size() - 100);
    EXPECT_NE(text.find("new line"), std::string::npos);
    if (c.existing && !c.recreated) {
      EXPECT_TRUE(text.starts_with("old line\n"));
      EXPECT_GT(text.size(), *c.existing);
    } else {
      // A new file holds just the two short lines, far below any size that would include the old
      // padding.
      EXPECT_LT(text.size(), 1000u);
      EXPECT_EQ(text.find("old line"), std::string::npos);
    }
  }
}

// A start that exits before applying the rule. The guard's destructor releases the held line to
// the file opened first, even though that file is one byte over the limit.
TEST_F(KivLog, DeferredRuleNeverAppliedKeepsTheFileAndAppends) {
  dir_.write("run/tavilog/kiv_desktop.log", "old line\n");
  fs::resize_file(log_, kiv_log::MAX_LOG_FILE_SIZE + 1);
  auto inode = inode_of(log_);
  {
    auto guard = kiv_log::initialize_logging(log_, kiv_log::SizeRule::Deferred);
    ASSERT_TRUE(guard);
    KIV_ERROR("from a second start");
  }
  EXPECT_EQ(inode_of(log_), inode);
  std::string text = test_support::TempDir::read(log_);
  EXPECT_TRUE(text.starts_with("old line\n"));
  EXPECT_TRUE(text.ends_with("from a second start\n"));
}

TEST_F(KivLog, SymbolicLinkAtTheLogPathIsRefused) {
  auto victim = dir_.write("victim", "keep me\n");
  // Differs from the 0600 that set-up gives its log file, so a mode change made through the link
  // would show.
  fs::permissions(victim, fs::perms(0644));
  fs::create_directories(log_.parent_path());
  fs::create_symlink(victim, log_);
  auto guard = kiv_log::initialize_logging(log_);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().kind(), kiv_log::Error::Kind::Io);
  EXPECT_EQ(guard.error().message(), base::debug_string(log_.string()) + ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(test_support::TempDir::read(victim), "keep me\n");
  EXPECT_EQ(mode_of(victim), 0644u);
  // Nothing stays installed after a failed set-up.
  EXPECT_TRUE(kiv_log::initialize_logging(std::nullopt));
}

// The log directory may lie in a shared sticky directory (no XDG_RUNTIME_DIR): whatever another
// user may have put there first is refused with the path named, and nothing is written to it.
TEST_F(KivLog, UnsafeLogLocationsAreRefused) {
  // Giving a file to another user needs root, so those cases are skipped for anyone else.
  const bool root = ::geteuid() == 0;
  const uid_t other = 65534;  // nobody
  auto tavilog = log_.parent_path();
  auto quoted = [](const fs::path& p) { return base::debug_string(p.string()); };
  struct Case {
    const char* name;
    bool needs_root;
    std::function<fs::path()> plant;  // plants the trap; the file that must stay untouched
    // Compared as a prefix, which leaves the system's reason open for the link at the directory
    // and the second uid open for the ownership cases.
    std::string expected;             // the start of the error message
  };
  const auto victim = dir_ / "victim";
  const std::vector<Case> cases = {
      {"symbolic link at the log file", false,
       [&] {
         fs::create_directories(tavilog);
         fs::create_symlink(victim, log_);
         return victim;
       },
       quoted(log_) + ": Too many levels of symbolic links (os error 40)"},
      {"symbolic link at the log directory", false,
       [&] {
         fs::create_directories(dir_ / "elsewhere");
         fs::create_directories(tavilog.parent_path());
         fs::create_symlink(dir_ / "elsewhere", tavilog);
         // Does not exist yet: it is the file that would appear if the directory link were
         // followed.
         return dir_ / "elsewhere/kiv_desktop.log";
       },
       quoted(tavilog) + ": "},
      {"log directory of another user", true,
       [&] {
         fs::create_directories(tavilog);
         ::chmod(tavilog.c_str(), 0777);
         // With mode 0777 write access proves nothing, so it is the owner check that has to
         // refuse.
         EXPECT_EQ(::chown(tavilog.c_str(), other, other), 0);
         return log_;
       },
       "log directory " + quoted(tavilog) + " is owned by uid 65534"},
      {"log file of another user", true,
       [&] {
         dir_.write("run/tavilog/kiv_desktop.log", "");
         ::chmod(log_.c_str(), 0666);
         EXPECT_EQ(::chown(log_.c_str(), other, other), 0);
         return log_;
       },
       "log file " + quoted(log_) + " is owned by uid 65534"},
      {"hard-linked log file", false,
       [&] {
         fs::create_directories(tavilog);
         // The file is regular and owned by this user, so the link count of 2 is the one thing
         // that gives it away.
         fs::create_hard_link(victim, log_);
         return victim;
       },
       "log file " + quoted(log_) + " has 2 links"},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;
    std::error_code ec;
    fs::remove_all(dir_ / "run", ec);
    fs::remove_all(dir_ / "elsewhere", ec);
    fs::remove(victim, ec);
    // Written before `plant` runs, because the hard link needs an existing file to point to.
    dir_.write("victim", "keep me\n");
    auto untouched = c.plant();
    // A missing file counts as empty, here and in the comparison after logging.
    std::string before = fs::exists(untouched) ? test_support::TempDir::read(untouched) : "";
    {
      auto guard = kiv_log::initialize_logging(log_);
      ASSERT_FALSE(guard) << c.name;
      EXPECT_TRUE(guard.error().message().starts_with(c.expected)) << c.name << ": " << guard.error().message();
    }
    // Logged with no guard alive, to show that the refused set-up left no sink writing to the
    // planted file.
    KIV_ERROR("must reach no planted file");
    base::log::flush();
    EXPECT_EQ(fs::exists(untouched) ? test_support::TempDir::read(untouched) : "", before) << c.name;
    EXPECT_TRUE(kiv_log::initialize_logging(std::nullopt)) << c.name;  // nothing stays installed
  }
}

TEST_F(KivLog, AWiderLogDirectoryOfOursIsNarrowed) {
  fs::create_directories(log_.parent_path());
  ::chmod(log_.parent_path().c_str(), 0755);  // as an older version made it
  {
    auto guard = kiv_log::initialize_logging(log_);
    ASSERT_TRUE(guard) << guard.error().message();
    KIV_ERROR("logged");
  }
  EXPECT_EQ(mode_of(log_.parent_path()), 0700u);
  EXPECT_EQ(mode_of(log_), 0600u);
  EXPECT_NE(read_log(log_).find("logged"), std::string::npos);
}

TEST_F(KivLog, UncreatableDirectoryIsAnError) {
  // A regular file stands where the parent directory belongs, so "run/tavilog" cannot be created
  // beneath it.
  dir_.write("run", "a file where the directory should be");
  auto guard = kiv_log::initialize_logging(log_);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().kind(), kiv_log::Error::Kind::Io);
}

// The instances are processes of their own, each a new run of this case (a forked copy of a test
// process with threads may inherit a lock another thread held, and its own threads then wait on
// it for good): the running one starts the second while it runs. Both write the log file of this
// process's fixture.
TEST_F(KivLog, SecondStartLeavesTheRunningInstancesLogIntact) {
  constexpr const char* kInstance = "KIV_LOG_TEST_INSTANCE";
  constexpr const char* kFile = "KIV_LOG_TEST_FILE";
  // The same body plays three parts: the outer test process sets the variables and starts the
  // running instance, which starts the second one. kInstance tells the two children apart.
  if (test_support::in_child()) {
    const fs::path file = std::getenv(kFile);
    if (std::string_view(std::getenv(kInstance)) == "second") {
      // Sets up logging, finds the running instance and exits.
      auto guard = kiv_log::initialize_logging(file, kiv_log::SizeRule::Deferred);
      ASSERT_TRUE(guard) << guard.error().message();
      KIV_ERROR("instance B found A");
      // Leaves without applying the size rule; the guard's end appends the held line to the shared
      // file.
      return;
    }
    // The running instance: applies the size rule, logs, starts the second, logs again.
    auto guard = kiv_log::initialize_logging(file, kiv_log::SizeRule::Deferred);
    ASSERT_TRUE(guard) << guard.error().message();
    // Without this the first line would stay queued until the guard ended, and would land after
    // the growth below instead of at the start.
    ASSERT_TRUE(guard->apply_size_rule());
    KIV_ERROR("instance A running");
    // The line has to be in the file before it is grown, or it would be appended past the new end.
    base::log::flush();
    // Its log has grown past the limit while it runs.
    fs::resize_file(file, kiv_log::MAX_LOG_FILE_SIZE + 100);
    const auto inode = inode_of(file);
    // A second start while it runs.
    auto env = test_support::current_environment();
    env[kInstance] = "second";
    // Returns with the exit status, so the second instance has finished, and its line is written,
    // before this one logs again. The file path reaches it through the copied environment.
    auto second = test_support::run_current_test_in_child(env);
    EXPECT_EQ(second.status, 0) << second.output;
    // The file is open for appending, so this line goes after what the other process wrote, not at
    // this descriptor's old position.
    KIV_ERROR("instance A still running");
    EXPECT_EQ(inode_of(file), inode);
    return;
  }
  auto env = test_support::current_environment();
  env[kInstance] = "running";
  env[kFile] = log_.string();
  auto running = test_support::run_current_test_in_child(env);
  ASSERT_EQ(running.status, 0) << running.output;

  std::string text = test_support::TempDir::read(log_);
  // The file was grown to the limit plus 100 bytes and both later lines come on top, so a smaller
  // size would mean it was deleted or truncated.
  EXPECT_GT(text.size(), kiv_log::MAX_LOG_FILE_SIZE + 100);
  EXPECT_TRUE(text.find("instance A running\n") < 200) << text.substr(0, 200);
  size_t b = text.find("instance B found A\n");
  size_t a_again = text.find("instance A still running\n");
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(a_again, std::string::npos);
  EXPECT_GT(b, kiv_log::MAX_LOG_FILE_SIZE);
  EXPECT_GT(a_again, b);
}

TEST_F(KivLog, DesktopLogFileIsInTheLogDirectory) {
  test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
  auto path = kiv_log::desktop_log_file();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::path("/run/user/4242/tavilog/kiv_desktop.log"));
}

// Needs no fixture: the errors are built directly and touch none of the logging state.
TEST(KivLogError, Texts) {
  kiv_log::Error io(base::IoError::from_errno(ENOENT));
  EXPECT_EQ(io.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(fmt::format("{}", io), io.message());
  auto poisoned = kiv_log::Error::filter_reload(kiv_log::Error::ReloadFailure::LockPoisoned);
  EXPECT_EQ(poisoned.message(), "lock poisoned");
}

}  // namespace
