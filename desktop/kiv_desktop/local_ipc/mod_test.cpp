// The desktop socket's server end to end: a python3 protobuf client against the real socket in a
// private runtime directory, events recorded by a channel proxy.

#include "kiv_desktop/local_ipc/mod.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/local/connect_pair.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/platform/platform.hpp"
#include "kiv_desktop/testdata/globals.hpp"
#include "kiv_desktop/testdata/local_client.hpp"
#include "kiv_ipc/send_message.hpp"
#include "kiv_ipc/testdata/peer.hpp"
#include "kiv_proto/local_channel.hpp"
#include "test_support/env.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/readable.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

// Present when UndefinedBehaviorSanitizer's dynamic-type check is linked in (see below).
extern "C" __attribute__((weak)) std::uintptr_t __ubsan_vptr_type_cache[];

namespace kiv_desktop::local_ipc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kiv_desktop::testing::ChannelProxy;
using kiv_desktop::testing::debug_events;
using kiv_desktop::testing::recv;
using test_support::ScopedEnv;
using kiv_desktop::testing::send;
using kiv_desktop::testing::to_window;
using kiv_ipc::unix_socket::UnixStream;
using kiv_remote_ipc::kivterm::KivtermState;
using webview::notification::WebviewNotificationsState;

// The desktop process's shared state around a server on the real desktop socket.
struct Desktop {
  // Members are built from top to bottom and destroyed in reverse, and the initializers rely on
  // it: runtime must exist before runtime_dir takes its path, and loop before platform takes its
  // proxy. Moving one of them up would read a member that is not built yet.
  kiv_desktop::testing::ScopedGlobals globals;
  test_support::TempDir runtime;
  ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", runtime.path().string()};
  ChannelProxy loop = ChannelProxy::make();
  PlatformStateHandle platform = platform::PlatformState::create(loop.proxy);
  KivtermStateHandle kivterm = std::make_shared<KivtermState>();
  std::shared_ptr<WebviewNotificationsState> notifications = std::make_shared<WebviewNotificationsState>();
  // Only a path so far. The server makes the socket when it is spawned, so a test can first put a
  // stale file or a directory here.
  fs::path socket = runtime / "syrun" / "desktop.sock";

  // Spawning returns before the socket is known to accept, so this polls with real connections
  // until one succeeds. Tests that count log records start their capture after this call, which
  // keeps the start-up out of it.
  void start() {
    spawn_local_ipc(platform, kivterm, notifications, loop.proxy);
    ASSERT_TRUE(test_support::wait_until([&] { return kiv_desktop::testing::can_connect(socket); }));
  }
  // Runs one scripted client to its end. The result has an entry for each recv or quiet step, in
  // order, and none for a send, so eight steps of alternating send and recv give four entries.
  std::vector<json> client(const json& steps) { return kiv_desktop::testing::run_local_client(socket, steps); }
};

// An entry without a "text" field, such as the end of the stream or a quiet period, is rendered as
// its JSON dump. Every entry thus gives one string, and a test can compare replies and silences in
// a single ordered list.
std::vector<std::string> texts(const std::vector<json>& seen) {
  std::vector<std::string> out;
  for (const auto& s : seen) out.push_back(s.contains("text") ? s["text"].get<std::string>() : s.dump());
  return out;
}

TEST(LocalIpc, RepliesCarryTheIdAsItCameUnlessNoResponse) {
  Desktop d;
  d.start();
  auto seen = d.client({
      send("command { id: 42 diagnostics { } }"), recv(),
      send("command { diagnostics { } }"), recv(),
      // Runs, but nothing comes back.
      send("command { id: 7 no_response: true debug_mode { set_debug_mode: true } }"),
      kiv_desktop::testing::quiet(),
      send("command { id: -8 no_response: false restart { } }"), recv(),
  });
  // Three replies and one silence. The second request has no id and its reply shows none either,
  // rather than a zero; the negative id comes back with its sign.
  EXPECT_THAT(texts(seen), ::testing::ElementsAre("id: 42 diagnostics { autocomplete_active: false }",
                                                  "diagnostics { autocomplete_active: false }", R"({"quiet":true})",
                                                  R"(id: -8 error { message: "Unknown command" })"));
  EXPECT_EQ(seen[0]["tag"], "kiv-pbuf");
  // The client saw nothing for command 7, so this event is the proof that the command ran and was
  // not dropped along with its reply.
  EXPECT_THAT(debug_events(d.loop), ::testing::ElementsAre(to_window("autocomplete", "DebugMode(true)")));
}

