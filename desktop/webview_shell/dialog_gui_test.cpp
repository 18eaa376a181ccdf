#include <gtest/gtest.h>

#include <future>

#include "base/runtime.hpp"
#include "webview_shell/dialog.hpp"
#include "webview_shell/gui_test_support.hpp"

namespace webview_shell {
namespace {

using testing::run_capture;

// Shows the dialog with zenity, waits for its window and presses `key` in it.
std::optional<int> answer_with_key(const MessageDialog& dialog, const std::string& key) {
  testing::Child zenity(zenity_argv(dialog));
  std::string window;
  bool shown = testing::pump_until(
      [&] {
        window = run_capture("xdotool search --name '^" + dialog.title + "$' 2>/dev/null | head -1");
        return !window.empty();
      },
      std::chrono::seconds(30));
  if (!shown) return std::nullopt;
  window.erase(window.find_last_not_of("\n") + 1);
  // The key goes to the dialog once it has the focus.
  testing::pump_until(
      [&] {
        run_capture("xdotool windowactivate --sync " + window + " 2>/dev/null");
        run_capture("xdotool key " + key + " 2>/dev/null");  // real input events: GTK ignores sent ones
        return run_capture("xdotool search --name '^" + dialog.title + "$' 2>/dev/null").empty();
      },
      std::chrono::seconds(30));
  return zenity.wait();
}

TEST(DialogGui, ZenityAnswersWithReturnAndEscape) {
  REQUIRE_PRIVATE_DESKTOP(desktop);
  MessageDialog dialog{"Tavi update", "A new version is <b>ready</b> & waiting", std::nullopt,
                       MessageButtons::yes_no_cancel()};
  auto code = answer_with_key(dialog, "Return");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(zenity_answer(dialog.buttons, code, ""), MessageDialogResult::yes());
  dialog.title = "Tavi update 2";
  code = answer_with_key(dialog, "Escape");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(zenity_answer(dialog.buttons, code, ""), MessageDialogResult::cancel());
}

using Answer = std::expected<MessageDialogResult, Error>;

// Starts the dialog on the runtime; the answer arrives on the future.
std::future<Answer> start(MessageDialog dialog, std::promise<Answer>& promise) {
  auto future = promise.get_future();
  base::spawn([](MessageDialog d, std::promise<Answer>* p) -> base::awaitable<void> {
    p->set_value(co_await show_message_dialog(std::move(d)));
  }(std::move(dialog), &promise));
  return future;
}

// The asynchronous runner: the answer arrives on the runtime while the test presses the key.
TEST(DialogGui, ShowMessageDialogAnswersAsynchronously) {
  REQUIRE_PRIVATE_DESKTOP(desktop);
  MessageDialog dialog{"Tavi async", "Update?", std::nullopt, MessageButtons::yes_no_cancel_custom("Now", "Later", "Never")};
  std::promise<Answer> promise;
  auto future = start(dialog, promise);
  std::string window;
  ASSERT_TRUE(testing::pump_until([&] {
    window = run_capture("xdotool search --name '^Tavi async$' 2>/dev/null | head -1");
    return !window.empty();
  }));
  window.erase(window.find_last_not_of("\n") + 1);
  // Escape closes the dialog: the negative answer, the custom Cancel label.
  ASSERT_TRUE(testing::pump_until(
      [&] {
        run_capture("xdotool windowactivate --sync " + window + " key Escape 2>/dev/null");
        return future.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
      },
      std::chrono::seconds(30)));
  auto answer = future.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(*answer, MessageDialogResult::custom("Never"));
}

TEST(DialogGui, MissingProgramIsASpawnError) {
  std::optional<test_support::ScopedEnv> path(std::in_place, "PATH", "/nonexistent");
  std::promise<Answer> promise;
  auto answer = start(MessageDialog{"t", "b", std::nullopt, std::nullopt}, promise).get();
  path.reset();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), Error::Kind::DialogSpawn);
}

}  // namespace
}  // namespace webview_shell
