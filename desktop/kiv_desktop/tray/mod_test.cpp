// The tray's menu for the three log-in states, its dispatch into a recording proxy with the
// telemetry report, and the update flow against a loopback release server with a dialog
// responder that answers as the case says.
#include "kiv_desktop/tray/mod.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/log.hpp"
#include "base/overload.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/testdata/local_client.hpp"
#include "kiv_install/testdata/release_server.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_telemetry/lib.hpp"
#include "kiv_telemetry/testdata/fakes.hpp"
#include "kiv_util/constants.hpp"
#include "kiv_util/sha256.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop::tray {
namespace {

namespace fs = std::filesystem;
using kiv_desktop::testing::ChannelProxy;
using kiv_desktop::testing::debug_events;
using kiv_desktop::testing::to_window;
using kiv_util::constants::APP_VERSION;

// The menu as lines: "label" for an enabled item with its id, "(label)" for a disabled one, "*"
// before a label with an icon, "--" for a separator.
std::vector<std::string> lines(const webview_shell::Menu& menu) {
  // One string per top-level item, so a whole menu can be compared with a list literal and a
  // mismatch prints readably.
  std::vector<std::string> out;
  for (const auto& item : menu.items()) {
    if (item.kind == webview_shell::MenuItem::Kind::Separator) {
      out.push_back("--");
      continue;
    }
    std::string line = (item.icon ? "*" : "") + (item.enabled ? item.label : "(" + item.label + ")");
    // Info lines carry no id, so they get no "#" part; an id that slipped into one would show up
    // here.
    if (!item.id.empty()) line += " #" + item.id;
    if (item.submenu) {
      // Submenus go through the same function and are folded into the parent's line, each item in
      // its own brackets.
      for (const auto& sub : lines(*item.submenu)) line += " [" + sub + "]";
    }
    out.push_back(line);
  }
  return out;
}

// The same conversion as get_context_menu, but from given elements, so the onboarding flag is not
// read from the state table.
webview_shell::Menu to_menu(const std::vector<MenuElement>& elements) {
  webview_shell::Menu menu;
  for (const auto& e : elements) e.add_to_menu(menu);
  return menu;
}

TEST(TrayMenu, ElementsForTheThreeStates) {
  // The part every state shares; each case supplies only the head in front of it.
  const std::vector<std::string> tail = {"--",
                                         "User Guide #user-manual",
                                         "Orvane Tavi not working? #not-working",
                                         "--",
                                         "(Version: " + std::string(APP_VERSION) + ")",
                                         "Check for updates... #update",
                                         "--",
                                         "Quit Orvane Tavi #quit"};
  struct Case {
    bool logged_in;
    bool onboarded;
    std::vector<std::string> head;
  };
  // Four inputs for three menus: once logged in, the onboarding flag must make no difference, so
  // the first two heads are equal.
  const Case cases[] = {
      {true, false, {"Settings #settings"}},
      {true, true, {"Settings #settings"}},
      {false, true, {"*(Your session has expired)", "Log back in #onboarding"}},
      {false, false, {"*(Orvane Tavi hasn't been set up yet...)", "Get Started #onboarding"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "logged in " << c.logged_in << ", onboarded " << c.onboarded);
    auto want = c.head;
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(lines(to_menu(menu_elements(c.logged_in, c.onboarded))), want);
    EXPECT_EQ(lines(to_menu(menu_elements(c.logged_in, c.onboarded))), want);  // built anew, the same
  }
}

// Covers what menu_elements does not produce: a prefix, a submenu, and an icon on an enabled item.
TEST(TrayMenu, PrefixesAndSubmenus) {
  std::vector<MenuElement> elements = {
      {MenuElement::Entry{std::nullopt, "Text", "a", "Pre"}},
      {MenuElement::SubMenu{"More",
                            {{MenuElement::Info{warning_icon(), "inside"}}, {MenuElement::Separator{}},
                             {MenuElement::Entry{get_icon(), "deep", "b", std::nullopt}}}}},
  };
  // The prefix is joined with one blank, and the submenu's three items, separator included, appear
  // in order on its parent's line.
  EXPECT_EQ(lines(to_menu(elements)),
            (std::vector<std::string>{"Pre Text #a", "More [*(inside)] [--] [*deep #b]"}));
}

TEST(TrayMenu, EmbeddedImages) {
  auto icon = get_icon();
  auto warning = warning_icon();
  for (const auto* image : {&icon, &warning}) {
    EXPECT_EQ(image->width(), 36u);
    EXPECT_EQ(image->height(), 36u);
  }
  std::size_t opaque = 0;
  // Four bytes per pixel, with alpha last.
  for (std::size_t i = 0; i < icon.rgba().size(); i += 4) {
    // The colour of a fully transparent pixel is not visible, so it is not checked.
    if (icon.rgba()[i + 3] == 0) continue;
    ++opaque;
    // The AND of the three channels is 0xff only if each of them is: 0xff, 0xff and 0xfe would
    // give 0xfe. So every visible pixel must be pure white, whatever its alpha.
    EXPECT_EQ(icon.rgba()[i] & icon.rgba()[i + 1] & icon.rgba()[i + 2], 0xff) << "pixel " << i / 4;
  }
  // Without this a fully transparent image would pass, as the loop would have checked nothing.
  EXPECT_GT(opaque, 50u);
  // Byte offset of the pixel in row 18, column 18: 18 * 36 + 18 = 666 pixels, times 4 is 2664. The
  // next four bytes are its red, green, blue and alpha.
  const std::size_t centre = (18 * 36 + 18) * 4;
  EXPECT_EQ(std::vector<int>(warning.rgba().begin() + centre, warning.rgba().begin() + centre + 4),
            (std::vector<int>{0xff, 0xb3, 0x00, 0xff}));
  EXPECT_EQ(warning.rgba()[3], 0);  // a transparent corner
}

// Each activation also reaches the metrics service as a menu-bar action with its item.
TEST(TrayActions, DispatchAndTelemetry) {
  REQUIRE_OWN_PROCESS();
  kiv_telemetry::testdata::TelemetryFakes telemetry;
  test_support::TempDir dir;
  test_support::ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  kiv_settings::testing::ScopedGlobals globals;
  // The desktop's URL opener, standing in for the browser.
  const fs::path opened = dir / "opened";
  dir.write("bin/xdg-open", "#!/bin/sh\necho \"$@\" > " + test_support::shell_quoted(opened) + "\n");
  ::chmod((dir / "bin/xdg-open").c_str(), 0755);
  test_support::ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));