// A frame around a body given in hex.
std::string frame_hex(std::string_view tag, std::string_view body_hex) {
  // The header is ESC, "@", the tag and the body's length as 16 hex digits, which is 8 bytes with
  // the highest first. Two hex digits make one byte, hence the division: the 14 digits of
  // "12050807a20700" give the length 0000000000000007. The body must have an even number of
  // digits.
  return kiv_ipc::testing::hex(std::string("\x1b@") + std::string(tag)) + fmt::format("{:016x}", body_hex.size() / 2) +
         std::string(body_hex);
}

TEST(LocalIpc, FixedAnswers) {
  Desktop d;
  d.start();
  base::log::ScopedCapture logs;
  const std::string unknown = R"(error { message: "Unknown command" })";
  // A request and the one reply it must get. The loops below depend on this pairing, as they match
  // the reply at index i with the case at index i.
  struct Case {
    json request;
    std::string reply;
  } cases[] = {
      {send("command { terminal_integration { identifier: \"x\" } }"), unknown},
      {send("command { list_terminal_integrations { } }"), unknown},
      {send("command { restart { } }"), unknown},
      {send("command { report_window { report: \"r\" } }"), unknown},
      {send("command { restart_settings_listener { } }"), unknown},
      {send("command { run_install_script { } }"), unknown},
      {send("command { reset_cache { } }"), unknown},
      {send("command { input_method { } }"), unknown},
      {send("command { id: 2 }"), R"(id: 2 error { message: "Local ipc command was None" })"},
      // id 7 and field 116, a number the schema keeps free: no kind as far as we know.
      {kiv_desktop::testing::send_hex(frame_hex("kiv-pbuf", "12050807a20700")),
       R"(id: 7 error { message: "Local ipc command was None" })"},
      {send("command { prompt_accessibility { } }"),
       R"(error { message: "Accessibility API not supported on this platform" })"},
  };
  // All cases go over a single connection, each send followed by its recv, so an error reply must
  // leave the connection usable for the next case. The 11 cases make 22 steps and 11 replies.
  json steps = json::array();
  for (const auto& c : cases) {
    steps.push_back(c.request);
    steps.push_back(recv());
  }
  auto seen = texts(d.client(steps));
  // Fatal, because the loop below indexes cases by the position of the reply.
  ASSERT_EQ(seen.size(), std::size(cases)) << ::testing::PrintToString(seen);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], cases[i].reply) << cases[i].request.dump();

  // An error reply alone does not tell whether the command was recognised, so the log is checked
  // too: a record is expected for a command that has a kind but no handler.
  int unhandled = 0;
  for (const auto& r : logs.records()) {
    if (r.message != "Unhandled command") continue;
    ++unhandled;
    EXPECT_EQ(r.level, base::log::Level::Debug);
    EXPECT_THAT(r.field("command"), ::testing::HasSubstr("command: Some("));
  }
  // One for each case answered with "Unknown command". The two requests without a known kind and
  // the accessibility prompt have answers of their own and leave no such record.
  EXPECT_EQ(unhandled, 8);
  EXPECT_TRUE(debug_events(d.loop).empty());
}

