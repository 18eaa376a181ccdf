// The local quit command against the real event loop: the client is answered and the loop ends
// with exit code 0.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "kiv_desktop/local_ipc/mod.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/testdata/local_client.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"
#include "webview_shell/gui_test_support.hpp"

namespace kiv_desktop::local_ipc {
namespace {

using event::Event;

TEST(LocalIpcGui, QuitEndsTheEventLoopWithZero) {
  REQUIRE_DISPLAY();
  auto loop = webview_shell::EventLoop<Event>::create().value();
  auto proxy = event::Proxy::from_loop(loop.create_proxy());
  test_support::TempDir runtime;
  // Has to be set before the server is spawned, because the server works out its socket path from
  // the environment.
  test_support::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  auto socket = runtime / "syrun" / "desktop.sock";
  spawn_local_ipc(platform::PlatformState::create(proxy), std::make_shared<kiv_remote_ipc::kivterm::KivtermState>(),
                  std::make_shared<webview::notification::WebviewNotificationsState>(), proxy);
  // Binding happens in the spawned task, so the socket may not exist yet when spawn_local_ipc
  // returns.
  ASSERT_TRUE(test_support::wait_until([&] { return kiv_desktop::testing::can_connect(socket); }));

  // Created before loop.run, which blocks this thread; the client's exchange has to proceed
  // meanwhile.
  kiv_desktop::testing::LocalClient client(
      socket, {kiv_desktop::testing::send("command { id: 1 quit { } }"), kiv_desktop::testing::recv()});
  // If quit never arrives, the loop exits with 1 after 60 seconds, so a failure shows as a wrong
  // code and not as a hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int code = loop.run([&](webview_shell::LoopEvent<Event> ev, const webview_shell::EventLoopWindowTarget&,
                          webview_shell::ControlFlow& flow) {
    // Set first on each pass so that the loop wakes at the deadline even without events; a
    // ControlFlow event below then overrides it.
    flow = webview_shell::ControlFlow::wait_until(deadline);
    if (auto* user = std::get_if<webview_shell::UserEvent<Event>>(&ev)) {
      if (const auto* c = event::get_if<Event::ControlFlow>(user->event)) flow = c->flow;
    }
    if (std::chrono::steady_clock::now() >= deadline) flow = webview_shell::ControlFlow::exit(1);
  });
  EXPECT_EQ(code, 0);
  auto seen = client.results();
  // The script holds one receive, so exactly one result is expected.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["text"], "id: 1 success { }");
}

}  // namespace
}  // namespace kiv_desktop::local_ipc