  // The expected text has the navigation before the show, so it also fixes the order inside the
  // batch.
  auto navigate = [](std::string path) {
    return to_window("dashboard", "Batch([NavigateRelative { path: \"" + path + "\" }, Show])");
  };
  struct Case {
    std::string id;
    std::vector<std::string> sent;
  };
  // The "update" id is left out because it would start the real flow, which the tests below run in
  // a child process. "Settings" and the empty id stand for unknown items; "user-manual" is known
  // but sends no event, as it only spawns a task.
  const Case cases[] = {
      {"settings", {navigate("/autocomplete")}},
      {"onboarding", {navigate("/")}},
      {"not-working", {navigate("/help")}},
      {"quit", {"ControlFlow(ExitWithCode(0))"}},
      {"Settings", {}},
      {"", {}},
      {"user-manual", {}},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    base::log::ScopedCapture log;
    auto loop = ChannelProxy::make();
    handle_event(webview_shell::MenuEvent{c.id}, loop.proxy);
    ids.push_back(c.id);
    // The count is cumulative: the third case waits for three posts. Waiting inside the loop also
    // finishes one case's report before the next click.
    EXPECT_TRUE(test_support::wait_until([&] { return telemetry.posts().size() == ids.size(); }, std::chrono::seconds(60)));
    EXPECT_EQ(debug_events(loop), c.sent);
    // Only these two ids may reach the trace line; for "user-manual" the log must stay without it
    // although no event was sent.
    const bool unhandled = c.id == "Settings" || c.id.empty();
    EXPECT_EQ(log.contains("Unhandled tray event"), unhandled);
  }
  std::vector<std::string> items;
  for (auto post : telemetry.wait_for_posts(ids.size())) {
    EXPECT_EQ(post.name, "sayloomterminal_menuBarActioned");
    items.push_back(post.metadata["sayloomterminal_menuBarItem"]);
  }
  // Both lists are sorted, so the check is that each id was reported exactly once, not in which
  // order the posts are listed.
  std::sort(items.begin(), items.end());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(items, ids);
  // The guide opens in a task separate from the telemetry, so its end needs a wait of its own. The
  // shell creates the file empty before echo writes to it, hence the size check besides the
  // existence check.
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(opened) && fs::file_size(opened) > 0; }));
  // The newline is the one echo adds. An exact match also shows that the opener got the address as
  // its only argument.
  EXPECT_EQ(test_support::TempDir::read(opened), std::string(user_guide_url()) + "\n");
}

