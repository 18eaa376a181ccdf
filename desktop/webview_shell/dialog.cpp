/*
 * Turns a message dialog into a zenity argument vector, runs the program, and maps its exit code
 * and output back to a button. Both directions go through labels_of, so the labels put on the
 * command line are the same strings the answer is compared with. show_message_dialog joins the
 * two: it builds the arguments, awaits the process, then decodes the outcome. No state is kept
 * between calls.
 */
#include "webview_shell/dialog.hpp"

#include "base/process.hpp"
#include "webview_shell/window.hpp"

namespace webview_shell {

namespace {

std::string_view buttons_kind_name(MessageButtons::Kind k) {
  switch (k) {
    case MessageButtons::Kind::Ok: return "Ok";
    case MessageButtons::Kind::OkCancel: return "OkCancel";
    case MessageButtons::Kind::YesNo: return "YesNo";
    case MessageButtons::Kind::YesNoCancel: return "YesNoCancel";
    case MessageButtons::Kind::OkCustom: return "OkCustom";
    case MessageButtons::Kind::OkCancelCustom: return "OkCancelCustom";
    case MessageButtons::Kind::YesNoCancelCustom: return "YesNoCancelCustom";
  }
  return "Ok";
}

// The labels of the affirmative, negative and extra ("No" of a three-button set) buttons.
struct Labels {
  std::string ok;
  std::optional<std::string> cancel;
  std::optional<std::string> extra;
};

// The result is ordered ok, cancel, extra, while the custom labels are stored as yes, no, cancel.
// So yes_no_cancel_custom("A", "B", "C") gives ok "A", cancel "C" and extra "B". at() throws if
// there are fewer labels than the kind needs; the static constructors supply the right number.
Labels labels_of(const MessageButtons& b) {
  const auto& l = b.labels();
  switch (b.kind()) {
    case MessageButtons::Kind::Ok: return {"OK", std::nullopt, std::nullopt};
    case MessageButtons::Kind::OkCancel: return {"OK", "Cancel", std::nullopt};
    case MessageButtons::Kind::YesNo: return {"Yes", "No", std::nullopt};
    // Closing the window must mean Cancel, so Cancel takes zenity's cancel button and No
    // becomes the extra one.
    case MessageButtons::Kind::YesNoCancel: return {"Yes", "Cancel", "No"};
    case MessageButtons::Kind::OkCustom: return {l.at(0), std::nullopt, std::nullopt};
    case MessageButtons::Kind::OkCancelCustom: return {l.at(0), l.at(1), std::nullopt};
    case MessageButtons::Kind::YesNoCancelCustom: return {l.at(0), l.at(2), l.at(1)};
  }
  return {"OK", std::nullopt, std::nullopt};
}

bool is_custom(MessageButtons::Kind k) {
  return k == MessageButtons::Kind::OkCustom || k == MessageButtons::Kind::OkCancelCustom ||
         k == MessageButtons::Kind::YesNoCancelCustom;
}

}  // namespace

void MessageButtons::fmt_debug(base::DebugFormatter& f) const {
  if (labels_.empty()) {
    f.write(buttons_kind_name(kind_));
    return;
  }
  auto t = f.debug_tuple(buttons_kind_name(kind_));
  for (const auto& l : labels_) t.field(l);
  t.finish();
}

void MessageDialogResult::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Yes: f.write("Yes"); break;
    case Kind::No: f.write("No"); break;
    case Kind::Ok: f.write("Ok"); break;
    case Kind::Cancel: f.write("Cancel"); break;
    case Kind::Custom: f.debug_tuple("Custom").field(label_).finish(); break;
  }
}

MessageDialog& MessageDialog::set_parent(const Window& window) {
  parent_x11_window = window.x11_window_id();
  return *this;
}

std::vector<std::string> zenity_argv(const MessageDialog& d) {
  MessageButtons buttons = d.buttons.value_or(MessageButtons::ok());
  Labels labels = labels_of(buttons);
  std::vector<std::string> argv{"zenity"};
  // The presence of a cancel label alone picks the mode: an info dialog has just the one button,
  // so sets with a second button need a question dialog.
  argv.push_back(labels.cancel ? "--question" : "--info");
  // An information dialog whatever the buttons.
  argv.push_back("--icon-name=dialog-information");
  argv.push_back("--no-markup");
  argv.push_back("--title=" + d.title);
  argv.push_back("--text=" + d.body);
  argv.push_back("--ok-label=" + labels.ok);
  if (labels.cancel) argv.push_back("--cancel-label=" + *labels.cancel);
  if (labels.extra) argv.push_back("--extra-button=" + *labels.extra);
  if (d.parent_x11_window) {
    argv.push_back("--attach=" + std::to_string(*d.parent_x11_window));
    argv.push_back("--modal");
  }
  return argv;
}

MessageDialogResult zenity_answer(const std::optional<MessageButtons>& buttons, std::optional<int> exit_code,
                                  std::string_view printed) {
  MessageButtons b = buttons.value_or(MessageButtons::ok());
  Labels labels = labels_of(b);
  bool custom = is_custom(b.kind());
  // Standard labels are recognised by their text, so these literals must stay equal to those in
  // labels_of; "Cancel" is what falls through to the last line. Custom sets return before the
  // comparison, so a custom label "OK" is reported as Custom and not as Ok.
  auto result_for = [&](const std::string& label) -> MessageDialogResult {
    if (custom) return MessageDialogResult::custom(label);
    if (label == "OK") return MessageDialogResult::ok();
    if (label == "Yes") return MessageDialogResult::yes();
    if (label == "No") return MessageDialogResult::no();
    return MessageDialogResult::cancel();
  };
  // An empty exit code does not compare equal to 0, so a dialog that was killed goes on to the
  // negative answer below.
  if (exit_code == 0) return result_for(labels.ok);
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.remove_suffix(1);
  // The extra button exits with a nonzero code just as Cancel does, so only the printed label
  // tells them apart. zenity ends it with a newline, hence the trimming above: "No\n" has to
  // become "No" to match.
  if (labels.extra && printed == *labels.extra) return result_for(*labels.extra);
  if (labels.cancel) return result_for(*labels.cancel);
  return result_for(labels.ok);
}

base::awaitable<std::expected<MessageDialogResult, Error>> show_message_dialog(MessageDialog dialog) {
  auto cmd = base::process::Command::from_argv(zenity_argv(dialog));
  auto out = co_await base::process::output(std::move(cmd));
  // Only an error from running the program ends up here. A nonzero exit is an ordinary answer and
  // is decoded below.
  if (!out) co_return std::unexpected(Error(Error::Kind::DialogSpawn, out.error().message()));
  co_return zenity_answer(dialog.buttons, out->status.code(), out->stdout_bytes);
}

}  // namespace webview_shell
