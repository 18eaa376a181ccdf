#include "kiv_remote_ipc/remote.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_ipc/testdata/frame_budget.hpp"
#include "kiv_proto/messages.hpp"
#include "kiv_remote_ipc/testdata/emulator.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/readable.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_remote_ipc::remote {
namespace {

using kivterm::KivtermCommand;
using kivterm::KivtermSession;
using kivterm::KivtermState;
using kivterm::SessionId;
using testing::Emulator;

// What the hook handler saw.
struct Seen {
  std::string kind;
  SessionId session_id;
  std::optional<std::string> context_session_id;
  std::string detail;
};

struct Record {
  std::mutex mutex;
  std::vector<Seen> seen;
  std::vector<std::string> shell_contexts;  // the session ids of the contexts given to shell_context
  bool reply = false;                       // answer edit_buffer with `empty`
  // An edit buffer of this text waits, inside the hook, for a value on `gate`; then "let through"
  // is recorded.
  std::optional<base::mpsc::Receiver<int>> gate;
  static constexpr std::string_view GATED = "wait at the gate";

  std::vector<Seen> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

class RecordingHandler final : public RemoteHookHandler {
 public:
  explicit RecordingHandler(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  std::unique_ptr<RemoteHookHandler> clone() const override { return std::make_unique<RecordingHandler>(record_); }

  base::awaitable<HookResult> edit_buffer(::local::EditBufferHook hook, SessionId id, KivtermStateHandle) override {
    push("edit_buffer", id, hook, hook.text());
    if (hook.text() == Record::GATED) {
      (void)co_await record_->gate->recv();
      push("let through", id, hook, "");
    }
    if (!record_->reply) co_return HookResult(std::nullopt);
    HookResponse response;
    response.set_nonce(999);  // the server puts the request's nonce in its place
    response.mutable_empty();
    co_return HookResult(response);
  }
  base::awaitable<HookResult> prompt(::local::PromptHook hook, SessionId id, KivtermStateHandle) override {
    push("prompt", id, hook, "");
    co_return HookResult(std::nullopt);
  }
  base::awaitable<HookResult> pre_exec(::local::PreExecHook hook, SessionId id, KivtermStateHandle) override {
    push("pre_exec", id, hook, "");
    co_return HookResult(std::unexpected(base::Error("the handler failed")));
  }
  base::awaitable<HookResult> post_exec(::local::PostExecHook hook, SessionId id, KivtermStateHandle) override {
    push("post_exec", id, hook, hook.command());
    co_return HookResult(std::nullopt);
  }
  base::awaitable<HookResult> intercepted_key(::local::InterceptedKeyHook hook, SessionId id,
                                              KivtermStateHandle) override {
    push("intercepted_key", id, hook, hook.action());
    co_return HookResult(std::nullopt);
  }
  base::awaitable<void> shell_context(const ::kiv_common::ShellContext& context, SessionId) override {
    std::lock_guard lock(record_->mutex);
    record_->shell_contexts.push_back(context.session_id());
    co_return;
  }

 private:
  template <class Hook>
  void push(std::string kind, SessionId id, const Hook& hook, std::string detail) {
    std::lock_guard lock(record_->mutex);
    std::optional<std::string> context_id;
    if (hook.has_context()) context_id = hook.context().session_id();
    record_->seen.push_back({std::move(kind), id, context_id, std::move(detail)});
  }
  std::shared_ptr<Record> record_;
};

struct Server {
  // `dir` is a ReadableDir where another user is to reach the socket.
  explicit Server(std::unique_ptr<test_support::TempDir> where = std::make_unique<test_support::TempDir>())
      : owned_dir(std::move(where)) {
    start();
  }

  std::unique_ptr<test_support::TempDir> owned_dir;
  const test_support::TempDir& dir = *owned_dir;
  std::filesystem::path socket = dir / "run" / "syrun" / "remote.sock";
  std::shared_ptr<KivtermState> state = std::make_shared<KivtermState>();
  std::shared_ptr<Record> record = std::make_shared<Record>();