TEST(LocalIpc, DumpStateOfEachTypeIsExact) {
  Desktop d;
  d.start();
  auto dumps = d.client({
      send("command { id: 1 dump_state { type: TYPE_DUMP_STATE_KIVTERM } }"), recv(),
      send("command { id: 2 dump_state { type: TYPE_DUMP_STATE_WEB_NOTIFICATIONS } }"), recv(),
      send("command { id: 3 dump_state { type: TYPE_DUMP_STATE_PLATFORM } }"), recv(),
      send("command { id: 4 dump_state { type: 5 } }"), recv(),
  });
  // Checked before the comparison so that a missing reply shows up as a wrong count and not as a
  // difference in the texts.
  ASSERT_EQ(dumps.size(), 4u);
  std::vector<std::string> json_texts;
  for (const auto& seen : dumps) {
    auto response = kiv_desktop::testing::response_of(seen);
    // Need not be fatal: reading an unset protobuf submessage gives its default, so json() would
    // be empty and the comparison below would fail as well.
    EXPECT_TRUE(response.has_dump_state()) << seen.dump();
    json_texts.push_back(response.dump_state().json());
  }
  // Used for the first and the last request: type 5 is expected to give the same dump as the
  // kivterm type. The texts are compared character by character, so key order and the two-space
  // indent are part of what is checked.
  const std::string registry = "{\n  \"linked_sessions\": {},\n  \"most_recent\": null\n}";
  EXPECT_THAT(json_texts,
              ::testing::ElementsAre(registry, "{}",
                                     "{\n  \"active_window_data\": null,\n  \"display_server_state\": null,\n"
                                     "  \"active_terminal\": null,\n  \"ibus_connected\": false\n}",
                                     registry));

  // Written straight into the object the running server was given. The next dump must show it,
  // which proves that the state is read at the time of the request and not copied when the server
  // starts.
  d.notifications->window_or_insert(webview::WindowId::owned("autocomplete"))
      ->map.insert(::kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 12);
  auto seen = d.client({send("command { dump_state { type: TYPE_DUMP_STATE_WEB_NOTIFICATIONS } }"), recv()});
  ASSERT_EQ(seen.size(), 1u);
  // The window id becomes the outer key and the notification type appears by its short name
  // "prompt", with the inserted 12 as its value.
  EXPECT_EQ(kiv_desktop::testing::response_of(seen[0]).dump_state().json(),
            "{\n  \"autocomplete\": {\n    \"prompt\": 12\n  }\n}");
}

TEST(LocalIpc, JsonAndMessagePackRequestsAreAnsweredInProtobuf) {
  Desktop d;
  d.start();
  auto seen = d.client({send("command { id: 5 diagnostics { } }", "json"), recv(),
                        send("hook { focus_change { } }", "json"),
                        send("command { id: 6 no_response: true devtools { window: WINDOW_DEVTOOLS_DASHBOARD } }", "mpak"),
                        send("command { id: 7 prompt_accessibility { } }", "mpak"), recv()});
  // Four messages were sent but there are only two recv steps: the hook and the no_response
  // command get no reply. If one of them were answered, its reply would be read in place of the
  // one with id 7.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["tag"], "kiv-pbuf");
  EXPECT_EQ(seen[0]["text"], "id: 5 diagnostics { autocomplete_active: false }");
  EXPECT_EQ(seen[1]["tag"], "kiv-pbuf");
  EXPECT_EQ(seen[1]["text"], R"(id: 7 error { message: "Accessibility API not supported on this platform" })");
  // These events stand in for the two missing replies. The focus hook, sent as JSON, hides the
  // autocomplete window, and the devtools command, sent as MessagePack, reaches the dashboard, in
  // the order they were sent.
  EXPECT_THAT(debug_events(d.loop),
              ::testing::ElementsAre(to_window("autocomplete", "Hide"), to_window("dashboard", "Devtools")));
}

