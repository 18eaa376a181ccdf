#include "kiv_remote_ipc/kivterm.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "kiv_proto/messages.hpp"
#include "kiv_proto/testdata/test_tools.hpp"
#include "base/runtime.hpp"
#include "test_support/wait.hpp"

namespace kiv_remote_ipc::kivterm {
namespace {

SessionId id_of(std::string_view text) { return *SessionId::parse(text); }

const SessionId A = id_of("00000000-0000-4000-8000-00000000000a");
const SessionId B = id_of("00000000-0000-4000-8000-00000000000b");
const SessionId C = id_of("00000000-0000-4000-8000-00000000000c");

// A session with fresh queues; the command receiver is handed out through `commands`.
KivtermSession session(SessionId id, std::string secret = "s3cr3t-value",
                       std::optional<base::mpsc::Receiver<KivtermCommand>>* commands = nullptr) {
  auto [tx, rx] = base::mpsc::unbounded<KivtermCommand>();
  if (commands != nullptr) commands->emplace(std::move(rx));
  auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
  return KivtermSession::create(id, std::move(secret), std::move(tx), std::nullopt, std::move(close_tx));
}

std::optional<SessionId> most_recent_id(KivtermState& state) {
  auto g = state.most_recent();
  if (!g) return std::nullopt;
  return (*g)->id;
}

TEST(KivtermState, EmptyRegistry) {
  KivtermState state;
  EXPECT_FALSE(state.with(A, [](KivtermSession&) {}));
  EXPECT_EQ(state.with_update(A, [](KivtermSession&) { return 1; }), std::nullopt);
  EXPECT_EQ(state.with_most_recent([](KivtermSession&) { return 1; }), std::nullopt);
  EXPECT_FALSE(state.most_recent());
  EXPECT_FALSE(state.remove_id(A));
  EXPECT_EQ(state.to_json().dump(), R"({"linked_sessions":{},"most_recent":null})");
}

TEST(KivtermState, MostRecentRule) {
  KivtermState state;
  struct Step {
    std::string what;
    std::function<void()> run;
    std::optional<SessionId> most_recent;
  };
  const std::vector<Step> steps = {
      {"insert A", [&] { state.insert(session(A)); }, A},
      {"insert B", [&] { state.insert(session(B)); }, B},
      {"with A", [&] { EXPECT_TRUE(state.with(A, [](KivtermSession&) {})); }, B},
      {"with_most_recent", [&] { EXPECT_EQ(state.with_most_recent([](KivtermSession& s) { return s.id; }), B); }, B},
      {"with_update A", [&] { EXPECT_EQ(state.with_update(A, [](KivtermSession&) { return 7; }), 7); }, A},
      {"with_update unknown C", [&] { EXPECT_FALSE(state.with_update(C, [](KivtermSession&) {})); }, A},
      {"remove_id B (not the most recent)", [&] { EXPECT_TRUE(state.remove_id(B)); }, A},
      {"insert C", [&] { state.insert(session(C)); }, C},
      {"remove_id C (the most recent)", [&] { EXPECT_TRUE(state.remove_id(C)); }, std::nullopt},
      {"with A after that", [&] { EXPECT_TRUE(state.with(A, [](KivtermSession&) {})); }, std::nullopt},
      {"with_update A names it again", [&] { EXPECT_TRUE(state.with_update(A, [](KivtermSession&) {})); }, A},
  };
  for (const auto& step : steps) {
    step.run();
    EXPECT_EQ(most_recent_id(state), step.most_recent) << step.what;
  }
}

TEST(KivtermState, DeadSessionsAreSkippedOnlyByTheLivenessTests) {
  KivtermState state;
  state.insert(session(B));
  state.insert(session(A));
  state.with(A, [](KivtermSession& s) { s.dead_since = base::now(); });

  EXPECT_FALSE(state.with_most_recent([](KivtermSession&) {}));
  auto g = state.most_recent();  // sees it all the same
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->id, A);
  g.reset();