  void start() {
    base::spawn(
        [](std::filesystem::path path, std::shared_ptr<KivtermState> state,
           std::shared_ptr<Record> record) -> base::awaitable<void> {
          co_await start_remote_ipc(path, state, std::make_shared<RecordingHandler>(record));
        }(socket, state, record),
        "test remote server");
    EXPECT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(socket); }));
  }

  std::size_t sessions() { return state->lock()->linked_sessions.size(); }
  // The id of the only registered session.
  SessionId only_session() {
    auto g = state->lock();
    EXPECT_EQ(g->linked_sessions.size(), 1u);
    return g->linked_sessions.begin()->first;
  }
  // Hand-shakes on a fresh connection: the new session's id.
  SessionId handshake(Emulator& t) {
    t.send(R"(handshake { id: "term-1" secret: "hunter2" })");
    EXPECT_EQ(t.recv(), "handshake_response { success: true }");
    return only_session();
  }
  bool wait_sessions(std::size_t n) {
    return test_support::wait_until([&] { return sessions() == n; }, std::chrono::seconds(20));
  }
};

const std::string HANDSHAKE = R"(handshake { id: "term-1" secret: "hunter2" })";

TEST(RemoteServer, PingFirstThenOneHandshake) {
  Server server;
  struct stat st {};
  ASSERT_EQ(::stat(server.socket.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  base::log::ScopedCapture logs;
  Emulator t(server.socket);
  ASSERT_TRUE(t.connected());
  EXPECT_EQ(t.recv(20, /*skip_pings=*/false), "ping { }");  // before anything else
  t.send(HANDSHAKE);
  EXPECT_EQ(t.recv(), "handshake_response { success: true }");
  ASSERT_EQ(server.sessions(), 1u);
  EXPECT_EQ(server.state->with(server.only_session(), [](KivtermSession& s) { return s.secret; }), "hunter2");

  t.send(R"(handshake { id: "term-1" secret: "other" })");
  EXPECT_EQ(t.recv(), "handshake_response { }");  // success false
  EXPECT_EQ(server.sessions(), 1u);
  EXPECT_EQ(server.state->with(server.only_session(), [](KivtermSession& s) { return s.secret; }), "hunter2");

  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.message.find("hunter2"), std::string::npos) << r.message;
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("hunter2"), std::string::npos) << f.value;
  }
  bool accepted = false;
  for (const auto& r : logs.records()) accepted |= r.message == "Client auth for term-1 accepted because of new id";
  EXPECT_TRUE(accepted);
}

TEST(RemoteServer, HooksNeedTheHandshakeAndCarryTheConnectionsId) {
  Server server;
  server.record->reply = true;
  Emulator t(server.socket);
  base::log::ScopedCapture logs;
  t.send(R"(request { nonce: 4 edit_buffer { text: "early" } })");
  t.send(R"(request { prompt { } })");
  EXPECT_TRUE(t.quiet(0.5));
  EXPECT_TRUE(server.record->get().empty());
  EXPECT_TRUE(logs.contains("Client tried to send remote hook without auth"));

  t.send(HANDSHAKE);
  EXPECT_EQ(t.recv(), "handshake_response { success: true }");
  auto id = server.only_session();
  t.send(R"(request { nonce: 4 edit_buffer { text: "ls" context { session_id: "someone-else" pid: 3 } } })");
  EXPECT_EQ(t.recv(), "response { nonce: 4 empty { } }");
  t.send(R"(request { edit_buffer { text: "ls -l" } })");
  EXPECT_EQ(t.recv(), "response { empty { } }");  // no nonce in, none out
  t.send(R"(request { post_exec { command: "make" context { session_id: "x" } } })");
  t.send(R"(request { intercepted_key { action: "hide" } })");
  t.send(R"(request { nonce: 1 pre_exec { } })");  // the handler fails: logged, no reply
  EXPECT_TRUE(t.quiet(0.5));

  auto seen = server.record->get();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].kind, "edit_buffer");
  EXPECT_EQ(seen[0].session_id, id);
  EXPECT_EQ(seen[0].context_session_id, id.to_string());
  EXPECT_EQ(seen[1].context_session_id, std::nullopt);  // no context stays none
  EXPECT_EQ(seen[2].kind, "post_exec");
  EXPECT_EQ(seen[2].context_session_id, id.to_string());
  EXPECT_EQ(seen[3].detail, "hide");
  EXPECT_EQ(seen[4].kind, "pre_exec");
  {
    std::lock_guard lock(server.record->mutex);
    EXPECT_EQ(server.record->shell_contexts, (std::vector<std::string>{id.to_string(), id.to_string()}));
  }
  EXPECT_TRUE(logs.contains("Failed processing hook"));
}

