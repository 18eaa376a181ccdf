#include "kiv_desktop/remote_ipc/remote_hook.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_desktop/testdata/queue_proxy.hpp"
#include "kiv_proto/messages.hpp"

namespace kiv_desktop::remote_ipc {
namespace {

namespace kiv = kiv_proto::proto::kiv;
using event::Event;
using event::WindowEvent;
using kiv_remote_ipc::kivterm::KivtermSession;
using kiv_remote_ipc::kivterm::KivtermState;
using kiv_remote_ipc::kivterm::SessionMetrics;
using kiv_remote_ipc::kivterm::ShellContext;
using webview::notification::WebviewNotificationsState;
using webview::window_id::AUTOCOMPLETE_ID;
using webview::window_id::DASHBOARD_ID;

// Cursors count bytes and results count UTF-16 units. For "x", é, "y" the cursor 3 covers one byte
// and a two-byte character, so the result is 2. The refused rows cover the inside of a character,
// an offset past the end and a negative one.
TEST(Utf16Cursor, ByteOffsetsBecomeUtf16Units) {
  const std::string ten = "abcdefghij";
  const std::string accent = "\xC3\xA9";                   // é, two bytes
  // The literal is split before "b" because b is a hex digit and would otherwise be read as part
  // of the \x80 escape.
  const std::string astral = "a\xF0\x9F\x98\x80" "b";      // a, U+1F600 (four bytes), b
  struct Case {
    std::string text;
    std::int64_t cursor;
    std::optional<std::int32_t> units;
  } cases[] = {
      {ten, 3, 3},
      {accent, 2, 1},
      {accent, 1, std::nullopt},  // inside the character
      {"x" + accent + "y", 3, 2},
      {astral, 5, 3},             // the astral character counts two
      {astral, 6, 4},
      {astral, 2, std::nullopt},
      {"", 0, 0},
      {accent, 0, 0},
      {ten, 10, 10},              // the byte length
      {astral, static_cast<std::int64_t>(astral.size()), 4},
      {ten, 11, std::nullopt},    // beyond the end
      {ten, -1, std::nullopt},
      {"", 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_cursor(c.text, c.cursor), c.units) << c.text << " @" << c.cursor;
}

// The members depend on their order: the hook is built from the proxy and the table declared above
// it. Its clock captures this fixture's address, so a fixture must stay where it was made and not
// be copied or moved.
struct Fixture {
  kiv_desktop::testing::ChannelProxy loop = kiv_desktop::testing::ChannelProxy::make();
  std::shared_ptr<WebviewNotificationsState> notifications = std::make_shared<WebviewNotificationsState>();
  std::shared_ptr<KivtermState> state = std::make_shared<KivtermState>();
  // The time is 09:00 UTC with a local offset of 7200 seconds, two hours. The hook reads this
  // member anew at each call, so a test moves time by assigning to it.
  OffsetDateTime now{std::chrono::sys_days(std::chrono::year(2024) / 5 / 6) + std::chrono::hours(9), 7200};
  RemoteHook hook{loop.proxy, notifications, [this] { return now; }};
  SessionId id = SessionId::new_v4();

  // The receiving ends die with the constructor and the session keeps only the senders. That is
  // enough here, as the hooks send nothing over these channels.
  Fixture() {
    auto [tx, rx] = base::mpsc::unbounded<kiv_remote_ipc::kivterm::KivtermCommand>();
    auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
    state->insert(KivtermSession::create(id, "secret", std::move(tx), std::nullopt, std::move(close_tx)));
  }

  // Creates the window's entry if it has none yet. The message id given here comes back as the id
  // of each message sent for that subscription, which is how tests tell subscriptions apart.
  void subscribe(const webview::WindowId& window, kiv::NotificationType type, std::int64_t message_id) {
    notifications->window_or_insert(window)->map.insert(type, message_id);
  }

  // Runs the hook to its end before returning, so its events are already queued when the test
  // drains the loop. Leaving out the context is not neutral: it clears the one the session holds.
  HookResult edit(std::string text, std::int64_t cursor, std::optional<ShellContext> context = std::nullopt) {
    ::local::EditBufferHook h;
    h.set_text(std::move(text));
    h.set_cursor(cursor);
    if (context) *h.mutable_context() = *context;
    return base::block_on(hook.edit_buffer(std::move(h), id, state));
  }

  // Builds any of the hook types that carry a context. Passing none leaves the field unset, which
  // the hooks treat differently from an empty context.
  template <class Hook>
  Hook with_context(std::optional<ShellContext> context) {
    Hook h;
    if (context) *h.mutable_context() = *context;
    return h;
  }
};

ShellContext context(std::optional<std::string> cwd, std::string host = "box") {
  ShellContext c;
  c.set_pid(77);
  c.set_process_name("zsh");
  // Without a directory the field stays unset instead of becoming an empty string, so the prompt
  // test can check a directory that goes missing.
  if (cwd) c.set_current_working_directory(*cwd);
  c.set_hostname(host);
  return c;
}

// A short description of each event, in order: "emit dashboard 7", "platform", "show", "hide".
struct Seen {
  std::string what;
  // Filled for emits alone; the other kinds of event have no message to look into.
  std::optional<kiv::ServerOriginatedMessage> message;
};
// Unknown kinds of event become "other" instead of being skipped, so an unexpected event makes a
// comparison of names fail.
std::vector<Seen> describe(std::vector<Event> events) {
  std::vector<Seen> out;
  for (auto& e : events) {
    if (event::get_if<Event::PlatformBoundEvent>(e)) {
      out.push_back({"platform", std::nullopt});
      continue;
    }
    const auto* w = event::get_if<Event::WindowEvent>(e);
    if (w == nullptr) {
      out.push_back({"other", std::nullopt});
      continue;
    }
    if (event::get_if<WindowEvent::Show>(w->window_event)) {
      out.push_back({"show " + w->window_id.to_string(), std::nullopt});
    } else if (event::get_if<WindowEvent::Hide>(w->window_event)) {
      out.push_back({"hide " + w->window_id.to_string(), std::nullopt});
    } else if (const auto* emit = event::get_if<WindowEvent::Emit>(w->window_event)) {
      EXPECT_EQ(emit->event_name, event::EmitEventName::Notification);
      // The payload is the base64 text of an encoded protobuf message, so it is undone in two
      // steps, and the id for the short text comes from the decoded message.
      auto m = kiv_proto::decode_protobuf<kiv::ServerOriginatedMessage>(*base::base64::decode(emit->payload));
      EXPECT_TRUE(m);
      out.push_back({"emit " + w->window_id.to_string() + " " + std::to_string(m->id()), *m});
    } else {
      out.push_back({"other", std::nullopt});
    }
  }
  return out;
}

std::vector<std::string> names(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (const auto& s : seen) out.push_back(s.what);
  return out;
}

TEST(RemoteHook, EditBufferNotifiesThenShowsOrHides) {
  Fixture f;
  f.subscribe(AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 7);
  f.subscribe(DASHBOARD_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 9);
  // A subscription to another kind of notification: id 11 must not turn up among the events of an
  // edit.
  f.subscribe(DASHBOARD_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 11);

  base::log::ScopedCapture logs;
  // The text is five bytes long, three ASCII characters and a two-byte é. The cursor 5 is
  // therefore at its end and reaches the pages as 4 UTF-16 units.
  ASSERT_TRUE(f.edit("ls \xC3\xA9", 5, context("/tmp")));
  auto seen = describe(f.loop.drain());
  ASSERT_EQ(seen.size(), 4u);
  // Both notifications first (in the table's order), then the platform event, then Show.
  std::set<std::string> emits{seen[0].what, seen[1].what};
  // Compared as a set, because the test does not rely on which window the table lists first.
  EXPECT_EQ(emits, (std::set<std::string>{"emit autocomplete 7", "emit dashboard 9"}));
  EXPECT_EQ(seen[2].what, "platform");
  EXPECT_EQ(seen[3].what, "show autocomplete");
  const auto& n = seen[0].message->notification().edit_buffer_notification();
  EXPECT_EQ(n.session_id(), f.id.to_string());
  EXPECT_EQ(n.cursor(), 4);
  EXPECT_EQ(n.buffer(), "ls \xC3\xA9");
  EXPECT_EQ(n.context().current_working_directory(), "/tmp");
  auto a = *seen[0].message;
  auto b = *seen[1].message;
  // The two messages may differ only in their subscription's id. With that cleared the bytes must
  // match, which extends the field checks made on the first message to the second.
  a.clear_id();
  b.clear_id();
  EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
  int lines = 0;
  for (const auto& r : logs.records()) {
    if (r.message == "Sending edit buffer change notification to webview") ++lines;
  }
  EXPECT_EQ(lines, 2);

  // The cursor inside a character is left out.
  ASSERT_TRUE(f.edit("\xC3\xA9", 1));
  // A bad cursor does not stop the notification, it only leaves the field out. The context is
  // missing too, since this edit gave none and the earlier "/tmp" is not carried over.
  seen = describe(f.loop.drain());
  EXPECT_FALSE(seen[0].message->notification().edit_buffer_notification().has_cursor());
  EXPECT_FALSE(seen[0].message->notification().edit_buffer_notification().has_context());
}

// The cursor is 0 in each row, so the text alone makes the difference. The last two blank rows
// hold white space outside ASCII, which a trim of ASCII characters only would miss and so show the
// popup.
TEST(RemoteHook, TheTrimmedBufferAloneDecidesShowOrHide) {
  struct Case {
    std::string text;
    std::vector<std::string> events;
  } cases[] = {
      {"", {"hide autocomplete"}},
      {" \t\r\n", {"hide autocomplete"}},
      {"\xE3\x80\x80", {"hide autocomplete"}},  // U+3000 alone
      {"\xC2\xA0", {"hide autocomplete"}},      // U+00A0 alone
      {"l", {"platform", "show autocomplete"}},
      {"  git  ", {"platform", "show autocomplete"}},
  };
  for (const auto& c : cases) {
    // A new fixture per row keeps one row's events and session out of the next. With no subscriber
    // there is no emit, yet the popup events must still come.
    Fixture f;  // no subscriptions at all
    ASSERT_TRUE(f.edit(c.text, 0));
    EXPECT_EQ(names(describe(f.loop.drain())), c.events) << c.text;
  }
  // An unknown session changes nothing but still shows the popup.
  Fixture f;
  f.subscribe(AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 3);
  // The fixture now uses an id that was never inserted, so the update finds no session.
  f.id = SessionId::new_v4();
  ASSERT_TRUE(f.edit("ls", 2));
  EXPECT_EQ(names(describe(f.loop.drain())),
            (std::vector<std::string>{"emit autocomplete 3", "platform", "show autocomplete"}));
}

TEST(RemoteHook, EditBufferUpdatesTheSession) {
  Fixture f;
  auto other = SessionId::new_v4();
  {
    auto [tx, rx] = base::mpsc::unbounded<kiv_remote_ipc::kivterm::KivtermCommand>();
    auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
    // A second session is inserted after the fixture's, so the check for the most recent one below
    // has two candidates to choose from.
    f.state->insert(KivtermSession::create(other, "x", std::move(tx), std::nullopt, std::move(close_tx)));
  }
  ::local::EditBufferHook h;
  h.set_text("cd ~");
  // A cursor no page would be given, to show that the session stores the hook's own value and not
  // the converted one.
  h.set_cursor(-1);
  *h.mutable_context() = context("/home");
  h.mutable_terminal_cursor_coordinates()->set_x(4);
  h.mutable_terminal_cursor_coordinates()->set_ypixel(300);
  // The hook is passed as a copy, because the handler empties the one it is given and this one is
  // used again below.
  ASSERT_TRUE(base::block_on(f.hook.edit_buffer(h, f.id, f.state)));
  auto g = f.state->most_recent();
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->id, f.id);  // the edit made it the most recent
  EXPECT_EQ((*g)->edit_buffer.text, "cd ~");
  EXPECT_EQ((*g)->edit_buffer.cursor, -1);  // stored as the hook gave it
  EXPECT_EQ((*g)->terminal_cursor_coordinates->x(), 4);
  EXPECT_EQ((*g)->terminal_cursor_coordinates->ypixel(), 300);
  EXPECT_EQ((*g)->context->current_working_directory(), "/home");
  // The handler extends a metrics record that exists but does not start one, and the fixture's
  // session has none.
  EXPECT_FALSE((*g)->current_session_metrics);  // no record is created here
  // Gives up the handle on the session before the next hook goes into the same state.
  g.reset();

  h.clear_context();
  h.clear_terminal_cursor_coordinates();
  ASSERT_TRUE(base::block_on(f.hook.edit_buffer(h, f.id, f.state)));
  // The call returns an optional, so comparing it with false also fails if the session is not
  // found, where a plain negation could hide that.
  EXPECT_EQ(f.state->with(f.id, [](KivtermSession& s) { return s.context.has_value(); }), false);
  EXPECT_EQ(f.state->with(f.id, [](KivtermSession& s) { return s.terminal_cursor_coordinates.has_value(); }), false);
}

// With a page subscribed, the hook's buffer and context reach both the page and the session, and
// the session holds them already when the page's notification is queued.
TEST(RemoteHook, EditBufferReachesThePageAndTheSession) {
  Fixture f;
  f.subscribe(AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 7);
  // Forwards to the fixture's channel; notes the session's buffer and directory at each Emit.
  class Watching final : public event::EventSender {
   public:
    Watching(kiv_desktop::testing::ChannelSender inner, std::shared_ptr<KivtermState> state, SessionId id)
        : inner_(std::move(inner)), state_(std::move(state)), id_(id) {}
    // Looks at the session at the very moment an event is sent. The registry can be entered from
    // here because the hook sends after its update callback has returned.
    std::expected<void, Event> send(Event e) const override {
      const auto* w = event::get_if<Event::WindowEvent>(e);
      if (w != nullptr && event::get_if<WindowEvent::Emit>(w->window_event)) {
        at_emit.push_back(*state_->with(id_, [](KivtermSession& s) {
          // The bar separates buffer and directory, and "-" stands for no context, so an empty
          // buffer without a context reads "|-".
          return s.edit_buffer.text + "|" + (s.context ? s.context->current_working_directory() : "-");
        }));
      }
      return inner_.send(std::move(e));
    }
    // Mutable because send is const in the interface but has to record what it saw.
    mutable std::vector<std::string> at_emit;

   private:
    kiv_desktop::testing::ChannelSender inner_;
    std::shared_ptr<KivtermState> state_;
    SessionId id_;
  };
  auto [tx, rx] = base::mpsc::unbounded<Event>();
  auto watching = std::make_shared<Watching>(kiv_desktop::testing::ChannelSender(std::move(tx)), f.state, f.id);
  // A handler of its own that sends through the watching proxy, while sharing the fixture's table,
  // state and clock.
  RemoteHook hook{event::Proxy(watching), f.notifications, [&] { return f.now; }};

  ::local::EditBufferHook h;
  h.set_text("cd ~/src");
  h.set_cursor(2);
  *h.mutable_context() = context("/home");
  ASSERT_TRUE(base::block_on(hook.edit_buffer(std::move(h), f.id, f.state)));
  ::local::EditBufferHook blank;  // no buffer, no context
  ASSERT_TRUE(base::block_on(hook.edit_buffer(std::move(blank), f.id, f.state)));
  // Had the sends come before the session update, the first entry would be "|-" from the untouched
  // session and the second would still show "cd ~/src|/home".
  EXPECT_EQ(watching->at_emit, (std::vector<std::string>{"cd ~/src|/home", "|-"}));

  std::vector<Event> events;
  while (auto e = rx.try_recv()) events.push_back(std::move(*e));
  auto seen = describe(std::move(events));
  // This channel keeps every event, so the first hook's emit and Show are still there after the
  // second hook has sent its own.
  ASSERT_EQ(names(seen), (std::vector<std::string>{"emit autocomplete 7", "platform", "show autocomplete",
                                                   "emit autocomplete 7", "hide autocomplete"}));
  // The session took the buffer and context by move, so these checks also show that the page's
  // message was encoded while the notification still held them.
  const auto& n = seen[0].message->notification().edit_buffer_notification();
  EXPECT_EQ(n.buffer(), "cd ~/src");
  EXPECT_EQ(n.cursor(), 2);
  EXPECT_EQ(n.session_id(), f.id.to_string());
  EXPECT_EQ(n.context().current_working_directory(), "/home");
  EXPECT_EQ(n.context().hostname(), "box");
  EXPECT_EQ(n.context().pid(), 77);
  // The second hook's message: an empty buffer is still announced, so the page learns that the
  // line was cleared.
  const auto& b = seen[3].message->notification().edit_buffer_notification();
  EXPECT_EQ(b.buffer(), "");
  EXPECT_FALSE(b.has_context());
}

TEST(RemoteHook, MetricsPeriodEndsAfterFiveSecondsWithoutEdits) {
  using namespace std::chrono;
  Fixture f;
  auto start = f.now;
  // The record is put in by hand, since no hook creates one: it starts and ends at the same time,
  // with 2 insertions and 1 popup to be kept or reset.
  f.state->with(f.id, [&](KivtermSession& s) { s.current_session_metrics = SessionMetrics{start, start, 2, 1}; });
  auto metrics = [&] { return *f.state->with(f.id, [](KivtermSession& s) { return *s.current_session_metrics; }); };

  // The boundary itself: a gap of 5 s is not more than 5 s, so the counters and the start stay and
  // only the end moves.
  f.now.utc = start.utc + seconds(5);  // exactly 5 s later: the same period
  ASSERT_TRUE(f.edit("a", 1));
  EXPECT_EQ(metrics().num_insertions, 2);
  EXPECT_EQ(metrics().num_popups, 1);
  EXPECT_EQ(metrics().start_time, start);
  EXPECT_EQ(metrics().end_time, f.now);

  auto last = f.now;
  // The gap counts from the last edit, not from the period's start. The first edit moved the end
  // to 5 s, so this one at 10.001 s lies 5.001 s after it and resets the record.
  f.now.utc = last.utc + milliseconds(5001);  // 5.001 s after the last edit: a new period
  ASSERT_TRUE(f.edit("ab", 2));
  EXPECT_EQ(metrics().num_insertions, 0);
  EXPECT_EQ(metrics().num_popups, 0);
  EXPECT_EQ(metrics().start_time, f.now);
  EXPECT_EQ(metrics().end_time, f.now);
  // The whole time is stored, local offset included, although the comparison uses UTC alone.
  EXPECT_EQ(metrics().end_time.offset_seconds, 7200);
}

TEST(RemoteHook, PromptSendsLocationOnlyWhenTheDirectoryChanged) {
  Fixture f;
  f.subscribe(DASHBOARD_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 1);
  f.subscribe(DASHBOARD_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE, 2);
  auto prompt = [&](std::optional<ShellContext> c) {
    return base::block_on(f.hook.prompt(f.with_context<::local::PromptHook>(std::move(c)), f.id, f.state));
  };

  ASSERT_TRUE(prompt(context("/a")));  // the first prompt: no stored context yet
  // No location event, as there is no earlier directory to compare with. The prompt still stores
  // its context, which the next call compares against.
  EXPECT_EQ(names(describe(f.loop.drain())), (std::vector<std::string>{"emit dashboard 1"}));
  ASSERT_TRUE(prompt(context("/a")));
  EXPECT_EQ(names(describe(f.loop.drain())), (std::vector<std::string>{"emit dashboard 1"}));

  // Directory and host both change here, but the directory is what sets off the location event;
  // the host is only reported along with it.
  ASSERT_TRUE(prompt(context("/b", "host2")));
  auto seen = describe(f.loop.drain());
  // The location goes out before the prompt, so a page that listens to both knows the new
  // directory when the prompt arrives.
  ASSERT_EQ(names(seen), (std::vector<std::string>{"emit dashboard 2", "emit dashboard 1"}));
  const auto& location = seen[0].message->notification().location_changed_notification();
  EXPECT_EQ(location.session_id(), f.id.to_string());
  EXPECT_EQ(location.host_name(), "host2");
  EXPECT_FALSE(location.has_user_name());
  EXPECT_EQ(location.directory(), "/b");
  const auto& shell = seen[1].message->notification().shell_prompt_returned_notification();
  EXPECT_EQ(shell.shell().pid(), 77);
  EXPECT_EQ(shell.shell().executable(), "zsh");
  EXPECT_EQ(shell.shell().directory(), "/b");

  ASSERT_TRUE(prompt(context(std::nullopt)));  // a directory that went absent is a change too
  // The stored directory is "/b" and the new one is missing. These compare as different, so the
  // location event is sent again.
  EXPECT_EQ(names(describe(f.loop.drain())), (std::vector<std::string>{"emit dashboard 2", "emit dashboard 1"}));

  // Without a context: the stored one is cleared, the prompt notification has no shell.
  ASSERT_TRUE(prompt(std::nullopt));
  seen = describe(f.loop.drain());
  // A missing context is not a change of directory: the comparison needs a context on both sides,
  // so only the prompt is announced.
  ASSERT_EQ(names(seen), (std::vector<std::string>{"emit dashboard 1"}));
  EXPECT_FALSE(seen[0].message->notification().shell_prompt_returned_notification().has_shell());
  EXPECT_EQ(f.state->with(f.id, [](KivtermSession& s) { return s.context.has_value(); }), false);
}

TEST(RemoteHook, PreExecHidesFirstAndPostExecReportsHistory) {
  Fixture f;
  // Nothing is subscribed yet, so the popup's Hide is the one event and the broadcast succeeds
  // with nothing to send.
  ASSERT_TRUE(base::block_on(f.hook.pre_exec(f.with_context<::local::PreExecHook>(context("/w")), f.id, f.state)));
  EXPECT_EQ(names(describe(f.loop.drain())), (std::vector<std::string>{"hide autocomplete"}));

  f.subscribe(AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROCESS_CHANGED, 5);
  f.subscribe(AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED, 6);
  ASSERT_TRUE(base::block_on(f.hook.pre_exec(f.with_context<::local::PreExecHook>(context("/w")), f.id, f.state)));
  auto seen = describe(f.loop.drain());
  // Hide has to come before the notification, so the popup is already told to close when the page
  // learns of the new process.
  ASSERT_EQ(names(seen), (std::vector<std::string>{"hide autocomplete", "emit autocomplete 5"}));
  EXPECT_EQ(seen[1].message->notification().process_change_notification().new_process().directory(), "/w");

  auto post = f.with_context<::local::PostExecHook>(context("/w", "h"));
  post.set_command("make");
  post.set_exit_code(2);
  ASSERT_TRUE(base::block_on(f.hook.post_exec(post, f.id, f.state)));
  seen = describe(f.loop.drain());
  ASSERT_EQ(names(seen), (std::vector<std::string>{"emit autocomplete 6"}));
  const auto& history = seen[0].message->notification().history_updated_notification();
  EXPECT_EQ(history.command(), "make");
  EXPECT_EQ(history.process_name(), "zsh");
  EXPECT_EQ(history.current_working_directory(), "/w");
  EXPECT_EQ(history.session_id(), f.id.to_string());
  EXPECT_EQ(history.hostname(), "h");
  EXPECT_EQ(history.exit_code(), 2);

  ::local::PostExecHook bare;
  // A hook with no fields at all: the notification must leave them unset, not filled with empty
  // texts or an exit code of 0. The session id is there regardless, because it does not come from
  // the hook.
  ASSERT_TRUE(base::block_on(f.hook.post_exec(bare, f.id, f.state)));
  seen = describe(f.loop.drain());
  const auto& empty = seen[0].message->notification().history_updated_notification();
  EXPECT_FALSE(empty.has_command() || empty.has_process_name() || empty.has_current_working_directory() ||
               empty.has_hostname() || empty.has_exit_code());
  EXPECT_TRUE(empty.has_session_id());
}

TEST(RemoteHook, InterceptedKeyNeedsNoSession) {
  Fixture f;
  f.subscribe(DASHBOARD_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_KEYBINDING_PRESSED, 4);
  auto key = f.with_context<::local::InterceptedKeyHook>(context("/k"));
  // The key is given so that the check below can show it is not passed on: the notification
  // carries the action and the context, and its keypress field stays unset.
  key.set_key("\t");
  key.set_action("insertSelected");
  base::log::ScopedCapture logs;
  // The session id is a new one that the registry does not hold, and the hook still succeeds
  // because it never looks it up.
  ASSERT_TRUE(base::block_on(f.hook.intercepted_key(key, SessionId::new_v4(), f.state)));
  auto seen = describe(f.loop.drain());
  ASSERT_EQ(names(seen), (std::vector<std::string>{"emit dashboard 4"}));
  const auto& n = seen[0].message->notification().keybinding_pressed_notification();
  EXPECT_FALSE(n.has_keypress());
  EXPECT_EQ(n.action(), "insertSelected");
  EXPECT_EQ(n.context().current_working_directory(), "/k");
  bool logged = false;
  for (const auto& r : logs.records()) logged |= r.message == "Intercepted Key Action" && r.field("action") == "insertSelected";
  EXPECT_TRUE(logged);
}

TEST(RemoteHook, AnEndedLoop) {
  Fixture f;
  // With the receiver closed every later send fails, as it would once the event loop has ended.
  f.loop.rx.close();
  // The edit buffer's sends fail: the hook fails.
  auto r = f.edit("ls", 2);
  ASSERT_FALSE(r);
  // Nothing is subscribed yet, so the send that fails is the platform event, the first one for a
  // text that is not blank.
  EXPECT_EQ(r.error().message(), "event loop closed");
  // This one fails at its Hide, before it gets to the broadcast.
  EXPECT_FALSE(base::block_on(f.hook.pre_exec(::local::PreExecHook(), f.id, f.state)));

  // A prompt logs its failed broadcasts and succeeds.
  f.subscribe(DASHBOARD_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 1);
  base::log::ScopedCapture logs;
  // The session holds no context at this point, so no location broadcast is tried and the prompt's
  // is the one that fails.
  EXPECT_TRUE(base::block_on(f.hook.prompt(f.with_context<::local::PromptHook>(context("/a")), f.id, f.state)));
  bool logged = false;
  for (const auto& r : logs.records()) {
    logged |= r.message == "Failed to broadcast ShellPromptReturnedNotification" && r.field("err") == "event loop closed";
  }
  EXPECT_TRUE(logged);
  // Without subscribers the other broadcasts have nothing to send and succeed.
  EXPECT_TRUE(base::block_on(f.hook.post_exec(::local::PostExecHook(), f.id, f.state)));
}

// A session floods edit-buffer hooks (a command line, then an empty one) faster than the main
// thread takes them: what waits in the loop's queue is the latest of each session's buffer per
// window, the latest platform event and visibility, and every event that must arrive, in order.
TEST(RemoteHook, AFloodOfEditBuffersLeavesOnlyTheLatestStateQueued) {
  Fixture f;
  f.subscribe(AUTOCOMPLETE_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 7);
  f.subscribe(DASHBOARD_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 9);
  f.subscribe(DASHBOARD_ID, kiv::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED, 4);
  auto other = SessionId::new_v4();
  {
    auto [tx, rx] = base::mpsc::unbounded<kiv_remote_ipc::kivterm::KivtermCommand>();
    auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
    f.state->insert(KivtermSession::create(other, "x", std::move(tx), std::nullopt, std::move(close_tx)));
  }
  // Unlike the fixture's channel, this loop lets a newer event replace a waiting one with the same
  // key, so the hook needs a handler built on it.
  kiv_desktop::testing::QueueProxy loop;
  RemoteHook hook{loop.proxy, f.notifications, [&] { return f.now; }};
  auto edit = [&](const SessionId& id, std::string text) {
    ::local::EditBufferHook h;
    h.set_text(std::move(text));
    return base::block_on(hook.edit_buffer(std::move(h), id, f.state));
  };
  for (int i = 0; i < 1000; ++i) {
    // Even turns send a command line and odd turns an empty buffer, so Show and Hide alternate,
    // and the last turn, 999, is blank.
    ASSERT_TRUE(edit(f.id, i % 2 == 0 ? "git st " + std::to_string(i) : ""));
    if (i == 500) {
      ::local::PostExecHook post;
      // One event that must not be replaced, placed in the middle of the flood.
      post.set_command("make");
      ASSERT_TRUE(base::block_on(hook.post_exec(post, f.id, f.state)));
    }
    if (i == 600) {
      ASSERT_TRUE(edit(other, "ls"));
    }
    // At most seven events can wait here: an emit for each of two windows and two sessions, the
    // history notification, one platform event and one visibility event. Without replacement the
    // queue would grow with each turn.
    ASSERT_LE(loop.size(), 8u);
  }

  // Each event as "emit <window> <id> <session> <buffer>", "platform", "show ..." or "hide ...";
  // runs of emits are sorted, the order of the subscribed windows being the table's.
  std::vector<std::string> seen;
  for (const auto& s : describe(loop.drain())) {
    if (!s.message || !s.message->notification().has_edit_buffer_notification()) {
      // Emits without an edit buffer are history notifications in this test, so the command tells
      // them apart.
      seen.push_back(s.what + (s.message ? " " + s.message->notification().history_updated_notification().command()
                                         : ""));
      continue;
    }
    const auto& n = s.message->notification().edit_buffer_notification();
    // The letter "s" marks the flooding session and "o" the other one.
    seen.push_back(s.what + (n.session_id() == f.id.to_string() ? " s '" : " o '") + n.buffer() + "'");
  }
  for (auto run = seen.begin(); run != seen.end();) {
    auto end = std::find_if(run, seen.end(), [](const std::string& w) { return !w.starts_with("emit"); });
    std::sort(run, end);
    // Steps over the event that ended the run. If the current event is no emit, the run is empty
    // and this still moves on by one, so the loop ends.
    run = end == seen.end() ? end : end + 1;
  }
  // A replaced event gives up its place and the new one joins the end, which puts the flooding
  // session's emits behind the platform event. Hook 999 was blank and sent no platform event, so
  // that of 998 remains, while its Hide replaced the Show of 998.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "emit autocomplete 7 o 'ls'",
                      "emit dashboard 4 make",  // the history notification of hook 500, never dropped
                      "emit dashboard 9 o 'ls'",
                      "platform",                     // hook 998's: the last that showed the popup
                      "emit autocomplete 7 s ''",     // hook 999's
                      "emit dashboard 9 s ''",
                      "hide autocomplete",
                  }));
}

}  // namespace
}  // namespace kiv_desktop::remote_ipc