// --- the update flow ----------------------------------------------------------------------

// The dialog side of the event loop: every message dialog is reported to the parent in order,
// and a question is answered as "TRAY_TEST_ANSWER" says (yes, no, cancel, or close: the reply
// channel goes without an answer).
class Responder final : public event::EventSender {
 public:
  std::expected<void, event::Event> send(event::Event e) const override {
    auto* request = event::get_if<event::Event::ShowMessageNotification>(e);
    // Events other than message dialogs are accepted and dropped, so the sender never sees an
    // error.
    if (!request) return {};
    auto& n = request->notification;
    // Numbering the keys keeps the order: the first dialog is "dialog0", the next "dialog1".
    test_support::child_report("dialog" + std::to_string(count_++),
                               n.title + "|" + n.body + (n.buttons ? "|buttons" : ""));
    // Only a question carries a reply sender; informative dialogs are reported and need no answer.
    if (n.buttons_result) {
      // The variable must be set, since a std::string cannot be built from a null pointer; Release
      // puts it into every child's environment.
      const std::string answer = std::getenv("TRAY_TEST_ANSWER");
      if (answer == "yes") (void)n.buttons_result->try_send(event::MessageDialogResult::yes());
      if (answer == "no") (void)n.buttons_result->try_send(event::MessageDialogResult::no());
      // With any other value, such as "none", nothing is sent. The event is destroyed when this
      // function returns and takes the reply sender with it, which the flow sees as a dialog
      // closed without an answer.
      if (answer == "cancel") (void)n.buttons_result->try_send(event::MessageDialogResult::cancel());
    }
    return {};
  }

 private:
  // Mutable because send is const and the proxy holds the responder as a pointer to const.
  mutable int count_ = 0;
};

void child_flow() {
  base::log::ScopedCapture log;
  event::Proxy proxy(std::make_shared<const Responder>());
  // Runs the flow to its end on this thread, so all its dialogs and log lines exist before the
  // lines below look for them.
  base::block_on(update_flow(kiv_os_shim::Context::create(), proxy));
  for (const auto* line : {"Failed to get file type", "User declined to update, returning",
                           "Unexpected result from the dialog", "No result from the dialog received"}) {
    // The parent cannot see the child's captured log, so the lines of interest are passed on as
    // reported values.
    if (log.contains(line)) test_support::child_report("log", line);
  }
  // Reached only if the flow returns. The parent uses it to tell a finished flow from a process
  // that ended inside the update.
  test_support::child_report("done", "1");
}

struct Release {
  kiv_install::testing::ReleaseServer server;
  test_support::TempDir dir;
  // Initialised from dir, so it has to stay declared after it.
  fs::path appimage = dir / "apps/Tavi.AppImage";
  std::string new_body = "#!/bin/sh\nexit 0\n";
  std::map<std::string, std::string> env;

  Release() {
    // Recognisable content: the tests read this file afterwards to see whether the update replaced
    // it.
    dir.write("apps/Tavi.AppImage", "old AppImage");
    ::chmod(appimage.c_str(), 0755);
    fs::create_directories(dir / "data/orvane-tavi");
    // The environment for the child only; home, data, metadata and temporary files all point into
    // this release's own directory. The answer starts as "none", so a case that sets nothing
    // leaves the question unanswered.
    env = {{"HOME", dir.path().string()},
           {"XDG_DATA_HOME", (dir / "data").string()},
           {"TAVI_DESKTOP_RELEASE_URL", server.url()},
           {"TAVI_BUNDLE_METADATA_PATH", (dir / "metadata.json").string()},
           {"TMPDIR", dir.path().string()},
           {"TRAY_TEST_ANSWER", "none"}};
  }
  void offer(std::string_view version, std::string_view file_type) {
    server.offer(version, new_body, "pkg/new", file_type);
  }
  void appimage_build() {
    // Makes the child look like a running AppImage: the variable names the file to replace, and
    // the metadata gives the package kind that lets the flow ask its question. Cases without this
    // call get no question.
    env["APPIMAGE"] = appimage.string();
    dir.write("metadata.json", R"({"packaged_as": "appImage"})");
  }
};