TEST(LocalIpc, AFrameThatCannotBeReadEndsOnlyItsConnection) {
  Desktop d;
  d.start();
  base::log::ScopedCapture logs;
  // The cases fail at different depths: the first has no valid header, while the other two have a
  // well-formed frame whose body does not parse in the format its tag names.
  struct Case {
    const char* name;
    std::string hex;
    std::string log;
  } cases[] = {
      {"not a frame", "00112233445566778899", "Failed receiving local message: "},
      {"a body that is no LocalMessage", frame_hex("kiv-pbuf", "ff"), "Failed receiving local message: "},
      {"a JSON body that is no LocalMessage", frame_hex("kiv-json", kiv_ipc::testing::hex(R"({"nothing": 1})")),
       "Failed receiving local message: "},
  };
  // Each case opens a connection of its own, so from the second case on the connection also shows
  // that the server outlived the previous failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = d.client({kiv_desktop::testing::send_hex(c.hex), recv(),
                          send("command { id: 1 diagnostics { } }"), recv()});
    // The first end of stream answers the bad frame. The second shows that the valid command sent
    // after it is not served: once a frame is unreadable there is no telling where the next one
    // starts.
    EXPECT_THAT(texts(seen), ::testing::ElementsAre(R"({"eof":true})", R"({"eof":true})"));
  }
  int errors = 0;
  for (const auto& r : logs.records()) {
    if (r.message.starts_with("Failed receiving local message: ")) {
      ++errors;
      EXPECT_EQ(r.level, base::log::Level::Error);
      EXPECT_EQ(r.target, "kiv_desktop::local_ipc");
    }
  }
  // One error for each case. The valid command that followed each bad frame must not add another.
  EXPECT_EQ(errors, 3);
  // The server itself goes on.
  EXPECT_THAT(texts(d.client({send("command { id: 2 diagnostics { } }"), recv()})),
              ::testing::ElementsAre("id: 2 diagnostics { autocomplete_active: false }"));
}

TEST(LocalIpc, EmptyMessagesAndHooksAreNotAnswered) {
  Desktop d;
  d.start();
  base::log::ScopedCapture logs;
  // The first quiet step covers the empty message alone, the second all five hooks together. The
  // closing diagnostics command shows that the connection is still served after them.
  auto seen = d.client({
      send(""), kiv_desktop::testing::quiet(),
      send("hook { }"),
      send("hook { caret_position { x: 1 y: 2 width: 3 height: 4 origin: ORIGIN_BOTTOM_LEFT } }"),
      send("hook { edit_buffer { text: \"ls\" } }"),
      send(R"(hook { clear_autocomplete_cache { clis: "git" } })"),
      send(R"(hook { focused_window_data { source: "elsewhere" } })"),
      kiv_desktop::testing::quiet(),
      send("command { id: 3 diagnostics { } }"), recv(),
  });
  // Even a refused focused-window report counts as data from the window manager.
  EXPECT_THAT(texts(seen), ::testing::ElementsAre(R"({"quiet":true})", R"({"quiet":true})",
                                                  "id: 3 diagnostics { autocomplete_active: true }"));
  // This flag is global to the process and the refused report has set it. Left on, it would turn
  // autocomplete_active to true in the diagnostics replies of tests that run later in the same
  // process and expect false.
  platform::linux::WM_REVICED_DATA.store(false);
  EXPECT_TRUE(logs.contains("Received empty local message"));
  EXPECT_TRUE(logs.contains("Received unknown or empty hook"));
  EXPECT_TRUE(logs.contains("received legacy hook `EditBuffer`"));
  EXPECT_TRUE(logs.contains("Error processing hook: received invalid focus window data source"));
  auto events = debug_events(d.loop);
  // Of the five hooks only the caret position and the cache clearing reach the event loop. The
  // empty, the legacy and the refused hook end in the log lines checked above.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_THAT(events[0], ::testing::HasSubstr("origin: BottomLeft"));
  // The payload is a JSON array written as text, and the debug form quotes it once more, so
  // ["git"] appears with escaped quotes.
  EXPECT_EQ(events[1], to_window("autocomplete", R"(Event { event_name: "clear-cache", payload: Some("[\"git\"]") })"));
}

