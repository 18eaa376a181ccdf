// The file-system watcher against inotifywait on real directories; the settings reload with its
// page notification, diff and bus sends on a real settings file; and the watcher task end to
// end under a temporary home.

#include "kiv_desktop/file_watcher.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "kiv_desktop/notification_bus.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/testdata/globals.hpp"
#include "kiv_desktop/testdata/stoppable_task.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_proto/messages.hpp"
#include "kiv_settings/lib.hpp"
#include "kiv_settings/settings.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop::file_watcher {
namespace {

using kiv_desktop::testing::ChannelProxy;
using notification_bus::JsonNotification;
using test_support::ScopedEnv;
using test_support::TempDir;
namespace fs = std::filesystem;
namespace kiv = kiv_proto::proto::kiv;

// Stores each result as text. The handler runs on the watcher's thread while the test reads, so
// both sides take the lock and seen() returns a copy. The handler keeps `this`, so a Recorder must
// outlive the Watcher it was given to; declaring it first does that.
class Recorder {
 public:
  Watcher::Handler handler() {
    return [this](WatchResult r) {
      std::lock_guard lock(mutex_);
      seen_.push_back(r ? base::debug_string(*r) : "error: " + r.error().message());
    };
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

// inotifywait -m on a directory, its output in a file.
class InotifyWait {
 public:
  // Starts the tool that serves as the reference and returns once its error output says the
  // watches are in place. Without that wait, the first changes could happen before it was looking,
  // and the comparison would fail for no reason of ours.
  explicit InotifyWait(const fs::path& dir) : out_(logs_ / "out"), err_(logs_ / "err") {
    base::process::Command cmd("inotifywait");
    cmd.args({"-m", "--format", "%e %f", "-e", "create", "-e", "modify", "-e", "attrib", "-e", "moved_to", "-e",
              "moved_from", "-e", "delete", "-e", "close_write", dir.string()});
    cmd.set_stdout(base::process::Stdio::file(out_)).set_stderr(base::process::Stdio::file(err_));
    auto child = cmd.spawn();
    if (!child) {
      ADD_FAILURE() << "inotifywait: " << child.error().message();
      return;
    }
    child_.emplace(std::move(*child));
    EXPECT_TRUE(test_support::wait_until([&] { return read(err_).find("Watches established") != std::string::npos; }));
  }
  // Kills the process, which would otherwise go on monitoring, and then waits for it so that no
  // zombie is left. child_ is empty when the spawn failed.
  ~InotifyWait() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait_blocking();
    }
  }
  // "CLOSE_WRITE,CLOSE settings.json" lines so far.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read(out_));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Must stay ahead of out_ and err_, whose initial values are paths inside it.
  TempDir logs_;
  fs::path out_, err_;
  std::optional<base::process::Child> child_;
};

// What our watcher reports for one inotifywait line.
std::string expected_kind(const std::string& events) {
  // Commas are put around both the list and the name so that whole names match: DELETE is not
  // found in "DELETE_SELF". The tests below follow the order of the watcher's own translation.
  auto has = [&](std::string_view e) { return ("," + events + ",").find("," + std::string(e) + ",") != std::string::npos; };
  if (has("CREATE")) return "Create";
  if (has("MODIFY")) return "Modify(Data)";
  if (has("ATTRIB")) return "Modify(Metadata)";
  if (has("MOVED_TO")) return "Modify(Name)";
  if (has("MOVED_FROM") || has("DELETE")) return "Remove";
  if (has("CLOSE_WRITE")) return "Access";
  return "?" + events;
}

// The kinds reported for `name`, with runs of one kind collapsed (the kernel merges an event
// with an identical unread one, which two watchers may see at different times).
std::vector<std::string> collapsed(const std::vector<std::string>& kinds) {
  std::vector<std::string> out;
  for (const auto& k : kinds) {
    // Compares with the last kept entry only, so Data, Data, Access becomes Data, Access, while a
    // kind that returns after a different one is kept.
    if (out.empty() || out.back() != k) out.push_back(k);
  }
  return out;
}

// Works on the recorded debug text. An entry belongs to `file` when it ends with that path, and
// the kind is what stands between "kind: " (6 characters) and that ending. Recorded errors do not
// have this ending and are left out.
std::vector<std::string> ours_for(const std::vector<std::string>& seen, const fs::path& file) {
  std::vector<std::string> kinds;
  std::string suffix = ", path: " + base::debug_string(file) + " }";
  for (const auto& s : seen) {
    if (s.size() > suffix.size() && s.ends_with(suffix)) {
      auto start = s.find("kind: ") + 6;
      kinds.push_back(s.substr(start, s.size() - suffix.size() - start));
    }
  }
  return collapsed(kinds);
}

std::vector<std::string> theirs_for(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<std::string> kinds;
  for (const auto& l : lines) {
    // Splits at the first space, since the event list contains none; a file name with spaces
    // therefore stays whole.
    auto space = l.find(' ');
    if (space != std::string::npos && l.substr(space + 1) == name) kinds.push_back(expected_kind(l.substr(0, space)));
  }
  return collapsed(kinds);
}

// With the default flags the file is created or emptied first. Callers pass other flags to append,
// or to rewrite without creating.
void write_file(const fs::path& p, std::string_view content, int flags = O_WRONLY | O_CREAT | O_TRUNC) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// Rewrites the file in place the way a well-behaved peer does: under its exclusive flock, so a
// reader that takes the lock never sees it half-written.
void write_locked(const fs::path& p, std::string_view content) {
  // Opened without O_TRUNC on purpose: that would empty the file before the lock is held, and a
  // reader holding the lock could see it empty. The truncation below happens under the lock, and
  // closing the descriptor releases it.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// Runs the same file operations past the watcher and inotifywait, and holds both to a written list
// of kinds. If only ours differs, the watcher's translation is at fault; if both differ, the
// kernel reports something other than the list says.
TEST(Watcher, ReportsWhatInotifywaitSeesWithModifySubKinds) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  auto settings = dir / "settings.json";
  // Written before either watch exists, so the creation of this file appears in neither record.
  write_file(settings, "{}");
  Recorder recorder;
  auto watcher = Watcher::create(recorder.handler());
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(dir.path()).has_value());
  InotifyWait oracle(dir.path());