TEST(TrayUpdate, DialogsOfTheFlow) {
  // The same test body runs in both processes: the child takes this branch and returns, the parent
  // goes on to start children and judge their reports.
  if (test_support::in_child()) return child_flow();
  const std::string up_to_date =
      "Orvane Tavi is already up to date|Version " + std::string(APP_VERSION);
  const std::string offered =
      "A new version of Orvane Tavi is available|New Version: 99.0.0\nCurrent Version: " + std::string(APP_VERSION);
  const std::string question = offered + "\nWould you like to update now?|buttons";
  struct Case {
    std::string name;
    std::function<void(Release&)> setup;
    std::vector<std::string> dialogs;
    std::string log;
  };
  // Each case names the dialogs in order and the one log line expected; an empty log means none of
  // the watched lines appeared. The check error comes from a server with nothing offered, and the
  // missing metadata file makes the file type lookup fail.
  const Case cases[] = {
      {"up to date", [](Release& r) { r.offer(APP_VERSION, "appImage"); }, {up_to_date}, ""},
      {"check error", [](Release&) {}, {"An error occurred while checking for updates|error decoding response body: "}, ""},
      {"not an AppImage",
       [](Release& r) {
         r.offer("99.0.0", "deb");
         r.dir.write("metadata.json", R"({"packaged_as": "deb"})");
       },
       {offered},
       ""},
      {"no bundle metadata", [](Release& r) { r.offer("99.0.0", "appImage"); }, {offered}, "Failed to get file type"},
      {"answered No",
       [](Release& r) {
         r.offer("99.0.0", "appImage");
         r.appimage_build();
         r.env["TRAY_TEST_ANSWER"] = "no";
       },
       {question},
       "User declined to update, returning"},
      {"answered Cancel",
       [](Release& r) {
         r.offer("99.0.0", "appImage");
         r.appimage_build();
         r.env["TRAY_TEST_ANSWER"] = "cancel";
       },
       {question},
       "Unexpected result from the dialog"},
      {"closed without an answer",
       [](Release& r) {
         r.offer("99.0.0", "appImage");
         r.appimage_build();
       },
       {question},
       "No result from the dialog received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server, directory and environment per case, so an offer or answer cannot carry over
    // to the next.
    Release r;
    c.setup(r);
    auto child = test_support::run_current_test_in_child(r.env);
    ASSERT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(child.values["done"], "1");
    std::vector<std::string> dialogs;
    // Counts up until the first missing number, which works because the child numbers its dialogs
    // without gaps.
    for (int i = 0; child.values.contains("dialog" + std::to_string(i)); ++i) {
      dialogs.push_back(child.values["dialog" + std::to_string(i)]);
    }
    // An assertion, not an expectation: the next loop indexes both lists with the same counter.
    ASSERT_EQ(dialogs.size(), c.dialogs.size()) << child.output;
    // Compared by prefix because the check error continues with details that the case leaves out.
    for (std::size_t i = 0; i < dialogs.size(); ++i) EXPECT_TRUE(dialogs[i].starts_with(c.dialogs[i])) << dialogs[i];
    // A key the child never reported reads as an empty string, which matches the cases that expect
    // no log line.
    EXPECT_EQ(child.values["log"], c.log);
    // In none of these cases did the user say Yes, so the installed file must be untouched.
    EXPECT_EQ(test_support::TempDir::read(r.appimage), "old AppImage");
  }
}

// Yes: the "updating in the background" message, then the AppImage is swapped and the process
// ends with exit code 0 from inside the update run.
TEST(TrayUpdate, AcceptingRunsTheUpdate) {
  if (test_support::in_child()) return child_flow();
  Release r;
  r.offer("99.0.0", "appImage");
  r.appimage_build();
  r.env["TRAY_TEST_ANSWER"] = "yes";
  // The update ends the child, as it ends the desktop process.
  auto child = test_support::run_current_test_in_child(r.env, {}, test_support::ChildEnd::kEndsTheProcess);
  EXPECT_EQ(child.status, 0) << child.output;
  // No "done" report: the flow never returned to child_flow, so the process ended inside the
  // update run.
  EXPECT_EQ(child.values.count("done"), 0u);
  // The first dialog is the question; the message about the background update may come only after
  // it was answered.
  EXPECT_TRUE(child.values["dialog0"].ends_with("|buttons"));
  EXPECT_EQ(child.values["dialog1"],
            "Orvane Tavi is updating in the background|You can continue to use Orvane Tavi while it updates");
  // Neither an error nor an "already up to date" message follows a successful update.
  EXPECT_EQ(child.values.count("dialog2"), 0u);
  // The file at the old path now has the offered content, so the swap was done before the process
  // ended.
  EXPECT_EQ(test_support::TempDir::read(r.appimage), r.new_body);
}

}  // namespace
}  // namespace kiv_desktop::tray
