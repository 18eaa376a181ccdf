/*
 * Runs the settings getters, the changers and the key-binding loader against real files, and
 * checks the bytes on disk as well as the values returned. The fixture points XDG_DATA_HOME at a
 * temporary directory, and write_file puts raw text where the settings code will look for it.
 * After load_into_global, getters answer from the shared map and a change saves that whole map;
 * without it, a getter or change goes to the file. Some tests add competing threads, a child
 * process that holds the file's lock, or a file system with no room left.
 */
#include "kiv_settings/settings.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/log.hpp"
#include "kiv_settings/keybindings.hpp"
#include "kiv_settings/lib.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace {

using kiv_settings::Error;
using kiv_settings::Json;
using kiv_settings::OldSettings;
using kiv_settings::SETTINGS_DATA;
using kiv_settings::SettingsMap;
namespace settings = kiv_settings::settings;
using test_support::TempDir;
using kiv_settings::testing::Child;

// Gives a test its own data home, so it starts with no settings file until it writes one or calls
// something that creates one.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { use_data_home(dir_.path()); }

  void use_data_home(const std::filesystem::path& home) {
    data_home_.set(home.string());
    // Must match the path the settings code derives from XDG_DATA_HOME, since the helpers below
    // open this file directly.
    file_ = home / "orvane-tavi" / "settings.json";
  }
  // Plays the part of an outside editor: it overwrites the file in place, takes neither the
  // process lock nor the flock, and leaves a loaded global map stale.
  std::filesystem::path write_file(std::string_view content) {
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << content;
    return file_;
  }
  std::string file_content() const { return TempDir::read(file_); }
  static mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  // The umask can only be read by setting it, so it is zero for a moment and then put back. It
  // belongs to the whole process: a file another thread creates in between would get wider
  // permissions.
  static mode_t umask_now() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }

  // Declared first and so destroyed last, after data_home_ and globals_ have gone.
  TempDir dir_;
  std::filesystem::path file_;
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", std::nullopt};
  kiv_settings::testing::ScopedGlobals globals_;
};