  struct Step {
    const char* what;
    std::function<void()> run;
    const char* name;                   // the entry looked at
    std::vector<std::string> expected;  // the kinds for it, runs collapsed
  };
  std::vector<Step> steps = {
      {"write in place", [&] { write_file(settings, "{\"a\":1}", O_WRONLY | O_TRUNC); }, "settings.json",
       {"Modify(Data)", "Access"}},
      {"chmod", [&] { fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write); }, "settings.json",
       {"Modify(Metadata)"}},
      {"mv tmp settings.json",
       [&] {
         // The events for "tmp" itself are not looked at, because this step names settings.json;
         // for that name the rename is the single event.
         write_file(dir / "tmp", "{\"b\":2}");
         fs::rename(dir / "tmp", settings);
       },
       "settings.json", {"Modify(Name)"}},
      {"create", [&] { write_file(dir / "new", "x"); }, "new", {"Create", "Modify(Data)", "Access"}},
      {"touch", [&] { ::utimensat(AT_FDCWD, (dir / "new").c_str(), nullptr, 0); }, "new", {"Modify(Metadata)"}},
      {"mv away", [&] { fs::rename(dir / "new", dir / "gone"); }, "new", {"Remove"}},
      {"rm", [&] { fs::remove(dir / "gone"); }, "gone", {"Remove"}},
      {"not recursive", [&] { write_file(dir / "sub" / "deeper.json", "{}"); }, "deeper.json", {}},
  };
  for (const auto& step : steps) {
    // Both records only grow, so these sizes mark where the step begins, and the later slices
    // leave out everything reported earlier.
    auto before_ours = recorder.seen().size();
    auto before_theirs = oracle.lines().size();
    step.run();
    auto ours = [&] {
      auto all = recorder.seen();
      return ours_for({all.begin() + static_cast<long>(before_ours), all.end()}, dir / step.name);
    };
    auto theirs = [&] {
      auto all = oracle.lines();
      return theirs_for({all.begin() + static_cast<long>(before_theirs), all.end()}, step.name);
    };
    // A later event seen by both, so that nothing of this step is still on its way.
    std::string marker = std::string("marker-") + std::to_string(&step - steps.data());
    // Each step's marker has its own number, so one left by an earlier step cannot end the wait.
    // Both records keep the order of events, so once the marker is visible in both, the step's own
    // events are there too.
    write_file(dir / marker, "");
    ASSERT_TRUE(test_support::wait_until([&] {
      return !ours_for(recorder.seen(), dir / marker).empty() && !theirs_for(oracle.lines(), marker).empty();
    })) << step.what;
    EXPECT_EQ(ours(), step.expected) << step.what;
    EXPECT_EQ(theirs(), step.expected) << step.what;
  }
  // Looks through the whole record, because a recursive watcher might have reported the nested
  // file under some other path than the one the step compares.
  for (const auto& s : recorder.seen()) EXPECT_EQ(s.find("deeper"), std::string::npos) << s;

  auto missing = (*watcher)->watch(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  // Error 2 is ENOENT: watching a directory that does not exist fails at once and is not kept for
  // later.
  EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos) << missing.error().message();
}