TEST(LocalIpc, TenClientsAtOnce) {
  Desktop d;
  d.start();
  // Two separate meeting points. With a single directory the files left by the first barrier would
  // already satisfy the second.
  test_support::TempDir arrived, answered;
  constexpr int n = 10;
  std::vector<std::unique_ptr<kiv_desktop::testing::LocalClient>> clients;
  // Every client connects and waits for all the others before it asks, and keeps its connection
  // until every one has its answer: a server that served one connection at a time would stall.
  for (int i = 0; i < n; ++i) {
    // The names c0 to c9 must differ, since the barrier waits until n parties have arrived.
    json steps = {kiv_desktop::testing::barrier(arrived.path(), "c" + std::to_string(i), n),
                  send(fmt::format("command {{ id: {} diagnostics {{ }} }}", i)), recv(),
                  kiv_desktop::testing::barrier(answered.path(), "c" + std::to_string(i), n)};
    clients.push_back(std::make_unique<kiv_desktop::testing::LocalClient>(d.socket, steps));
  }
  // Results are read only after all ten clients exist. Reading the first one inside the loop above
  // would wait for a client whose barrier cannot open before the others are started.
  for (int i = 0; i < n; ++i) {
    // The first client uses id 0, so this also checks that an explicit zero is echoed and not
    // treated as a missing id.
    EXPECT_THAT(texts(clients[i]->results()),
                ::testing::ElementsAre(fmt::format("id: {} diagnostics {{ autocomplete_active: false }}", i)));
  }
}

TEST(LocalIpc, QuitRepliesThenAsksTheEventLoopToExit) {
  Desktop d;
  d.start();
  auto seen = d.client({send("command { id: 1 quit { } }"), recv(), send("command { id: 2 diagnostics { } }"), recv()});
  // The proxy merely records the exit request and no event loop acts on it, so the connection is
  // still served and the second command gets its answer.
  EXPECT_THAT(texts(seen), ::testing::ElementsAre("id: 1 success { }", "id: 2 diagnostics { autocomplete_active: false }"));
  EXPECT_THAT(debug_events(d.loop), ::testing::ElementsAre("ControlFlow(ExitWithCode(0))"));
}

// A proxy that, when the control flow arrives, notes whether the client could already read the
// reply.
class PeekingSender final : public event::EventSender {
 public:
  // The descriptor is borrowed and never closed here. It has to stay open until the control flow
  // event has arrived.
  explicit PeekingSender(int client_fd) : client_fd_(client_fd) {}
  std::expected<void, event::Event> send(event::Event e) const override {
    if (event::get_if<event::Event::ControlFlow>(e)) {
      char byte;
      // MSG_PEEK leaves the byte in the socket, so the test can still read the whole reply
      // afterwards. MSG_DONTWAIT makes a reply that is not there yet return -1 at once, where a
      // blocking call would wait and hide the wrong order.
      reply_was_there_ = ::recv(client_fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
      // Set after reply_was_there_, so a test that sees this flag true reads a finished answer
      // from the other one.
      control_flow_ = true;
    }
    return {};
  }
  bool control_flow() const { return control_flow_; }
  bool reply_was_there() const { return reply_was_there_; }

 private:
  int client_fd_;
  // Mutable because send() is const in the interface, and atomic because send() may run on a
  // runtime thread while the test polls from its own.
  mutable std::atomic<bool> reply_was_there_{false};
  mutable std::atomic<bool> control_flow_{false};
};

TEST(LocalIpc, QuitsReplyIsWrittenBeforeTheExitIsQueued) {
  // A connected pair takes the place of the listener: the test needs the client's own descriptor
  // for the sender to peek at, and one connection is enough.
  UnixStream server(base::runtime_executor()), client(base::runtime_executor());
  boost::asio::local::connect_pair(server, client);
  auto sender = std::make_shared<PeekingSender>(client.native_handle());
  event::Proxy proxy(sender);
  // A second proxy, used only for the platform state, so that the peeking sender receives just
  // what the connection handler sends.
  auto loop = ChannelProxy::make();
  base::spawn(handle_local_ipc(LocalStream(std::move(server)), platform::PlatformState::create(loop.proxy),
                               std::make_shared<KivtermState>(), std::make_shared<WebviewNotificationsState>(), proxy,
                               LocalIpcContext::create()));
  // Moving the stream keeps its native descriptor, so the number the sender holds stays valid for
  // as long as reader lives.
  LocalStream reader(std::move(client));
  ::local::LocalMessage quit;
  quit.mutable_command()->set_id(11);
  quit.mutable_command()->mutable_quit();
  ASSERT_TRUE(base::block_on(kiv_ipc::send_message::send_message(reader, quit)));
  ASSERT_TRUE(test_support::wait_until([&] { return sender->control_flow(); }));
  EXPECT_TRUE(sender->reply_was_there());
  // Reading the complete reply here also confirms that the peek took nothing out of the stream.
  auto reply = base::block_on(reader.recv_message<::local::CommandResponse>());
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->id(), 11);
  EXPECT_TRUE((*reply)->has_success());
}