// A flock belongs to the open file description, so this fresh descriptor conflicts with a holder
// in any process, this one included. If the attempt does get the lock, closing the descriptor
// gives it up at once. A file that cannot be opened counts as not locked.
bool locked_elsewhere(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

TEST_F(SettingsTest, MissingFileAndDirectoryAreCreatedHoldingBraces) {
  ASSERT_TRUE(OldSettings::load_into_global());
  EXPECT_EQ(file_content(), "{}");
  // Loading creates the file with 0666 less the umask, for example 0644 under 022, whereas a save
  // that creates it uses 0600.
  EXPECT_EQ(mode_of(file_), 0666 & ~umask_now());
  auto view = SETTINGS_DATA()->read();
  ASSERT_TRUE(view);
  EXPECT_TRUE((*view)->empty());
}

TEST_F(SettingsTest, SaveCreatesPrivateFileInWrittenForm) {
  // The keys are given as b, a to show that the written form is sorted.
  auto store = OldSettings::new_from_map(SettingsMap{{"b", 1}, {"a", Json::array({true})}});
  ASSERT_TRUE(store.save_to_file());
  EXPECT_EQ(file_content(), "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
  EXPECT_EQ(mode_of(file_), 0600u);
  // The new text is shorter than the old, so this also depends on the file being cut to length;
  // otherwise the tail of the first save would follow the braces.
  ASSERT_TRUE(OldSettings::new_from_map({}).save_to_file());
  EXPECT_EQ(file_content(), "{}");
}

TEST_F(SettingsTest, LoadFailuresAreLoggedAndLeaveTheFileAlone) {
  // The position is where parsing gives up. "[1, 2]" and "42" are valid JSON but not objects, so
  // they are refused at the first character. In the last case the object ends at column 11 and
  // "trailing" starts at 13; its "tr" still fits the literal true, and the "a" at column 15 does
  // not.
  struct Case {
    const char* content;
    std::size_t line;
    std::size_t column;
  } cases[] = {{"", 1, 1}, {"[1, 2]", 1, 1}, {"42", 1, 1}, {"{\"a\": true} trailing", 1, 15}};
  for (const auto& c : cases) {
    write_file(c.content);
    base::log::ScopedCapture capture;
    auto r = OldSettings::load_into_global();
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error().kind(), Error::Kind::JsonError);
    ASSERT_NE(r.error().json_error(), nullptr);
    EXPECT_EQ(r.error().json_error()->line(), c.line) << c.content;
    EXPECT_EQ(r.error().json_error()->column(), c.column) << c.content;
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Failed to load json file into global backend");
    EXPECT_EQ(records[0].target, "kiv_settings");
    EXPECT_EQ(records[0].level, base::log::Level::Error);
    EXPECT_EQ(records[0].field("err"), r.error().message());
    EXPECT_EQ(records[0].field("file_content"), c.content);
    EXPECT_EQ(file_content(), c.content);
    // The global map counts as loaded even after the failure, only empty, so later getters find no
    // keys instead of reporting the parse error again.
    auto view = SETTINGS_DATA()->read();
    ASSERT_TRUE(view);
    EXPECT_TRUE((*view)->empty());
  }
}

TEST_F(SettingsTest, UnparsableFileIsCopiedAsideBeforeTheFirstRewrite) {
  write_file("{\"keep\": \"me\",");
  ASSERT_FALSE(OldSettings::load_into_global());
  base::log::ScopedCapture capture;
  // The failed load left an empty map, so this save writes nothing but the new key over the broken
  // text. The backup is then the one place where "keep" survives.
  ASSERT_TRUE(settings::set_value("new", 1));
  EXPECT_EQ(file_content(), "{\n  \"new\": 1\n}");
  std::vector<std::filesystem::path> backups;
  for (const auto& e : std::filesystem::directory_iterator(file_.parent_path())) {
    if (e.path().filename().string().starts_with("settings.json.bak-")) backups.push_back(e.path());
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(TempDir::read(backups[0]), "{\"keep\": \"me\",");
  EXPECT_EQ(mode_of(backups[0]), 0600u);
  EXPECT_TRUE(capture.contains("copied aside"));
  // Only once.
  ASSERT_TRUE(settings::set_value("other", 2));
  // A second backup would get a name of its own, by a later time or a "-1" suffix, so it would
  // raise this count and not overwrite the first.
  std::size_t count = 0;
  for (const auto& e : std::filesystem::directory_iterator(file_.parent_path())) {
    count += e.path().filename().string().starts_with("settings.json.bak-");
  }
  EXPECT_EQ(count, 1u);
}

TEST_F(SettingsTest, ValidFileIsLoadedAndNotRewritten) {
  // The uneven spacing is deliberate: the pretty writer would not produce it, so equal bytes show
  // that loading did not rewrite the file.
  const char* content = "{\"app.launchOnStartup\": false,   \"x\": [1]}";
  write_file(content);
  ASSERT_TRUE(OldSettings::load_into_global());
  EXPECT_EQ(file_content(), content);
  auto view = SETTINGS_DATA()->read();
  ASSERT_TRUE(view);
  EXPECT_EQ(Json(**view), Json::parse(content));
}

TEST_F(SettingsTest, TypedGetters) {
  write_file(R"({
    "app.launchOnStartup": false, "bool.word": "false", "autocomplete.disable": true,
    "h.200": 200, "h.200.5": 200.5, "h.200.0": 200.0, "h.max": 18446744073709551615, "h.neg": -5,
    "h.i64max": 9223372036854775807, "h.digits": "42", "s": "text", "s.five": "5", "n5": 5, "null": null
  })");
  ASSERT_TRUE(OldSettings::load_into_global());

  // Each fallback is the opposite of what a wrong answer would give: "bool.word" holds the text
  // "false", so parsing it would return false where the fallback true is expected.
  EXPECT_TRUE(settings::get_bool_or("missing", true));
  EXPECT_FALSE(settings::get_bool_or("app.launchOnStartup", true));
  EXPECT_TRUE(settings::get_bool_or("bool.word", true));
  EXPECT_TRUE(settings::get_bool_or("autocomplete.disable", false));

  // No key holds 140, so that result means the fallback was used. h.max is above the signed 64-bit
  // maximum and is refused, not wrapped to a negative number, while h.i64max is the largest value
  // that passes.
  struct IntCase {
    const char* key;
    std::int64_t expected;
  } ints[] = {{"h.200", 200},   {"h.200.5", 140},  {"h.200.0", 140}, {"h.max", 140},
              {"h.neg", -5},    {"h.digits", 140}, {"missing", 140}, {"h.i64max", INT64_MAX}};
  for (const auto& c : ints) EXPECT_EQ(settings::get_int_or(c.key, 140), c.expected) << c.key;
  // The outer result says the settings were read, the inner one whether an integer was found. A
  // value of the wrong type is an empty success, not an error.
  auto digits = settings::get_int("h.digits");
  ASSERT_TRUE(digits);
  EXPECT_FALSE(*digits);

  EXPECT_EQ(settings::get_string("s").value(), "text");
  EXPECT_EQ(settings::get_string("s.five").value(), "5");
  EXPECT_EQ(settings::get_string("n5").value(), std::nullopt);
  EXPECT_EQ(settings::get_string_opt("autocomplete.disable"), std::nullopt);

  EXPECT_EQ(settings::get_value("missing").value(), std::nullopt);
  auto null = settings::get_value("null");
  ASSERT_TRUE(null && *null);
  EXPECT_TRUE((*null)->is_null());
  // Keys match exactly: a dot is part of the name.
  EXPECT_EQ(settings::get_value("app").value(), std::nullopt);
  EXPECT_EQ(settings::get_value("autocomplete").value(), std::nullopt);

  auto store = OldSettings::load();
  ASSERT_TRUE(store && store->is_global());
  EXPECT_EQ(store->get_string("s.five"), "5");
  EXPECT_EQ(store->get_string("n5"), std::nullopt);
}

TEST_F(SettingsTest, PrivateHandleNeverTouchesTheFile) {
  auto s = settings::Settings::with_map(SettingsMap{{"b", true}, {"s", "x"}});
  EXPECT_TRUE(s.get_bool_or("b", false));
  EXPECT_EQ(s.get_string("s").value(), "x");
  EXPECT_EQ(s.get_value("none").value(), std::nullopt);
  // Loading a missing file creates it, so its absence shows that none of the three calls fell
  // through to the global functions.
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(SettingsTest, SetAndRemoveRewriteTheFile) {
  ASSERT_TRUE(OldSettings::load_into_global());
  ASSERT_TRUE(settings::set_value("b", Json{{"y", 1}, {"x", Json::array()}}));
  ASSERT_TRUE(settings::set_value("a", "v"));
  EXPECT_EQ(file_content(), "{\n  \"a\": \"v\",\n  \"b\": {\n    \"x\": [],\n    \"y\": 1\n  }\n}");
  EXPECT_EQ(settings::get_value("b").value(), Json({{"y", 1}, {"x", Json::array()}}));
  // Removing an unknown key succeeds.
  ASSERT_TRUE(settings::remove_value("not-there"));
  ASSERT_TRUE(settings::remove_value("b"));
  EXPECT_EQ(file_content(), "{\n  \"a\": \"v\"\n}");
}

TEST_F(SettingsTest, WithoutGlobalMapEveryCallReadsTheFile) {
  write_file("{\"broken\": ");
  EXPECT_EQ(settings::get_string_opt("broken"), std::nullopt);
  auto s = settings::get_string("broken");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Error::Kind::JsonError);
  EXPECT_TRUE(settings::get_bool_or("broken", true));
  // With no map loaded, the change parses the file before writing, so broken text makes it fail
  // with the file untouched. After a failed load_into_global the same call would succeed and
  // replace the text.
  EXPECT_FALSE(settings::set_value("k", 1));
  EXPECT_EQ(file_content(), "{\"broken\": ");

  write_file("{\"old\": 1}");
  ASSERT_TRUE(settings::set_value("k", "v"));
  EXPECT_FALSE(SETTINGS_DATA()->is_loaded());
  EXPECT_EQ(file_content(), "{\n  \"k\": \"v\",\n  \"old\": 1\n}");
  EXPECT_EQ(settings::get_value("k").value(), Json("v"));
  EXPECT_EQ(settings::get_int_or("old", 0), 1);
}

TEST_F(SettingsTest, ConcurrentChangersLoseNothing) {
  // The pass without a global map has to come first, because the map stays loaded once it is
  // there. Each pass gets a fresh home, so the second does not start with the 80 keys of the
  // first.
  for (bool global : {false, true}) {
    TempDir home;
    use_data_home(home.path());
    if (global) {
      ASSERT_TRUE(OldSettings::load_into_global());
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 10; ++i) {
          // Every thread writes keys of its own, 8 times 10 in all, so a single lost update leaves
          // fewer than 80. The last one, k7.9, holds 7 * 100 + 9 = 709.
          ASSERT_TRUE(settings::set_value(fmt::format("k{}.{}", t, i), t * 100 + i));
        }
      });
    }
    for (auto& th : threads) th.join();
    auto map = kiv_settings::json_text::parse_settings(file_content());
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 80u) << "global=" << global;
    EXPECT_EQ(map->at("k7.9"), 709);
  }
}