TEST(JsonEqual, OwnEqualityOfSettingsValues) {
  using J = kiv_settings::Json;
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The pair 0 and -0 covers the mixed integer case: the first is read as unsigned, the second as
  // signed. Null against a missing key is unequal because the objects differ in size.
  for (auto c : std::vector<Case>{
           {"1", "1", true},
           {"1", "1.0", false},
           {"1.0", "1.0", true},
           {"1.5", "1.50", true},
           {"-1", "-1", true},
           {"-1", "18446744073709551615", false},
           {"0", "-0", true},
           {"0", "false", false},
           {"null", "null", true},
           {"null", "false", false},
           {"\"1\"", "1", false},
           {"[1, 2]", "[1, 2]", true},
           {"[1, 2]", "[2, 1]", false},
           {"[1]", "[1.0]", false},
           {"{\"a\": 1, \"b\": {\"x\": [true]}}", "{\"b\": {\"x\": [true]}, \"a\": 1}", true},
           {"{\"a\": 1}", "{\"a\": 1.0}", false},
           {"{\"a\": 1}", "{\"a\": 1, \"b\": null}", false},
       }) {
    J a = J::parse(c.a), b = J::parse(c.b);
    EXPECT_EQ(json_equal(a, b), c.equal) << c.a << " vs " << c.b;
    // Tried both ways round because the mixed integer case first picks out the signed side, and a
    // mix-up there could show in one direction only.
    EXPECT_EQ(json_equal(b, a), c.equal) << c.b << " vs " << c.a;
  }
}

// A settings file under a temporary data directory, the pages' subscriptions (the dashboard
// subscribed to settings changes under message id 7), a bus of its own and a proxy.
class Propagation : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(settings_file().parent_path());
    fs::create_directories(home_ / ".cardo");
    // Without a subscription a reload would have no page to notify, and the tests that read the
    // queued events would find it empty.
    notifications_->window_or_insert(webview::window_id::DASHBOARD_ID)
        ->map.insert(kiv::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE, 7);
  }

  fs::path settings_file() const { return home_ / "data" / "orvane-tavi" / "settings.json"; }
  fs::path cookie_file() const { return home_ / ".cardo" / "cookie"; }
  void write_settings(std::string_view content) { write_locked(settings_file(), content); }

  // Built by hand and not through the watcher, so tests can call start() and reload_settings()
  // directly, with no thread or timing involved.
  SettingsPropagation propagation(std::optional<fs::path> cardo = std::nullopt) {
    return SettingsPropagation(loop_.proxy, notifications_, bus_, settings_file(), std::move(cardo));
  }

  // The json_blob of an `Emit` to the dashboard, or why the event is not one.
  static std::string settings_blob(const event::Event& e) {
    const auto* w = event::get_if<event::Event::WindowEvent>(e);
    if (w == nullptr) return "not a window event: " + base::debug_string(e);
    const auto* emit = event::get_if<event::WindowEvent::Emit>(w->window_event);
    if (emit == nullptr || w->window_id != webview::window_id::DASHBOARD_ID) return "not an emit: " + base::debug_string(e);
    // The payload is base64 text around a serialized protobuf message. The id must be the 7
    // registered in SetUp, which shows that the message answers that subscription.
    auto bytes = base::base64::decode(emit->payload);
    auto message = kiv_proto::decode_protobuf<kiv::ServerOriginatedMessage>(std::string_view(*bytes));
    if (!message || message->id() != 7) return "bad message";
    return message->notification().settings_changed_notification().json_blob();
  }

  // Empties the queue, so a second call returns only what was sent after the first.
  std::vector<std::string> blobs() {
    std::vector<std::string> out;
    for (auto& e : loop_.drain()) out.push_back(settings_blob(e));
    return out;
  }

  // Takes what has already been delivered and does not wait. That suffices here because the
  // reloads run on the test's own thread and have finished sending.
  static std::vector<std::string> take(base::broadcast::Receiver<JsonNotification>& rx) {
    std::vector<std::string> out;
    while (auto r = rx.try_recv()) out.push_back(base::debug_string(*r));
    return out;
  }

  // Declared first because the two environment values are built from its path. Members are
  // destroyed in reverse order, so the directory is also the last of them to go.
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv data_env_{"XDG_DATA_HOME", (home_ / "data").string()};
  kiv_desktop::testing::ScopedGlobals globals_;
  ChannelProxy loop_ = ChannelProxy::make();
  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_ =
      std::make_shared<webview::notification::WebviewNotificationsState>();
  std::shared_ptr<notification_bus::NotificationBus> bus_ = std::make_shared<notification_bus::NotificationBus>();
};