TEST(LocalIpc, AStaleSocketFileIsReplaced) {
  Desktop d;
  // The server has not run yet, so the directory has to be made by hand, with the owner-only mode
  // that is checked at the end.
  fs::create_directory(d.runtime / "syrun");
  ::chmod((d.runtime / "syrun").c_str(), 0700);
  {
    // A socket bound by an earlier process that went away without removing it.
    boost::asio::local::stream_protocol::acceptor earlier(base::runtime_executor(),
                                                          boost::asio::local::stream_protocol::endpoint(d.socket.string()));
  }
  // Closing an acceptor does not unlink its path, so the file outlives the listener. These two
  // checks make sure the stale state really exists: a socket file is there, yet nobody accepts on
  // it.
  ASSERT_TRUE(fs::is_socket(d.socket));
  ASSERT_FALSE(kiv_desktop::testing::can_connect(d.socket));
  d.start();
  EXPECT_THAT(texts(d.client({send("command { id: 1 diagnostics { } }"), recv()})),
              ::testing::ElementsAre("id: 1 diagnostics { autocomplete_active: false }"));
  // The directory that was already there must keep access for its owner alone.
  EXPECT_EQ(fs::status(d.runtime / "syrun").permissions(), fs::perms::owner_all);
}

TEST(LocalIpc, ADirectoryAtTheSocketPathIsReported) {
  Desktop d;
  // Creates the missing parent and then a directory at the very path the server wants to bind.
  fs::create_directories(d.socket);
  base::log::ScopedCapture logs;
  // Called directly and not through start(), which would wait for a connection that cannot succeed
  // here.
  spawn_local_ipc(d.platform, d.kivterm, d.notifications, d.loop.proxy);
  ASSERT_TRUE(test_support::wait_until([&] { return logs.contains("Unable to start local ipc: "); }));
  for (const auto& r : logs.records()) {
    if (!r.message.starts_with("Unable to start local ipc: ")) continue;
    EXPECT_EQ(r.level, base::log::Level::Error);
    EXPECT_EQ(r.target, "kiv_desktop::webview");
    // 98 is EADDRINUSE on Linux. The message must carry both the system's text and the name of the
    // error kind.
    EXPECT_THAT(r.message, ::testing::StartsWith("Unable to start local ipc: Address already in use (os error 98)"));
    EXPECT_THAT(r.message, ::testing::HasSubstr("AddrInUse"));
  }
  // A leftover socket file gets replaced, but a directory in its place must be left alone.
  EXPECT_TRUE(fs::is_directory(d.socket));
}