  state.with_update(B, [](KivtermSession&) {});
  EXPECT_FALSE(state.with_update(A, [](KivtermSession&) {}));
  EXPECT_EQ(most_recent_id(state), B);  // the dead session did not become the most recent
  EXPECT_TRUE(state.with(A, [](KivtermSession& s) { s.edit_buffer.text = "still here"; }));
  EXPECT_EQ(state.with(A, [](KivtermSession& s) { return s.edit_buffer.text; }), "still here");
}

// With an id the session is found dead or alive; without one only a live most recent session.
TEST(KivtermState, WithMaybeId) {
  KivtermState state;
  auto id = [](KivtermSession& s) { return s.id; };
  EXPECT_EQ(state.with_maybe_id(std::nullopt, id), std::nullopt);
  state.insert(session(B));
  state.insert(session(A));
  EXPECT_EQ(state.with_maybe_id(std::nullopt, id), A);
  EXPECT_EQ(state.with_maybe_id(B, id), B);
  EXPECT_EQ(state.with_maybe_id(C, id), std::nullopt);
  state.with(A, [](KivtermSession& s) { s.dead_since = base::now(); });
  EXPECT_EQ(state.with_maybe_id(std::nullopt, id), std::nullopt);
  EXPECT_EQ(state.with_maybe_id(A, id), A);
  EXPECT_TRUE(state.with_maybe_id(A, [](KivtermSession&) {}));
}

TEST(KivtermState, AHeldGuardBlocksOtherCallersAndTheMutexIsFair) {
  KivtermState state;
  state.insert(session(A));
  std::vector<std::string> order;
  std::thread first;
  std::thread second;
  {
    auto g = state.most_recent();
    ASSERT_TRUE(g);
    first = std::thread([&] { state.with(A, [&](KivtermSession&) { order.push_back("first"); }); });
    ASSERT_TRUE(test_support::wait_until([&] { return state.waiters() == 1; }));
    second = std::thread([&] { state.with(A, [&](KivtermSession&) { order.push_back("second"); }); });
    ASSERT_TRUE(test_support::wait_until([&] { return state.waiters() == 2; }));
    EXPECT_TRUE(order.empty());  // both wait while the guard is held
    (*g)->edit_buffer.text = "guarded";
  }
  // Released: the waiters get the mutex in the order they came, ahead of this thread.
  state.with(A, [&](KivtermSession&) { order.push_back("releaser"); });
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "releaser"}));
}

TEST(KivtermState, ReplacingOrRemovingASessionClosesItsQueuesAndWaiters) {
  KivtermState state;
  std::optional<base::mpsc::Receiver<KivtermCommand>> first_commands;
  state.insert(session(A, "one", &first_commands));
  auto [cmd, response] = KivtermCommand::run_process("ls", {}, std::nullopt, {}, std::nullopt);
  auto converted = std::move(cmd).into_request();
  state.with(A, [&](KivtermSession& s) { s.response_map.emplace(s.next_nonce(), std::move(*converted.response_tx)); });

  // A second session under the same id replaces the first: its queue and responders go.
  state.insert(session(A, "two"));
  EXPECT_EQ(first_commands->try_recv().error().kind(), base::TryRecvError::Kind::Disconnected);
  EXPECT_EQ(response.try_recv().error().kind(), base::TryRecvError::Kind::Disconnected);
  EXPECT_EQ(state.with(A, [](KivtermSession& s) { return s.secret; }), "two");

  auto [cmd2, response2] = KivtermCommand::run_process("ls", {}, std::nullopt, {}, std::nullopt);
  auto converted2 = std::move(cmd2).into_request();
  state.with(A, [&](KivtermSession& s) { s.response_map.emplace(s.next_nonce(), std::move(*converted2.response_tx)); });
  EXPECT_EQ(response2.try_recv().error().kind(), base::TryRecvError::Kind::Empty);
  auto removed = state.remove_id(A);
  ASSERT_TRUE(removed);
  EXPECT_EQ(response2.try_recv().error().kind(), base::TryRecvError::Kind::Empty);  // still held by the caller
  removed.reset();
  EXPECT_EQ(response2.try_recv().error().kind(), base::TryRecvError::Kind::Disconnected);
}