TEST_F(SettingsTest, ReloadIntoGlobalTakesAnOutsideEditThatTheNextSaveKeeps) {
  // Without a loaded map the reload only reads.
  write_file("{\"outside\": 1}");
  auto read = OldSettings::reload_into_global();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at("outside"), 1);
  EXPECT_FALSE(SETTINGS_DATA()->is_loaded());

  ASSERT_TRUE(OldSettings::load_into_global());
  write_file("{\"outside\": 2, \"added\": true}");
  ASSERT_TRUE(OldSettings::reload_into_global());
  EXPECT_EQ(settings::get_int_or("outside", 0), 2);
  // A save writes the whole map, so "added" and the new "outside" survive only because the reload
  // took them in first.
  ASSERT_TRUE(settings::set_value("mine", "x"));
  EXPECT_EQ(file_content(), "{\n  \"added\": true,\n  \"mine\": \"x\",\n  \"outside\": 2\n}");

  // A broken file leaves the map as it was.
  write_file("{\"outside\": ");
  EXPECT_FALSE(OldSettings::reload_into_global());
  EXPECT_EQ(settings::get_int_or("outside", 0), 2);
}

TEST_F(SettingsTest, ReloadsBetweenInProcessChangesLoseNoChange) {
  ASSERT_TRUE(OldSettings::load_into_global());
  std::atomic<bool> done{false};
  std::thread reloader([&] {
    while (!done) ASSERT_TRUE(OldSettings::reload_into_global());
  });
  // If the map were changed before the file's locks were taken, a reload could slip in before the
  // save and put the old map back, dropping that key. Both the file and the map are checked for
  // this afterwards.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(settings::set_value(fmt::format("k{}", i), i));
  done = true;
  reloader.join();
  auto map = kiv_settings::json_text::parse_settings(file_content());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 200u);
  EXPECT_EQ(settings::get_int_or("k199", -1), 199);
  // The 14 characters cover exactly the first two entries; k10 comes next, since keys sort as
  // text.
  EXPECT_EQ(kiv_settings::json_text::write_compact(*map).substr(0, 14), "{\"k0\":0,\"k1\":1");
}