TEST(LocalIpc, PeersOfAnotherUserAreRefused) {
  // Running the client as another user is not possible in every environment; where it is not, the
  // case is skipped with the reason given.
  if (auto as_nobody = test_support::as_user_command("nobody"); !as_nobody) GTEST_SKIP() << as_nobody.error();
  // A listener that another user can reach, which the desktop socket never is.
  test_support::ReadableDir tmp;
  auto path = tmp / "open.sock";
  kiv_ipc::listener::Acceptor acceptor(base::runtime_executor(),
                                       boost::asio::local::stream_protocol::endpoint(path.string()));
  ::chmod(path.c_str(), 0777);
  auto loop = ChannelProxy::make();
  base::log::ScopedCapture logs;
  // Serves an acceptor made by the test, so the private runtime directory is not involved and the
  // check of the peer's user is the only thing that can turn the client away.
  base::spawn(serve_local_ipc(std::move(acceptor), platform::PlatformState::create(loop.proxy),
                              std::make_shared<KivtermState>(), std::make_shared<WebviewNotificationsState>(),
                              loop.proxy));
  // Debug mode is a useful probe because it leaves an event when it runs. The empty event list
  // below therefore shows that the command was not carried out, beyond its reply being withheld.
  const json steps = {send("command { id: 1 debug_mode { set_debug_mode: true } }"), recv()};
  EXPECT_THAT(texts(kiv_desktop::testing::run_local_client(path, steps, "nobody")),
              ::testing::ElementsAre(R"({"eof":true})"));
  EXPECT_TRUE(logs.contains("Refusing local connection"));
  EXPECT_TRUE(debug_events(loop).empty());
  // The same user is served.
  EXPECT_THAT(texts(kiv_desktop::testing::run_local_client(path, steps)), ::testing::ElementsAre("id: 1 success { }"));
}

TEST(LocalIpc, AFailedAcceptDoesNotEndTheServer) {
  // UndefinedBehaviorSanitizer's dynamic-type check reads a vtable only after probing that its
  // memory is readable, by writing it into a pipe of its own; it does so whenever a (type,
  // vtable) pair is not in its small cache. This case leaves no descriptor free, so the probe
  // fails and the check reports a live object as "does not point to an object of type ...".
  // Every other build runs the case.
  if (__ubsan_vptr_type_cache != nullptr) {
    GTEST_SKIP() << "the dynamic-type check of UndefinedBehaviorSanitizer needs free descriptors";
  }
  Desktop d;
  d.start();
  base::log::ScopedCapture logs;
  // Made before the limit is lowered, since afterwards this process cannot open a socket for the
  // client either.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // No descriptor left for the server's accept.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup returns the lowest unused number, and closing it frees that number again. As the soft
  // limit it blocks every new descriptor: if 0 to 16 are open, dup gives 17, and a limit of 17
  // allows only numbers up to 16.
  int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit low = old;
  // Only the soft limit changes. The hard limit stays, so the old value can be restored without
  // privileges.
  low.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The kernel completes a Unix socket connection as soon as it is queued at the listener, so this
  // succeeds although the server cannot accept it yet.
  bool connected = kiv_desktop::testing::connect_to(d.socket, fd) >= 0;
  bool failed = test_support::wait_until([&] { return logs.contains("Failed accepting local connection"); });
  // Restored before the two outcomes are asserted. An assertion that returned earlier would leave
  // the rest of the process without free descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(failed);
  for (const auto& r : logs.records()) {
    if (r.message != "Failed accepting local connection") continue;
    EXPECT_EQ(r.level, base::log::Level::Warn);
    // 24 is EMFILE, the limit of the process itself, which confirms that the accept failed for the
    // reason set up here.
    EXPECT_EQ(r.field("err"), "Too many open files (os error 24)");
  }

  // The waiting connection is accepted once there is room again, and served.
  UnixStream stream(base::runtime_executor());
  // Hands the raw descriptor to the stream, which owns and closes it from here on.
  stream.assign(boost::asio::local::stream_protocol(), fd);
  LocalStream conn(std::move(stream));
  ::local::LocalMessage m;
  m.mutable_command()->set_id(5);
  m.mutable_command()->mutable_diagnostics();
  ASSERT_TRUE(base::block_on(kiv_ipc::send_message::send_message(conn, m)));
  // A server that stopped accepting after the failure would leave the queued connection open and
  // silent, so the read is bounded to fail instead of hanging.
  auto reply = base::block_on(base::timeout(std::chrono::seconds(20), conn.recv_message<::local::CommandResponse>()));
  // The timeout adds one more layer around the result than in the quit test, hence three checks
  // before the message is touched.
  ASSERT_TRUE(reply && *reply && **reply);
  EXPECT_EQ((**reply)->id(), 5);
}

}  // namespace
}  // namespace kiv_desktop::local_ipc