TEST_F(Propagation, StartTellsThePopupWhetherItIsEnabled) {
  struct Case {
    const char* file;
    bool enabled;
  };
  // The string "true" is no boolean and so does not disable the popup. The last text breaks off in
  // the middle, the read fails, and the default of enabled stands.
  for (auto c : std::vector<Case>{{"{}", true},
                                  {"{\"autocomplete.disable\": \"true\"}", true},
                                  {"{\"autocomplete.disable\": false}", true},
                                  {"{\"autocomplete.disable\": true}", false},
                                  {"{\"autocomplete.disable\": ", true}}) {
    write_settings(c.file);
    auto p = propagation();
    p.start();
    auto events = loop_.drain();
    ASSERT_EQ(events.size(), 1u) << c.file;
    EXPECT_EQ(base::debug_string(events[0]),
              std::string("WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: SetEnabled(") +
                  (c.enabled ? "true" : "false") + ") }")
        << c.file;
  }
}

TEST_F(Propagation, AnUnreadableFileAtStartMakesTheFirstReloadAddEveryKey) {
  write_settings("{\"a\": ");
  base::log::ScopedCapture logs;
  auto rx = bus_->subscribe_settings("a");
  auto p = propagation();
  p.start();
  EXPECT_TRUE(logs.contains("failed to initialize settings"));
  write_settings("{\"a\": 1}");
  ASSERT_TRUE(p.reload_settings());
  // The failed first read left an empty map to compare with, so the key comes out as New and not
  // as Changed.
  EXPECT_EQ(take(rx), std::vector<std::string>{"New(1)"});
}

TEST_F(Propagation, AReloadSendsThePagesTheWholeSettingsThenEachChangedKey) {
  write_settings("{\"autocomplete.disable\": false, \"n\": 1, \"o\": {\"a\": 1, \"b\": 2}, \"same\": [1]}");
  auto disable = bus_->subscribe_settings("autocomplete.disable");
  auto n = bus_->subscribe_settings("n");
  auto o = bus_->subscribe_settings("o");
  auto same = bus_->subscribe_settings("same");
  auto p = propagation();
  p.start();
  // Discards the SetEnabled event sent by start(), so that blobs() below sees page notifications
  // alone.
  loop_.drain();

  // An unchanged save: the pages get the settings, the bus nothing.
  write_settings("{\"same\": [1], \"o\": {\"a\": 1, \"b\": 2}, \"n\": 1, \"autocomplete.disable\": false}");
  ASSERT_TRUE(p.reload_settings());
  // The text is made from the parsed map, not copied from the file: keys are sorted and spaces
  // gone, although the file was saved in another order.
  EXPECT_EQ(blobs(), std::vector<std::string>{
                         "{\"autocomplete.disable\":false,\"n\":1,\"o\":{\"a\":1,\"b\":2},\"same\":[1]}"});
  EXPECT_TRUE(take(disable).empty() && take(n).empty() && take(o).empty() && take(same).empty());

  // false -> true is one Changed; 1 -> 1.0 is a change; reordered nested keys are not.
  write_settings("{\"autocomplete.disable\": true, \"n\": 1.0, \"o\": {\"b\": 2, \"a\": 1}, \"same\": [1]}");
  ASSERT_TRUE(p.reload_settings());
  EXPECT_EQ(blobs(), std::vector<std::string>{
                         "{\"autocomplete.disable\":true,\"n\":1.0,\"o\":{\"a\":1,\"b\":2},\"same\":[1]}"});
  EXPECT_EQ(take(disable), std::vector<std::string>{"Changed(false, true)"});
  EXPECT_EQ(take(n), std::vector<std::string>{"Changed(1, 1.0)"});
  EXPECT_TRUE(take(o).empty());
  EXPECT_TRUE(take(same).empty());
  EXPECT_FALSE(bus_->has_channel("unsubscribed"));
}