TEST(KivtermState, NoncesCountFromZeroPerSession) {
  KivtermState state;
  state.insert(session(A));
  state.insert(session(B));
  EXPECT_EQ(state.with(A, [](KivtermSession& s) { return s.next_nonce(); }), 0u);
  EXPECT_EQ(state.with(A, [](KivtermSession& s) { return s.next_nonce(); }), 1u);
  EXPECT_EQ(state.with(B, [](KivtermSession& s) { return s.next_nonce(); }), 0u);
}

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(KIV_TESTDATA_DIR) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(KivtermState, DumpMatchesTheFixture) {
  KivtermState state;
  state.insert(session(B, "b-secret-never-shown"));
  state.insert(session(A, "a-secret-never-shown"));
  using namespace std::chrono;
  state.with(A, [](KivtermSession& s) {
    ShellContext c;
    c.set_pid(4242);
    c.set_process_name("zsh");
    c.set_current_working_directory("/home/u/src");
    c.set_session_id(s.id.to_string());
    c.set_hostname("box");
    c.set_preexec(false);
    s.context = c;
    auto start = sys_days(2024y / March / 5) + 7h + 8min + 9s + nanoseconds(123456789);
    // 2024-03-05 07:08:09.123456789 UTC is 12:38:09 at +05:30; 2024-12-31 23:59:59 UTC is
    // 2024-12-31 20:59:59 at -03:00, the 366th day of a leap year.
    s.current_session_metrics =
        SessionMetrics{OffsetDateTime{start, 5 * 3600 + 30 * 60},
                       OffsetDateTime{sys_days(2024y / December / 31) + 23h + 59min + 59s, -3 * 3600}, 3, 1};
    s.intercept = InterceptMode::Locked;
    s.edit_buffer = {"git status", 3};
  });
  state.remove_id(C);
  std::string dump = state.to_json().dump(2);
  EXPECT_EQ(dump + "\n", read_fixture("kivterm_dump.json"));
  EXPECT_EQ(dump.find("secret-never-shown"), std::string::npos);
  EXPECT_EQ(dump.find("git status"), std::string::npos);  // only the listed fields are written

  state.remove_id(A);
  EXPECT_EQ(state.to_json()["most_recent"], nullptr);
}

Clientbound notice(std::size_t length) {
  Clientbound m;
  m.mutable_notify_child_session_started()->set_parent_id(std::string(length, 'p'));
  return m;
}

TEST(OutgoingQueue, BoundedInMessagesAndInBytes) {
  auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
  {
    auto [tx, rx] = outgoing_queue(close_tx, {.messages = 3, .bytes = 1 << 20});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tx.send(notice(1)));
    EXPECT_FALSE(close_rx.try_recv().has_value());
    EXPECT_FALSE(tx.overflowed());
    EXPECT_FALSE(tx.send(notice(1)));  // one past the bound: refused, and the connection closes
    EXPECT_TRUE(tx.overflowed());
    EXPECT_TRUE(close_rx.try_recv().has_value());
    EXPECT_FALSE(tx.send(notice(1)));
    EXPECT_FALSE(close_rx.try_recv().has_value());  // the close fires once
    EXPECT_EQ(tx.queued().first, 3u);
    auto first = base::block_on(rx.recv());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(tx.queued().first, 2u);
  }
  {
    auto [tx, rx] = outgoing_queue(close_tx, {.messages = 100, .bytes = 100});
    EXPECT_TRUE(tx.send(notice(150)));  // a lone message always fits
    EXPECT_FALSE(tx.send(notice(1)));
    (void)base::block_on(rx.recv());
    EXPECT_EQ(tx.queued(), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_TRUE(tx.send(notice(40)));
    EXPECT_TRUE(tx.send(notice(40)));
    EXPECT_FALSE(tx.send(notice(40)));
    EXPECT_EQ(tx.queued().first, 2u);
  }
  {
    // A queue whose writer is gone refuses sends and counts nothing.
    auto [tx, rx] = outgoing_queue(close_tx);
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(notice(1)));
    EXPECT_EQ(tx.queued(), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_FALSE(tx.overflowed());
  }
}

TEST(OffsetDateTime, ComponentsAndOrder) {
  using namespace std::chrono;
  OffsetDateTime a{sys_days(2023y / January / 1) + 30min, -(5 * 3600 + 30 * 60 + 15)};
  EXPECT_EQ(a.components(), (std::array<std::int64_t, 9>{2022, 365, 18, 59, 45, 0, -5, -30, -15}));
  OffsetDateTime b{a.utc, 3600};
  EXPECT_EQ(a, b);  // the same instant
  EXPECT_LT(a, (OffsetDateTime{a.utc + nanoseconds(1), -7200}));
  EXPECT_EQ(base::debug_string(b), "2023-01-01 01:30:00.000000000 +01:00:00");
  auto now = OffsetDateTime::now_local();
  EXPECT_LT(std::abs(now.offset_seconds), 26 * 3600);
}

