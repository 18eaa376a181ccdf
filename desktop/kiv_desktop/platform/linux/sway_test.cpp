#include "kiv_desktop/platform/linux/sway.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "test_support/memory.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace kiv_desktop::platform::linux::sway;
using kiv_desktop::testing::ChannelProxy;
using kiv_util::terminal::Terminal;
using Status = I3Parsed::Status;
namespace utils = kiv_desktop::utils;

std::string header(std::uint32_t length, std::uint32_t type, std::string magic = "i3-ipc") {
  std::string out = magic;
  out.append(reinterpret_cast<const char*>(&length), 4);
  out.append(reinterpret_cast<const char*>(&type), 4);
  return out;
}

std::string frame(std::uint32_t type, const std::string& body) {
  return header(static_cast<std::uint32_t>(body.size()), type) + body;
}

std::string focus(const std::string& app_id, const std::string& rect) {
  return frame(WINDOW_EVENT, R"({"change":"focus","container":{"app_id":)" + app_id + R"(,"rect":)" + rect + "}}");
}

TEST(I3Ipc, SubscribeFrameBytes) {
  auto bytes = I3Ipc{nlohmann::json::array({"window"}), SUBSCRIBE}.serialize();
  EXPECT_EQ(bytes, std::string("i3-ipc\x0a\0\0\0\x02\0\0\0[\"window\"]", 24));
  auto raw = I3Ipc{RawPayload{"ab"}, 7}.serialize();
  EXPECT_EQ(raw, std::string("i3-ipc\x02\0\0\0\x07\0\0\0ab", 16));
}

TEST(I3Ipc, Parse) {
  EXPECT_EQ(I3Ipc::parse(std::string(13, 'i')).status, Status::Incomplete);
  auto short_body = I3Ipc::parse(header(100, 2) + std::string(99, ' '));
  EXPECT_EQ(short_body.status, Status::Incomplete);
  EXPECT_EQ(short_body.payload_length, 100u);

  auto bad = I3Ipc::parse(header(2, 2, "i3-ipx") + "{}");
  EXPECT_EQ(bad.status, Status::Error);
  EXPECT_EQ(bad.error, "header is not `i3-ipc`");
  EXPECT_EQ(bad.consumed, 0u);

  auto empty = I3Ipc::parse(header(0, 2));
  EXPECT_EQ(empty.status, Status::Error);
  EXPECT_EQ(empty.consumed, 14u);  // a payload that is not JSON can be skipped
  EXPECT_THAT(empty.error, ::testing::HasSubstr("parse error"));

  auto two = frame(2, R"({"success":true})") + frame(WINDOW_EVENT, "[1]");
  auto first = I3Ipc::parse(two);
  ASSERT_EQ(first.status, Status::Complete);
  EXPECT_EQ(first.consumed, 14u + 16u);
  EXPECT_EQ(first.frame->payload_type, 2u);
  EXPECT_EQ(std::get<nlohmann::json>(first.frame->payload)["success"], true);
  auto second = I3Ipc::parse(std::string_view(two).substr(first.consumed));
  ASSERT_EQ(second.status, Status::Complete);
  EXPECT_EQ(second.frame->payload_type, WINDOW_EVENT);
}

struct Frames {
  ChannelProxy loop = ChannelProxy::make();
  std::pair<base::mpsc::Sender<SwayCommand>, base::mpsc::Receiver<SwayCommand>> queue =
      base::mpsc::unbounded<SwayCommand>();
  SwayState state{queue.first};

  void handle(const std::string& bytes) {
    auto parsed = I3Ipc::parse(bytes);
    ASSERT_EQ(parsed.status, Status::Complete) << bytes;
    handle_frame(*parsed.frame, state);
  }
};