TEST_F(Propagation, RemovalsAndChangesGoOutBeforeAdditionsEachInKeyOrder) {
  write_settings("{\"m.changed\": 1, \"z.old\": 1}");
  auto p = propagation();
  p.start();
  write_settings("{\"a.new\": 2, \"m.changed\": 2, \"b.new\": 3}");
  // The order is read from the debug log because each key has its own receiver, and separate
  // receivers cannot show which key was sent first.
  base::log::ScopedCapture logs(base::log::Level::Debug);
  ASSERT_TRUE(p.reload_settings());
  std::vector<std::string> diff;
  for (const auto& r : logs.records()) {
    // The space after "Setting" matters: it keeps out "Settings file changed", which is logged
    // during the same reload.
    if (r.message.starts_with("Setting ")) diff.push_back(r.message + " " + r.field("key"));
  }
  // The first pass goes over the old keys, m.changed and then z.old. The second adds a.new and
  // b.new, so these come last although they sort first.
  EXPECT_EQ(diff, (std::vector<std::string>{"Setting change m.changed", "Setting removed z.old",
                                            "Setting added a.new", "Setting added b.new"}));
}

TEST_F(Propagation, AnInvalidFilePublishesNothingAndTheNextGoodOneOnlyItsDifferences) {
  write_settings("{\"a\": 1, \"b\": 1}");
  auto a = bus_->subscribe_settings("a");
  auto b = bus_->subscribe_settings("b");
  auto p = propagation();
  p.start();
  loop_.drain();
  base::log::ScopedCapture logs;
  write_settings("{\"a\": 2, \"b\": ");
  // True although the file is cut short: a bad file is logged and the reloads go on, while false
  // is kept for a closed event loop.
  ASSERT_TRUE(p.reload_settings());
  EXPECT_TRUE(logs.contains("Failed to get settings"));
  EXPECT_TRUE(blobs().empty());
  EXPECT_TRUE(take(a).empty());
  // `a` is back at the value read by start(). Since the broken file did not replace that map, only
  // `b` differs.
  write_settings("{\"a\": 1, \"b\": 2}");
  ASSERT_TRUE(p.reload_settings());
  EXPECT_EQ(blobs().size(), 1u);
  EXPECT_TRUE(take(a).empty());
  EXPECT_EQ(take(b), std::vector<std::string>{"Changed(1, 2)"});
}

// Checks, when the page notification is queued, that the bus has sent nothing yet.
class OrderCheckingSender final : public event::EventSender {
 public:
  explicit OrderCheckingSender(base::broadcast::Receiver<JsonNotification>* rx) : rx_(rx) {}
  std::expected<void, event::Event> send(event::Event) const override {
    std::lock_guard lock(mutex_);
    // Looks at the bus at the moment the page event is sent, which is the one time the order can
    // be seen. Once true the flag stays true, and a value found here is taken off the receiver.
    bus_sent_first_ = bus_sent_first_ || rx_->try_recv().has_value();
    ++sends_;
    return {};
  }
  int sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
  }
  bool bus_sent_first() const {
    std::lock_guard lock(mutex_);
    return bus_sent_first_;
  }

 private:
  base::broadcast::Receiver<JsonNotification>* rx_;
  // send() is const in the interface, so the lock, the counter and the flag it changes have to be
  // mutable.
  mutable std::mutex mutex_;
  mutable int sends_ = 0;
  mutable bool bus_sent_first_ = false;
};

TEST_F(Propagation, ThePagesHearBeforeTheBus) {
  write_settings("{\"k\": 1}");
  auto rx = bus_->subscribe_settings("k");
  auto sender = std::make_shared<OrderCheckingSender>(&rx);
  // Constructed directly and not by the fixture's helper, because the checking sender has to take
  // the place of the channel proxy.
  SettingsPropagation p(event::Proxy(sender), notifications_, bus_, settings_file(), std::nullopt);
  p.start();
  write_settings("{\"k\": 2}");
  ASSERT_TRUE(p.reload_settings());
  EXPECT_EQ(sender->sends(), 2);  // SetEnabled, then the page notification
  EXPECT_FALSE(sender->bus_sent_first());
  // Also needed for the order check to mean something: it shows that the bus did send the change,
  // only later.
  EXPECT_EQ(take(rx), std::vector<std::string>{"Changed(1, 2)"});
}