TEST(RemoteServer, RunProcessNoncesAndResponses) {
  Server server;
  Emulator t(server.socket);
  auto id = server.handshake(t);
  auto sender = *server.state->with(id, [](KivtermSession& s) { return s.sender; });

  auto [first, first_rx] = KivtermCommand::run_process("git", {"status"}, std::nullopt, {}, std::nullopt);
  auto [second, second_rx] = KivtermCommand::run_process("ls", {}, "/tmp", {}, std::chrono::seconds(2));
  ASSERT_TRUE(sender.send(std::move(first)));
  ASSERT_TRUE(sender.send(KivtermCommand::SetVisible{true}));
  ASSERT_TRUE(sender.send(std::move(second)));
  EXPECT_EQ(t.recv(), R"(request { nonce: 0 run_process { executable: "git" arguments: "status" } })");
  EXPECT_EQ(t.recv(), "request { intercept { set_kivjs_visible { visible: true } } }");
  EXPECT_EQ(t.recv(),
            R"(request { nonce: 1 run_process { executable: "ls" working_directory: "/tmp" timeout { secs: 2 } } })");

  t.send(R"(response { nonce: 1 error: "no ls here" })");
  t.send(R"(response { nonce: 1 error: "a second answer" })");  // nobody waits any more: dropped
  t.send(R"(response { error: "without nonce" })");
  t.send(R"(response { nonce: 0 run_process { exit_code: 3 } })");
  auto r1 = second_rx.blocking_recv_for(std::chrono::seconds(20));
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->error(), "no ls here");
  auto r0 = first_rx.blocking_recv_for(std::chrono::seconds(20));
  ASSERT_TRUE(r0);
  EXPECT_EQ(r0->run_process().exit_code(), 3);
  EXPECT_EQ(server.state->with(id, [](KivtermSession& s) { return s.response_map.size(); }), 0u);

  // A pending request learns that the session went away with its connection.
  auto [third, third_rx] = KivtermCommand::run_process("sleep", {"9"}, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(sender.send(std::move(third)));
  EXPECT_EQ(t.recv(), R"(request { nonce: 2 run_process { executable: "sleep" arguments: "9" } })");
  t.close();
  ASSERT_TRUE(server.wait_sessions(0));
  auto closed = third_rx.blocking_recv_for(std::chrono::seconds(20));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), base::RecvTimeoutError::Kind::Disconnected);
  // The forwarder is gone with the session: its queue refuses commands.
  EXPECT_TRUE(test_support::wait_until([&] { return !sender.send(KivtermCommand::SetVisible{false}); }));
}

TEST(RemoteServer, APeerThatStopsReadingEndsTheSession) {
  Server server;
  Emulator t(server.socket);
  auto id = server.handshake(t);
  auto sender = *server.state->with(id, [](KivtermSession& s) { return s.sender; });
  auto [cmd, rx] = KivtermCommand::run_process("ls", {}, std::nullopt, {}, std::nullopt);
  base::log::ScopedCapture logs;
  t.shut_rd();
  // The next write fails: the writer ends the connection and the session goes with it. That write
  // is this command's, or a ping's when one falls due first (every five seconds): then the session
  // may be gone already and the command is refused, which answers the request just the same.
  (void)sender.send(std::move(cmd));
  ASSERT_TRUE(server.wait_sessions(0));
  EXPECT_EQ(rx.blocking_recv_for(std::chrono::seconds(20)).error().kind(), base::RecvTimeoutError::Kind::Disconnected);
  EXPECT_TRUE(test_support::wait_until([&] { return logs.contains("remote outgoing task send error"); }));
}