TEST(SwayFrames, FocusEvents) {
  struct Case {
    std::string frame;
    std::optional<utils::Rect> rect;
    std::optional<Terminal::Kind> terminal;
    std::string log;
  } cases[] = {
      {focus(R"("Alacritty")", R"({"x":10,"y":20,"width":800,"height":600})"),
       utils::Rect{utils::LogicalPosition{10, 20}, utils::LogicalSize{800, 600}}, Terminal::Kind::Alacritty,
       "Received focus change"},
      {focus(R"("org.gnome.Console")", R"({"x":-4,"y":20,"width":800.5,"height":6e2})"),
       utils::Rect{utils::LogicalPosition{-4, 20}, utils::LogicalSize{0, 0}}, Terminal::Kind::GnomeConsole, ""},
      {focus(R"("kitty")", R"({"x":99999999999999999999,"y":"1","height":800.0})"),
       utils::Rect{utils::LogicalPosition{0, 0}, utils::LogicalSize{0, 0}}, Terminal::Kind::Kitty, ""},
      {focus("null", R"({"x":1,"y":2,"width":3,"height":4})"), std::nullopt, std::nullopt, "Received focus change"},
      {focus(R"("firefox")", R"({"x":1,"y":2,"width":3,"height":4})"), std::nullopt, std::nullopt, "TERMINAL"},
      {focus(R"("ALACRITTY")", R"({"x":1,"y":2,"width":3,"height":4})"), std::nullopt, std::nullopt, ""},
      {frame(WINDOW_EVENT, R"({"change":"title","container":{}})"), std::nullopt, std::nullopt, "Unknown event: title"},
      {frame(WINDOW_EVENT, R"({"change":1})"), std::nullopt, std::nullopt, "Unknown event"},
      {frame(WINDOW_EVENT, R"([])"), std::nullopt, std::nullopt, "Unknown event"},
      {frame(WINDOW_EVENT, R"({"change":"focus","container":{"app_id":"kitty"}})"), std::nullopt, std::nullopt,
       "Failed to get window geometey"},
      {frame(WINDOW_EVENT, R"({"change":"focus","container":"x"})"), std::nullopt, std::nullopt, ""},
      {frame(2, R"({"success":false})"), std::nullopt, std::nullopt, "Failed to subscribe to sway events"},
      {frame(2, R"({"success":"true"})"), std::nullopt, std::nullopt, "Failed to subscribe to sway events"},
      {frame(2, R"({"success":true})"), std::nullopt, std::nullopt, "Successfully subscribed to sway events"},
      {frame(5, R"({})"), std::nullopt, std::nullopt, "Unknown payload type"},
  };
  for (const auto& c : cases) {
    Frames f;
    base::log::ScopedCapture logs;
    f.handle(c.frame);
    EXPECT_EQ(f.state.active_window_rect(), c.rect) << c.frame;
    auto t = f.state.active_terminal();
    EXPECT_EQ(t ? std::optional(t->kind()) : std::nullopt, c.terminal) << c.frame;
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.contains(c.log)) << c.frame;
    }
  }

  // A focus on a window that is not a terminal keeps the last terminal and its rectangle.
  Frames f;
  f.handle(focus(R"("kitty")", R"({"x":1,"y":2,"width":3,"height":4})"));
  f.handle(focus(R"("firefox")", R"({"x":9,"y":9,"width":9,"height":9})"));
  EXPECT_EQ(f.state.active_terminal(), Terminal(Terminal::Kind::Kitty));
  EXPECT_EQ(f.state.active_window_rect(), (utils::Rect{utils::LogicalPosition{1, 2}, utils::LogicalSize{3, 4}}));
}

