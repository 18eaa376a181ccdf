#include <gtest/gtest.h>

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
  testing::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  REQUIRE_DISPLAY();
  testing::WindowManager wm;
  ASSERT_TRUE(wm.ready());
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

}  // namespace
}  // namespace webview_shell
