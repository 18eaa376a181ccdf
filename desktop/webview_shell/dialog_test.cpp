/*
 * Checks the zenity command line and the decoding of its results as plain functions, so neither a
 * display nor a zenity process is needed. Two tests compare argument vectors; the last one feeds
 * exit codes and printed text to zenity_answer. The button sets are laid out in tables, and a
 * failing row prints its button set.
 */
#include "webview_shell/dialog.hpp"

#include <gtest/gtest.h>

namespace webview_shell {
namespace {

using B = MessageButtons;
using R = MessageDialogResult;

TEST(ZenityArgv, TitleAndBodyAreSingleArgumentsWithoutMarkup) {
  // The input mixes markup, shell syntax, option-like text and a newline. Each string must come
  // out unchanged inside its own single argument.
  MessageDialog d{"Update <b>ready</b>", "$(rm -rf ~) & --title=x\nline two", std::nullopt, std::nullopt};
  auto argv = zenity_argv(d);
  std::vector<std::string> expected{"zenity",          "--info",
                                    "--icon-name=dialog-information",
                                    "--no-markup",     "--title=Update <b>ready</b>",
                                    "--text=$(rm -rf ~) & --title=x\nline two",
                                    "--ok-label=OK"};
  EXPECT_EQ(argv, expected);
}

TEST(ZenityArgv, ButtonSetsAndParent) {
  struct Case {
    B buttons;
    // The first entry is the mode flag expected at argv[1]; the others are the label arguments
    // that end the vector.
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {B::ok_cancel(), {"--question", "--ok-label=OK", "--cancel-label=Cancel"}},
      {B::yes_no(), {"--question", "--ok-label=Yes", "--cancel-label=No"}},
      {B::yes_no_cancel(), {"--question", "--ok-label=Yes", "--cancel-label=Cancel", "--extra-button=No"}},
      {B::ok_custom("Update now"), {"--info", "--ok-label=Update now"}},
      {B::ok_cancel_custom("Go", "Stop"), {"--question", "--ok-label=Go", "--cancel-label=Stop"}},
      {B::yes_no_cancel_custom("A", "B", "C"), {"--question", "--ok-label=A", "--cancel-label=C", "--extra-button=B"}},
  };
  for (const auto& c : cases) {
    auto argv = zenity_argv(MessageDialog{"t", "b", std::nullopt, c.buttons});
    EXPECT_EQ(argv[1], c.tail[0]) << base::debug_string(c.buttons);
    // Six arguments come before the labels: the program, the mode, the icon, --no-markup, the
    // title and the text. A new fixed argument in zenity_argv moves this offset. No parent is set,
    // so nothing follows the labels.
    std::vector<std::string> rest(argv.begin() + 6, argv.end());
    EXPECT_EQ(rest, std::vector<std::string>(c.tail.begin() + 1, c.tail.end())) << base::debug_string(c.buttons);
  }
  // The parent arguments come after the labels, so they are checked from the end of the vector.
  auto argv = zenity_argv(MessageDialog{"t", "b", 4194307, std::nullopt});
  EXPECT_EQ(argv[argv.size() - 2], "--attach=4194307");
  EXPECT_EQ(argv.back(), "--modal");
}

TEST(ZenityAnswer, ExitCodesAndPrintedLabels) {
  struct Case {
    std::optional<B> buttons;
    std::optional<int> code;
    std::string printed;
    R result;
  };
  // The three-button sets appear with the same exit code 1 twice: with a printed label the extra
  // button is the answer, with no output it is the cancel button. For "A", "B", "C" that means "B"
  // and "C".
  const Case cases[] = {
      {std::nullopt, 0, "", R::ok()},
      {std::nullopt, 1, "", R::ok()},  // closing a single-button dialog is still OK
      {B::ok_cancel(), 0, "", R::ok()},
      {B::ok_cancel(), 1, "", R::cancel()},
      {B::ok_cancel(), std::nullopt, "", R::cancel()},  // killed
      {B::yes_no(), 0, "", R::yes()},
      {B::yes_no(), 1, "", R::no()},
      {B::yes_no_cancel(), 1, "No\n", R::no()},
      {B::yes_no_cancel(), 1, "", R::cancel()},
      {B::ok_custom("Fine"), 1, "", R::custom("Fine")},
      {B::ok_cancel_custom("Go", "Stop"), 0, "", R::custom("Go")},
      {B::ok_cancel_custom("Go", "Stop"), 1, "", R::custom("Stop")},
      {B::yes_no_cancel_custom("A", "B", "C"), 1, "B\n", R::custom("B")},
      {B::yes_no_cancel_custom("A", "B", "C"), 1, "", R::custom("C")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zenity_answer(c.buttons, c.code, c.printed), c.result)
        << base::debug_string(c.buttons) << " " << base::debug_string(c.code) << " " << c.printed;
  }
}

}  // namespace
}  // namespace webview_shell