// A scripted i3 IPC server on a private socket: it records what the tracker sent first, then
// writes each chunk of the script, then either closes the connection or keeps it open.
class ScriptedSway {
 public:
  ScriptedSway(std::vector<std::string> script, bool keep_open)
      : path_((dir_ / "sway.sock").string()), script_(std::move(script)), keep_open_(keep_open) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedSway() {
    stop();
    ::close(listener_);
  }
  // Closes the connection (and stops listening).
  void stop() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }

  const std::string& path() const { return path_; }
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    char buf[64];
    std::size_t got = 0;
    while (got < 24) {
      auto n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      received_.append(buf, static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
    }
    for (const auto& chunk : script_) {
      if (::write(conn, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (keep_open_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(conn);
  }

  test_support::TempDir dir_;
  std::string path_;
  std::vector<std::string> script_;
  bool keep_open_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// The tracker on a thread of its own; `ended` once handle_sway returned.
struct Tracker {
  ChannelProxy loop = ChannelProxy::make();
  std::shared_ptr<SwayState> state;
  std::atomic<bool> ended{false};
  std::thread thread;

  explicit Tracker(const std::string& path) {
    auto [tx, rx] = base::mpsc::unbounded<SwayCommand>();
    state = std::make_shared<SwayState>(std::move(tx));
    thread = std::thread([this, path, rx = std::move(rx)]() mutable {
      base::block_on(handle_sway(path, loop.proxy, state, std::move(rx)));
      ended = true;
    });
  }
  ~Tracker() {
    if (thread.joinable()) thread.join();
  }
};

TEST(SwayTracker, SubscribesHandlesEveryFrameAndEndsAtEndOfStream) {
  const std::string terminal = focus(R"("kitty")", R"({"x":1,"y":2,"width":3,"height":4})");
  // The reply and two events in one write; then a frame split over two writes; then a frame
  // whose body is no JSON, which is skipped; then the last focus.
  const std::string split = focus(R"("Alacritty")", R"({"x":5,"y":6,"width":7,"height":8})");
  ScriptedSway server({frame(2, R"({"success":true})") + focus(R"("firefox")", "{}") + terminal,
                       split.substr(0, 9), split.substr(9), frame(WINDOW_EVENT, "{nope") +
                       focus(R"("Code")", R"({"x":9,"y":9,"width":9,"height":9})")},
                      false);
  base::log::ScopedCapture logs;
  Tracker t(server.path());
  ASSERT_TRUE(test_support::wait_until([&] { return t.ended.load(); }));
  EXPECT_EQ(server.received(), std::string("i3-ipc\x0a\0\0\0\x02\0\0\0[\"window\"]", 24));
  EXPECT_TRUE(logs.contains("Successfully subscribed to sway events"));
  EXPECT_TRUE(logs.contains("Failed to parse sway message"));
  EXPECT_TRUE(logs.contains("The sway tracker ended"));
  EXPECT_EQ(t.state->active_terminal(), Terminal(Terminal::Kind::VSCode));
  // Once the tracker has ended the placement queue is closed.
  EXPECT_FALSE(t.state->command_sender.send(SwayCommand{1, 2}));
}

TEST(SwayTracker, BadMagicAndHugeFramesEndTheTracker) {
  for (const auto& script : {header(2, 2, "xxxxxx") + "{}", header(0xffffffffu, WINDOW_EVENT)}) {
    ScriptedSway server({script}, true);
    base::log::ScopedCapture logs;
    Tracker t(server.path());
    ASSERT_TRUE(test_support::wait_until([&] { return t.ended.load(); }));
    EXPECT_TRUE(logs.contains("The sway tracker ended"));
  }
}

TEST(SwayTracker, NoSocket) {
  test_support::TempDir dir;
  base::log::ScopedCapture logs;
  Tracker t((dir / "missing.sock").string());
  ASSERT_TRUE(test_support::wait_until([&] { return t.ended.load(); }));
  EXPECT_TRUE(logs.contains("Failed to connect to the sway socket"));
}

TEST(SwayTracker, PlacementRequestsAreDrained) {
  ScriptedSway server({frame(2, R"({"success":true})")}, true);
  Tracker t(server.path());
  ASSERT_TRUE(test_support::wait_until([&] { return !server.received().empty(); }));
  // A million requests that stayed queued would take more than 16 MiB.
  [[maybe_unused]] auto before = test_support::rss_kib();
  for (int chunk = 0; chunk < 1000; ++chunk) {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(t.state->command_sender.send(SwayCommand{i, chunk}));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
// The sanitizers' allocators keep freed memory (AddressSanitizer's quarantine, ThreadSanitizer's
// caches of the thread that allocated): RSS proves nothing there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(test_support::rss_kib() - before, 8 * 1024);
#endif
  server.stop();
  ASSERT_TRUE(test_support::wait_until([&] { return t.ended.load(); }));
}

}  // namespace