// The request each command becomes, byte for byte against protoc on the schema files.
TEST(KivtermCommand, ConversionsMatchProtoc) {
  ::kiv_common::EnvironmentVariable path_var;
  path_var.set_key("PATH");
  path_var.set_value("/bin");
  struct Case {
    std::string name;
    std::function<KivtermCommand()> make;
    std::string text;
    bool insert_text = false;
  };
  std::vector<Case> cases = {
      {"SetIntercepts",
       [] {
         return KivtermCommand::SetIntercepts{true, false, {{"insertSelected", {"enter", "tab"}}, {"hide", {}}}, true};
       },
       "intercept { set_kivjs_intercepts { intercept_bound_keystrokes: true actions { identifier: \"insertSelected\" "
       "bindings: \"enter\" bindings: \"tab\" } actions { identifier: \"hide\" } override_actions: true } }"},
      {"SetVisible false", [] { return KivtermCommand::SetVisible{false}; },
       "intercept { set_kivjs_visible { visible: false } }"},
      {"SetVisible true", [] { return KivtermCommand::SetVisible{true}; },
       "intercept { set_kivjs_visible { visible: true } }"},
      {"InsertText all", [] { return KivtermCommand::InsertText{"ls", 0, -2, false, "ls -l", true}; },
       "insert_text { insertion: \"ls\" deletion: 0 offset: -2 immediate: false insertion_buffer: \"ls -l\" "
       "insert_during_command: true }",
       true},
      {"InsertText none", [] { return KivtermCommand::InsertText{}; }, "insert_text { }", true},
      {"SetBuffer", [] { return KivtermCommand::SetBuffer{"echo", 2}; },
       "set_buffer { text: \"echo\" cursor_position: 2 }"},
      {"SetBuffer empty", [] { return KivtermCommand::SetBuffer{}; }, "set_buffer { }"},
      {"RunProcess",
       [&] {
         return KivtermCommand::run_process("git", {"status", "-s"}, "/repo", {path_var},
                                            std::chrono::milliseconds(1500))
             .first;
       },
       "run_process { executable: \"git\" arguments: \"status\" arguments: \"-s\" working_directory: \"/repo\" "
       "env { key: \"PATH\" value: \"/bin\" } timeout { secs: 1 nanos: 500000000 } }"},
      {"RunProcess bare", [] { return KivtermCommand::run_process("true", {}, std::nullopt, {}, std::nullopt).first; },
       "run_process { executable: \"true\" }"},
      {"RunProcess zero timeout",
       [] { return KivtermCommand::run_process("x", {}, std::nullopt, {}, std::chrono::seconds(0)).first; },
       "run_process { executable: \"x\" timeout { } }"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = c.make().into_request();
    EXPECT_FALSE(converted.request.has_nonce());
    EXPECT_EQ(converted.response_tx.has_value(), c.name.starts_with("RunProcess"));
    EXPECT_EQ(converted.is_insert_text, c.insert_text);
    EXPECT_EQ(kiv_proto::testing::to_hex(converted.request.SerializeAsString()),
              kiv_proto::testing::to_hex(kiv_proto::testing::protoc_encode("remote.Clientbound.Request", c.text)));
  }
}

TEST(KivtermCommand, RunProcessHandsBackItsResponse) {
  auto [cmd, rx] = KivtermCommand::run_process("ls", {}, std::nullopt, {}, std::nullopt);
  auto converted = std::move(cmd).into_request();
  Response r;
  r.set_nonce(4);
  r.set_error("no such file");
  ASSERT_TRUE(converted.response_tx->send(r));
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error(), "no such file");
}

TEST(KivtermTypes, DebugForms) {
  EXPECT_EQ(base::debug_string(EditBuffer{"ls", 2}), "EditBuffer { text: \"ls\", cursor: 2 }");
  EXPECT_EQ(base::debug_string(InterceptMode::Locked), "Locked");
  EXPECT_EQ(static_cast<int>(InterceptMode::Locked), 0);
  EXPECT_EQ(static_cast<int>(InterceptMode::Unlocked), 1);
}

}  // namespace
}  // namespace kiv_remote_ipc::kivterm