// A raw connection to the socket that writes and never reads.
class DeafPeer {
 public:
  explicit DeafPeer(const std::filesystem::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~DeafPeer() { ::close(fd_); }
  DeafPeer(const DeafPeer&) = delete;
  DeafPeer& operator=(const DeafPeer&) = delete;

  bool connected() const { return connected_; }
  // Writes the frame of `message` whole; false once the server has closed the connection.
  bool send(const ::remote::Hostbound& message) {
    auto frame = kiv_proto::encode_kiv_protobuf(message);
    std::string_view rest = frame->view();
    while (!rest.empty()) {
      auto n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(RemoteServer, ASessionThatNeverReadsIsDroppedWhenItsQueueFills) {
  Server server;
  Emulator other(server.socket);
  auto other_id = server.handshake(other);
  base::log::ScopedCapture logs(base::log::Level::Warn);

  DeafPeer deaf(server.socket);
  ASSERT_TRUE(deaf.connected());
  ::remote::Hostbound handshake;
  handshake.mutable_handshake()->set_id("deaf");
  handshake.mutable_handshake()->set_secret("never reads");
  // Every handshake is answered; the answers pile up behind the unread socket until the queue's
  // bound ends the connection.
  int sent = 0;
  while (sent < 100'000 && deaf.send(handshake)) ++sent;
  EXPECT_LT(sent, 100'000);
  ASSERT_TRUE(server.wait_sessions(1));
  EXPECT_TRUE(server.state->with(other_id, [](KivtermSession&) {}));

  std::optional<base::log::CapturingSink::Record> warning;
  ASSERT_TRUE(test_support::wait_until([&] {
    for (const auto& r : logs.records()) {
      if (r.message.contains("its outgoing queue is full")) warning = r;
    }
    return warning.has_value();
  }));
  const std::string deaf_id = warning->field("session_id");
  EXPECT_NE(deaf_id, other_id.to_string());
  EXPECT_TRUE(warning->message.contains(deaf_id)) << warning->message;

  // The other session is still served.
  server.record->reply = true;
  other.send(R"(request { nonce: 2 edit_buffer { text: "still here" } })");
  EXPECT_EQ(other.recv(), "response { nonce: 2 empty { } }");
}

// A close that comes while a hook is being handled does not cut the hook short: it runs to its
// end, and then the connection ends (the frame sent after it is not handled).
TEST(RemoteServer, ACloseLetsTheHookBeingHandledFinish) {
  Server server;
  auto [gate_tx, gate_rx] = base::mpsc::unbounded<int>();
  server.record->gate.emplace(std::move(gate_rx));
  Emulator t(server.socket);
  auto id = server.handshake(t);
  t.send(R"(request { edit_buffer { text: "wait at the gate" } })");
  t.send(R"(request { edit_buffer { text: "after the close" } })");
  ASSERT_TRUE(test_support::wait_until([&] { return server.record->get().size() == 1; }));
  auto close = *server.state->with(id, [](KivtermSession& s) { return s.on_close_tx; });
  (void)close.send(std::monostate{});
  // Meanwhile the close reaches the connection's tasks (its writer ends, and with it the stream's
  // sending side); the session stays until the hook is done.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.sessions(), 1u);
  (void)gate_tx.send(1);
  ASSERT_TRUE(server.wait_sessions(0));
  auto seen = server.record->get();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].kind, "let through");
}

TEST(RemoteServer, LargeHooksOnManyConnectionsShareTheFrameBudget) {
  constexpr std::size_t BUDGET = 2 << 20;
  kiv_ipc::testing::NarrowFrameBudget narrow(BUDGET);
  Server server;
  ::remote::Hostbound handshake;
  handshake.mutable_handshake()->set_id("big");
  handshake.mutable_handshake()->set_secret("s");
  ::remote::Hostbound hook;
  hook.mutable_request()->mutable_edit_buffer()->set_text(std::string(1536 << 10, 'x'));
  constexpr int CONNECTIONS = 8;
  std::vector<std::unique_ptr<DeafPeer>> peers;
  std::vector<std::thread> writers;
  for (int i = 0; i < CONNECTIONS; ++i) {
    peers.push_back(std::make_unique<DeafPeer>(server.socket));
    ASSERT_TRUE(peers.back()->connected());
    ASSERT_TRUE(peers.back()->send(handshake));
  }
  ASSERT_TRUE(server.wait_sessions(CONNECTIONS));
  for (auto& peer : peers) {
    writers.emplace_back([&peer, &hook] { EXPECT_TRUE(peer->send(hook)); });
  }
  for (auto& w : writers) w.join();
  EXPECT_TRUE(test_support::wait_until([&] { return server.record->get().size() == CONNECTIONS; },
                                       std::chrono::seconds(20)));
  auto& budget = kiv_ipc::testing::NarrowFrameBudget::budget();
  EXPECT_GE(budget.peak(), 1536u << 10);
  EXPECT_LE(budget.peak(), BUDGET);
  EXPECT_TRUE(test_support::wait_until([&] { return budget.in_use() == 0; }));
}

TEST(RemoteServer, DisconnectsAndBadFrames) {
  Server server;
  base::log::ScopedCapture logs;
  {
    Emulator t(server.socket);
    t.send(HANDSHAKE);
    ASSERT_EQ(t.recv(), "handshake_response { success: true }");
    t.send("");  // a message without a packet: logged, the connection goes on
    t.send(R"(request { nonce: 2 })");
    t.send(R"(response { nonce: 2 })");
    t.send(R"(handshake { id: "again" secret: "hunter2" })");
    EXPECT_EQ(t.recv(), "handshake_response { }");
    t.close();
  }
  ASSERT_TRUE(server.wait_sessions(0));
  int unknown = 0;
  for (const auto& r : logs.records()) {
    if (r.message != "Received unknown remote packet") continue;
    ++unknown;
    if (unknown == 1) {
      EXPECT_EQ(r.field("message.packet"), "None");
    } else if (unknown == 2) {
      EXPECT_EQ(r.field("message.packet"), "Some(Request(Request { nonce: Some(2), request: None }))");
    }
  }
  EXPECT_EQ(unknown, 3);
  EXPECT_TRUE(test_support::wait_until([&] { return logs.contains("taviterm connection closed"); }));
  EXPECT_TRUE(test_support::wait_until([&] { return logs.contains("Disconnect from "); }));

  Emulator bad(server.socket);
  server.handshake(bad);
  bad.send_hex("00112233445566778899aabbccddeeff0011");  // not a frame
  EXPECT_EQ(bad.recv(), "eof");
  ASSERT_TRUE(server.wait_sessions(0));
  EXPECT_TRUE(logs.contains("Failed receiving remote message"));
}

TEST(RemoteServer, ChildSessionsAreAnnouncedToEverySession) {
  Server server;
  Emulator parent(server.socket);
  parent.send(R"(handshake { id: "parent" secret: "a" })");
  ASSERT_EQ(parent.recv(), "handshake_response { success: true }");
  Emulator child(server.socket);
  child.send(R"(handshake { id: "child" secret: "b" parent_id: "parent" })");
  EXPECT_EQ(child.recv(), R"(notify_child_session_started { parent_id: "parent" })");
  EXPECT_EQ(child.recv(), "handshake_response { success: true }");
  EXPECT_EQ(parent.recv(), R"(notify_child_session_started { parent_id: "parent" })");
  EXPECT_EQ(server.sessions(), 2u);
}

TEST(RemoteServer, StaleSocketsAndPrivateDirectory) {
  test_support::TempDir dir;
  auto sockets = dir / "syrun";
  std::filesystem::create_directories(sockets);
  ::chmod(sockets.c_str(), 0755);
  auto path = sockets / "remote.sock";
  test_support::TempDir::read(dir.write("syrun/remote.sock", "left over"));
  auto state = std::make_shared<KivtermState>();
  base::spawn(
      [](std::filesystem::path p, std::shared_ptr<KivtermState> s) -> base::awaitable<void> {
        co_await start_remote_ipc(p, s, std::make_shared<RecordingHandler>(std::make_shared<Record>()));
      }(path, state),
      "test remote server");
  ASSERT_TRUE(test_support::wait_until([&] {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }));
  struct stat st {};
  ASSERT_EQ(::stat(sockets.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Emulator t(path);
  EXPECT_EQ(t.recv(20, false), "ping { }");
}

TEST(RemoteServer, SetUpErrorsAreLoggedAndReturned) {
  test_support::TempDir dir;
  auto state = std::make_shared<KivtermState>();
  auto handler = std::make_shared<RecordingHandler>(std::make_shared<Record>());
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::string text;
  };
  dir.write("file", "x");
  std::filesystem::create_directories(dir / "busy" / "remote.sock");
  std::filesystem::create_directories(dir / "target");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  const std::vector<Case> cases = {
      {"parent is a file", dir / "file" / "syrun" / "remote.sock", "Failed creating socket path"},
      {"directory at the socket path", dir / "busy" / "remote.sock", "Address already in use"},
      {"symbolic link", dir / "link" / "remote.sock", "is a symbolic link"},
  };
  for (const auto& c : cases) {
    base::log::ScopedCapture logs;
    auto r = base::block_on(start_remote_ipc(c.path, state, handler));
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(base::DisplayErrorContext(r.error()).find(c.text), std::string::npos)
        << c.name << ": " << base::DisplayErrorContext(r.error());
    bool logged = false;
    for (const auto& rec : logs.records()) {
      logged |= rec.level == base::log::Level::Error && rec.message.starts_with("Unable to start remote ipc: ") &&
                rec.message.find(c.text) != std::string::npos;
    }
    EXPECT_TRUE(logged) << c.name;
  }
}

TEST(RemoteServer, PeersOfAnotherUserAreRefused) {
  if (auto as_nobody = test_support::as_user_command("nobody"); !as_nobody) GTEST_SKIP() << as_nobody.error();
  Server server(std::make_unique<test_support::ReadableDir>());
  // Let the other user reach the socket, so that only the server's own check stands in the way:
  // every directory on the way, which the server made under the umask.
  test_support::open_way_to(server.dir.path(), server.socket);
  ::chmod(server.socket.c_str(), 0777);
  base::log::ScopedCapture logs;
  Emulator stranger(server.socket, "nobody");
  ASSERT_TRUE(stranger.connected());
  EXPECT_EQ(stranger.recv(20, false), "eof");
  EXPECT_TRUE(logs.contains("Refusing remote connection"));
  EXPECT_EQ(server.sessions(), 0u);
}

TEST(RemoteServer, PingsFollowTheFiveSecondGrid) {
  auto clock = std::make_shared<base::ManualClock>();
  base::ScopedClock scoped(clock);
  Server server;
  Emulator t(server.socket);
  EXPECT_EQ(t.recv(20, false), "ping { }");
  EXPECT_TRUE(t.quiet(0.3, /*skip_pings=*/false));
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() >= 1; }));
  clock->advance(std::chrono::milliseconds(4999));
  EXPECT_TRUE(t.quiet(0.3, false));
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(t.recv(20, false), "ping { }");
  clock->advance(std::chrono::seconds(12));  // two ticks missed: one ping, then the grid again
  EXPECT_EQ(t.recv(20, false), "ping { }");
  EXPECT_TRUE(t.quiet(0.3, false));
  clock->advance(std::chrono::seconds(3));  // 20 s after the start
  EXPECT_EQ(t.recv(20, false), "ping { }");
}

}  // namespace
}  // namespace kiv_remote_ipc::remote