TEST_F(Propagation, AnOutsideEditReachesTheInMemorySettingsAndSurvivesTheNextSave) {
  write_settings("{\"mine\": 0, \"theirs\": 0}");
  ASSERT_TRUE(kiv_settings::OldSettings::load_into_global());
  auto p = propagation();
  p.start();
  write_settings("{\"mine\": 0, \"theirs\": 1}");  // another process
  ASSERT_TRUE(p.reload_settings());
  // Reads through the process-wide settings, not through `p`, to show that the reload updated
  // those as well.
  EXPECT_EQ(kiv_settings::settings::get_int_or("theirs", -1), 1);
  ASSERT_TRUE(kiv_settings::settings::set_value("mine", 2));
  auto saved = kiv_settings::json_text::parse_settings(TempDir::read(settings_file()));
  ASSERT_TRUE(saved);
  // Both edits must be in the file after the save: the other process's 1 and our own 2. A save
  // made from an outdated map would have put the 0 back.
  EXPECT_EQ(saved->at("theirs"), 1);
  EXPECT_EQ(saved->at("mine"), 2);
}

TEST_F(Propagation, AClosedEventLoopEndsTheReloads) {
  write_settings("{}");
  auto p = propagation();
  p.start();
  // Closed after start(), so the false below comes from the reload's own attempt to notify the
  // pages.
  loop_.rx.close();
  EXPECT_FALSE(p.reload_settings());
}

// The watcher task on the real watches of the two directories.
class WatcherTask : public Propagation {
 protected:
  void start_task() {
    auto watched = watch_settings_and_cardo();
    ASSERT_TRUE(watched);
    // The paths are copied and not moved, while the watcher and the queue go to the task on the
    // next line, since a Watcher has a single owner.
    auto p = SettingsPropagation(loop_.proxy, notifications_, bus_, watched->settings_path, watched->cardo_path);
    task_.emplace(file_watcher_task(std::move(watched->watcher), std::move(watched->events), std::move(p)));
    // Waiting for this event also means the first read of the settings is finished. A change the
    // test makes afterwards is then compared with the contents from before it, not swallowed by
    // that read.
    auto first = loop_.rx.blocking_recv_for(std::chrono::seconds(10));  // the start's SetEnabled
    ASSERT_TRUE(first);
  }
  // Waits for a page notification with these settings (the task handles events in order, so
  // every event queued before the one that caused it was handled).
  bool wait_blob(const std::string& want) {
    // One write may cause several events and so several notifications, some with older contents;
    // those are skipped. The limit of 20 and the timeout keep a missing notification from hanging
    // the test.
    for (int i = 0; i < 20; ++i) {
      auto e = loop_.rx.blocking_recv_for(std::chrono::seconds(10));
      if (!e) return false;
      if (settings_blob(*e) == want) return true;
    }
    return false;
  }
  // A settings change of "sync", and its page notification. Renamed into place, so that it is
  // one event: a reload of an earlier in-place write that is handled late cannot read it first.
  void sync() {
    // A new number each time makes the expected text unique, so a notification from an earlier
    // sync cannot be taken for this one.
    ++syncs_;
    // Placed in the same directory so that the rename stays on one file system and is atomic. The
    // events for this temporary name are ignored, because its path is not that of the settings
    // file.
    auto tmp = settings_file().parent_path() / "sync.tmp";
    write_file(tmp, "{\"sync\": " + std::to_string(syncs_) + "}");
    fs::rename(tmp, settings_file());
    EXPECT_TRUE(wait_blob("{\"sync\":" + std::to_string(syncs_) + "}")) << "sync " << syncs_;
  }

  int syncs_ = 0;
  std::optional<kiv_desktop::testing::StoppableTask> task_;
};

