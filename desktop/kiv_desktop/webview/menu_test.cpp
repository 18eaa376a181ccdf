// The dashboard menu's item ids against a recording proxy, and the message-dialog task with a
// dialog program on PATH that answers at once.

#include "kiv_desktop/webview/menu.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/testdata/local_client.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop::webview::menu {
namespace {

using kiv_desktop::testing::ChannelProxy;
using kiv_desktop::testing::debug_events;
using test_support::ScopedEnv;
using kiv_desktop::testing::to_window;
using webview_shell::MessageButtons;
using webview_shell::MessageDialogResult;

TEST(DashboardMenu, OnlyTheFourWholeIdsSendToTheDashboard) {
  struct Case {
    const char* id;
    const char* sent;  // the dashboard's window event, or nothing
  };
  const Case cases[] = {
      {"dashboard-forward", "NavigateForward"},
      {"dashboard-reload", "Reload"},
      {"dashboard-quit", "Hide"},
      {"dashboard-back", "NavigateBack"},
      {"dashboard-reload1", nullptr},
      {"Dashboard-reload", nullptr},
      {"dashboard-", nullptr},
      {"quit", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto loop = ChannelProxy::make();
    handle_event(webview_shell::MenuEvent{c.id}, loop.proxy);
    auto sent = debug_events(loop);
    if (c.sent) {
      EXPECT_EQ(sent, std::vector<std::string>{to_window("dashboard", c.sent)});
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

// A dialog program that answers with its first button as soon as it starts.
class AnsweringDialog {
 public:
  AnsweringDialog() : path_("PATH", bin_.path().string() + ":" + std::getenv("PATH")) {
    auto script = bin_.write("zenity", "#!/bin/sh\nexit 0\n");
    ::chmod(script.c_str(), 0755);
  }

 private:
  test_support::TempDir bin_;
  ScopedEnv path_;
};

webview_shell::MessageDialog yes_no_dialog() { return {"Update", "An update is ready", std::nullopt, MessageButtons::yes_no()}; }

TEST(MessageDialogTask, TheAnswerGoesToItsRequesterOrIsDropped) {
  AnsweringDialog program;
  base::log::ScopedCapture logs;

  auto [tx, rx] = base::mpsc::bounded<MessageDialogResult>(1);
  base::block_on(message_dialog_task(yes_no_dialog(), std::move(tx)));
  auto answer = rx.try_recv();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, MessageDialogResult::yes());

  // Nobody waits: the answer is dropped without a log.
  base::block_on(message_dialog_task(yes_no_dialog(), std::nullopt));
  EXPECT_FALSE(logs.contains("Failed to send dialog result"));

  // The requester gave up before the answer came.
  auto [gone_tx, gone_rx] = base::mpsc::bounded<MessageDialogResult>(1);
  { auto dropped = std::move(gone_rx); }
  base::block_on(message_dialog_task(yes_no_dialog(), std::move(gone_tx)));
  EXPECT_TRUE(logs.contains("Failed to send dialog result"));
}

}  // namespace
}  // namespace kiv_desktop::webview::menu
