#pragma once
// Message dialogs, shown by the "zenity" program: a title, a message, an optional parent
// window and a button set; the answer comes back asynchronously.
//
// The program is started with an argument vector (no shell) and "--no-markup", so neither
// the title nor the message can change what it does or how it renders.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "webview_shell/error.hpp"

namespace webview_shell {

class Window;

// Which buttons a dialog shows.
class MessageButtons {
 public:
  enum class Kind { Ok, OkCancel, YesNo, YesNoCancel, OkCustom, OkCancelCustom, YesNoCancelCustom };

  static MessageButtons ok() { return MessageButtons(Kind::Ok, {}); }
  static MessageButtons ok_cancel() { return MessageButtons(Kind::OkCancel, {}); }
  static MessageButtons yes_no() { return MessageButtons(Kind::YesNo, {}); }
  static MessageButtons yes_no_cancel() { return MessageButtons(Kind::YesNoCancel, {}); }
  static MessageButtons ok_custom(std::string ok) { return MessageButtons(Kind::OkCustom, {std::move(ok)}); }
  static MessageButtons ok_cancel_custom(std::string ok, std::string cancel) {
    return MessageButtons(Kind::OkCancelCustom, {std::move(ok), std::move(cancel)});
  }
  static MessageButtons yes_no_cancel_custom(std::string yes, std::string no, std::string cancel) {
    return MessageButtons(Kind::YesNoCancelCustom, {std::move(yes), std::move(no), std::move(cancel)});
  }

  Kind kind() const { return kind_; }
  // The custom labels, in the order of the constructor.
  const std::vector<std::string>& labels() const { return labels_; }
  bool operator==(const MessageButtons&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  MessageButtons(Kind k, std::vector<std::string> labels) : kind_(k), labels_(std::move(labels)) {}
  Kind kind_;
  std::vector<std::string> labels_;
};

// The user's answer: a standard button, or the label of a custom one.
class MessageDialogResult {
 public:
  enum class Kind { Yes, No, Ok, Cancel, Custom };
  static MessageDialogResult yes() { return MessageDialogResult(Kind::Yes, {}); }
  static MessageDialogResult no() { return MessageDialogResult(Kind::No, {}); }
  static MessageDialogResult ok() { return MessageDialogResult(Kind::Ok, {}); }
  static MessageDialogResult cancel() { return MessageDialogResult(Kind::Cancel, {}); }
  static MessageDialogResult custom(std::string label) { return MessageDialogResult(Kind::Custom, std::move(label)); }

  Kind kind() const { return kind_; }
  const std::string& label() const { return label_; }
  bool operator==(const MessageDialogResult&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  MessageDialogResult(Kind k, std::string label) : kind_(k), label_(std::move(label)) {}
  Kind kind_;
  std::string label_;
};

struct MessageDialog {
  std::string title;
  std::string body;
  // The X11 id of the parent window (set_parent takes it from a window on the main thread).
  std::optional<uint64_t> parent_x11_window;
  // None: the dialog's default, a single OK button.
  std::optional<MessageButtons> buttons;

  // Main thread only.
  MessageDialog& set_parent(const Window& window);
};

// The argument vector that shows the dialog, program name first.
std::vector<std::string> zenity_argv(const MessageDialog& dialog);

// The answer from the program's exit code (none when it did not exit normally) and what it
// printed. Closing the dialog counts as the "negative" button: Cancel where there is one,
// otherwise No, otherwise OK.
MessageDialogResult zenity_answer(const std::optional<MessageButtons>& buttons, std::optional<int> exit_code,
                                  std::string_view printed);

// Shows the dialog and waits, without blocking any thread, until the user answers or closes it.
// Runs on the runtime (not the main thread, which the dialog program does not need). Fails
// only when the program cannot be started.
base::awaitable<std::expected<MessageDialogResult, Error>> show_message_dialog(MessageDialog dialog);

}  // namespace webview_shell