TEST_F(WatcherTask, ChmodInPlaceWritesAndRenamesIntoPlaceReloadTheSettings) {
  write_settings("{}");
  auto rx = bus_->subscribe_settings("k");
  start_task();

  // Nothing else has happened since the start: this reload is the chmod's.
  fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(wait_blob("{}"));
  write_settings("{\"k\": 1}");
  EXPECT_TRUE(wait_blob("{\"k\":1}"));
  write_file(settings_file().parent_path() / "tmp", "{\"k\": 2}");
  fs::rename(settings_file().parent_path() / "tmp", settings_file());
  EXPECT_TRUE(wait_blob("{\"k\":2}"));
  // A new file beside it is only logged.
  base::log::ScopedCapture logs(base::log::Level::Trace);
  write_file(settings_file().parent_path() / "other.json", "{}");
  sync();
  EXPECT_TRUE(logs.contains("Settings event"));
  // The final Remove comes from sync(), whose file no longer has "k". Repeated reloads of the same
  // contents add nothing here, since the second finds no difference from the first.
  EXPECT_EQ(take(rx), (std::vector<std::string>{"New(1)", "Changed(1, 2)", "Remove(2)"}));
}

TEST_F(WatcherTask, TheCookieIsSignalledWhenCreatedWrittenOrRenamedIntoPlaceButNotOnChmod) {
  write_settings("{}");
  auto cardo = bus_->subscribe_cardo();
  start_task();
  // Counts the waiting signals and empties the channel, so each step starts from zero. The count
  // is compared only with zero, because a single write can give more than one event.
  auto signals = [&] {
    int n = 0;
    while (cardo.try_recv()) ++n;
    return n;
  };
  struct Step {
    const char* what;
    std::function<void()> run;
    bool signals;
  };
  std::vector<Step> steps = {
      {"create", [&] { write_file(cookie_file(), "a"); }, true},
      {"write", [&] { write_file(cookie_file(), "bb", O_WRONLY | O_APPEND); }, true},
      {"chmod", [&] { fs::permissions(cookie_file(), fs::perms::owner_read); }, false},
      {"touch", [&] { ::utimensat(AT_FDCWD, cookie_file().c_str(), nullptr, 0); }, false},
      {"mv into place",
       [&] {
         // Written in the home directory, which is not watched, so the rename into place is the
         // one event this step causes.
         write_file(home_ / "elsewhere", "c");
         fs::rename(home_ / "elsewhere", cookie_file());
       },
       true},
      {"remove", [&] { fs::remove(cookie_file()); }, false},
  };
  for (const auto& step : steps) {
    step.run();
    // Serves as a barrier. Both directories report through one inotify queue that is handled in
    // order, so when the notification for this later change arrives, the cookie's events have been
    // dealt with. That makes a count of zero meaningful.
    sync();
    EXPECT_EQ(signals() > 0, step.signals) << step.what;
  }
}

TEST_F(WatcherTask, ACookieDirectoryMadeAfterTheStartIsNeverWatched) {
  // Removed before the task starts, because the attempt to watch it is made once, at the start.
  fs::remove_all(home_ / ".cardo");
  write_settings("{}");
  auto cardo = bus_->subscribe_cardo();
  base::log::ScopedCapture logs;
  start_task();
  EXPECT_TRUE(logs.contains("failed to watch cardo dir"));
  fs::create_directories(home_ / ".cardo");
  write_file(cookie_file(), "a");
  // Shows that the task is still running and handling settings, so the missing cookie signal below
  // is not just the result of a stopped task.
  sync();
  EXPECT_FALSE(cardo.try_recv().has_value());
}

TEST(SetupListeners, ADirectoryThatCannotBeWatchedLeavesTheOtherWatched) {
  TempDir home;
  std::filesystem::create_directories(home / ".cardo");
  // The data directory does not exist, so the settings file's directory cannot be watched.
  ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  ScopedEnv home_var("HOME", home.path().string());
  base::log::ScopedCapture logs(base::log::Level::Trace);
  auto watched = watch_settings_and_cardo();
  ASSERT_TRUE(watched.has_value());
  EXPECT_TRUE(logs.contains("failed to watch settings dir"));
  EXPECT_FALSE(logs.contains("watching settings file at"));
  // The empty path is how the failure reaches SettingsPropagation, which then takes no event for a
  // settings change.
  EXPECT_FALSE(watched->settings_path);
  // The log names the directory, which is what is watched, while the returned path names the file
  // that events are compared with.
  EXPECT_TRUE(logs.contains("watching cardo file at " + base::debug_string(home / ".cardo")));
  EXPECT_EQ(watched->cardo_path, home / ".cardo" / "cookie");
}

}  // namespace
}  // namespace kiv_desktop::file_watcher