TEST_F(SettingsTest, SaveWaitsForAnotherProcessHoldingTheLock) {
  ASSERT_TRUE(OldSettings::load_into_global());
  Child holder({"flock", file_.string(), "sleep", "2"});
  // Without this wait the save could run before the child has taken the lock, and nothing would be
  // measured.
  ASSERT_TRUE(test_support::wait_until([&] { return locked_elsewhere(file_); }));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(settings::set_value("after", true));
  auto waited = std::chrono::steady_clock::now() - start;
  // The child holds the lock for about two seconds, part of which has passed before the clock
  // starts, so the bound is set well below that.
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_EQ(file_content(), "{\n  \"after\": true\n}");
  EXPECT_EQ(holder.wait(), 0);
}

// A mounted tmpfs of a few pages, unmounted when this goes away.
class TinyTmpfs {
 public:
  explicit TinyTmpfs(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at);
    // The outcome is kept so that the destructor unmounts only what was really mounted here.
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
  }
  ~TinyTmpfs() {
    // Detaching works even while a file on the mount is still open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_;
};

// In a child of its own, with a mount namespace of its own, where it is root (of a user namespace
// of its own, unless the test is root already) and so may mount the tmpfs.
TEST_F(SettingsTest, SaveOnFullFileSystemFailsAndKeepsThePreviousContent) {
  if (!test_support::in_child()) RUN_IN_NAMESPACES({.mount = true, .user = test_support::Namespaces::User::Root});
  TinyTmpfs fs(dir_ / "mnt");
  if (!fs.mounted()) return test_support::child_report("skip", "cannot mount a tmpfs here: " + std::string(std::strerror(errno)));
  use_data_home(dir_ / "mnt");
  ASSERT_TRUE(OldSettings::load_into_global());
  ASSERT_TRUE(settings::set_value("kept", "value"));
  std::string before = file_content();

  // Fill the file system.
  {
    int fd = ::open((dir_ / "mnt" / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    // Whole blocks go first, then single bytes use up whatever a partly filled last block leaves,
    // until even one byte is refused.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  // The new text is longer than the old, so its space is reserved first. That reservation is what
  // fails with ENOSPC, before any old byte is overwritten.
  auto r = settings::set_value("big", std::string(32 * 1024, 'y'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::IoError);
  EXPECT_EQ(r.error().io_error()->raw_os_error(), ENOSPC);
  EXPECT_EQ(file_content(), before);
  // The in-memory change stays, and is written once there is room.
  EXPECT_EQ(settings::get_string_opt("big")->size(), 32u * 1024);
  std::filesystem::remove(dir_ / "mnt" / "filler");
  ASSERT_TRUE(settings::set_value("after", 1));
  auto map = kiv_settings::json_text::parse_settings(file_content());
  ASSERT_TRUE(map);
  // The keys are kept, big and after: the later save carried the earlier unsaved change with it.
  EXPECT_EQ(map->size(), 3u);
}

TEST_F(SettingsTest, KeyBindingsOfANamespace) {
  using kiv_settings::keybindings::KeyBinding;
  using kiv_settings::keybindings::KeyBindings;
  write_file(R"({
    "autocomplete.keybindings.tab": "s", "autocomplete.disable": false,
    "autocomplete.keybindings.control+n": "next", "autocomplete.keybindings.": "empty",
    "autocomplete.keybindings.b": true, "autocomplete.keybindings.a": 1,
    "autocomplete.keybindings.x.y": "dotted",
    "other.keybindings.tab": "o", "x.autocomplete.keybindings.tab": "x", "autocomplete.keybindingsX": "no"
  })");
  // Each pair is the value, then the rest of the key after "autocomplete.keybindings.", in sorted
  // key order. That rest may be empty or contain dots. Values that are not strings are left out,
  // and so are keys that merely contain the prefix or lack its final dot.
  std::vector<KeyBinding> expected = {
      {"empty", ""}, {"next", "control+n"}, {"s", "tab"}, {"dotted", "x.y"}};
  // From the file, then from the global map.
  auto from_file = KeyBindings::load_from_settings("autocomplete");
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->bindings(), expected);
  EXPECT_FALSE(SETTINGS_DATA()->is_loaded());
  ASSERT_TRUE(OldSettings::load_into_global());
  auto from_map = KeyBindings::load_from_settings("autocomplete");
  ASSERT_TRUE(from_map);
  EXPECT_EQ(from_map->bindings(), expected);
  // A namespace without bindings is an empty success, unlike a file that cannot be parsed.
  EXPECT_TRUE(KeyBindings::load_from_settings("none")->empty());
}

TEST_F(SettingsTest, KeyBindingsFailWhenTheFileCannotBeParsed) {
  write_file("[");
  auto r = kiv_settings::keybindings::KeyBindings::load_from_settings("autocomplete");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::JsonError);
}

}  // namespace
