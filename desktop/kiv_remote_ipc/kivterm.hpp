#pragma once
// The registry of the terminal-wrapper sessions connected over the remote socket, and the
// commands other components queue for one session.
//
//   auto state = std::make_shared<KivtermState>();
//   state->insert(KivtermSession::create(id, secret, sender, writer, on_close));
//   state->with_update(id, [&](KivtermSession& s) { s.edit_buffer = {text, cursor}; });
//   if (auto s = state->most_recent()) use((*s)->context);   // the guard holds the lock
//
// Every operation takes the registry's fair mutex, does its work and releases it before it
// returns, except `most_recent` and `lock`, whose guards hold it. Closures given to `with`,
// `with_update` and `with_most_recent` run under the mutex: they must not wait, block, encode
// or take another lock of their own; sends on the session's unbounded queues and one-shot
// channels never wait and are allowed.
//
// The most recent session is the one that last registered (`insert`) or was last updated
// through `with_update`. `remove_id` of that session leaves none; `with`, `with_most_recent`
// and `most_recent` never change it.

#include <array>
#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"
#include "base/debug.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "kiv_proto/kiv_common.pb.h"
#include "kiv_proto/local.pb.h"
#include "kiv_proto/remote.pb.h"

namespace kiv_remote_ipc::kivterm {

// A session's id: the connection's random version-4 UUID.
using SessionId = base::Uuid;

using ShellContext = ::kiv_common::ShellContext;
using EnvironmentVariable = ::kiv_common::EnvironmentVariable;
using TerminalCursorCoordinates = ::local::TerminalCursorCoordinates;
using Clientbound = ::remote::Clientbound;
// The terminal wrapper's answer to a request of ours. The waiting requester reads its
// `response` case; the nonce is the one it was sent under.
using Response = ::remote::Hostbound_Response;
using ResponseSender = base::oneshot::Sender<Response>;
using ResponseReceiver = base::oneshot::Receiver<Response>;
// The connection's close broadcast; it carries no value.
using CloseSender = base::broadcast::Sender<std::monostate>;

// ---------------------------------------------------------------------------------------------
// A connection's outgoing queue
//
// What the session and the connection's tasks queue for the terminal wrapper, drained by the
// connection's writer task. The queue is bounded, so that a terminal wrapper that stops reading
// its socket cannot make us hold its replies without end: a send that would take it past its
// bound in messages, or in bytes unless it is empty, queues nothing, marks the queue overflowed
// and fires the connection's close (the connection task then ends the session with a warning).
// A send never waits, so it may be done under the registry's mutex.

struct OutgoingLimits {
  std::size_t messages = 4096;
  std::size_t bytes = std::size_t{16} << 20;
};

class OutgoingReceiver;

class OutgoingSender {
 public:
  // Queues the message; false when it was refused (the queue is full or its receiver gone).
  [[nodiscard]] bool send(Clientbound message) const;
  // Whether a send was refused because the queue was full.
  bool overflowed() const;
  // Messages and bytes queued now.
  std::pair<std::size_t, std::size_t> queued() const;

  struct Shared;

 private:
  friend std::pair<OutgoingSender, OutgoingReceiver> outgoing_queue(CloseSender close, OutgoingLimits limits);
  struct Queued {
    Clientbound message;
    std::size_t bytes = 0;
  };
  friend class OutgoingReceiver;
  OutgoingSender(base::mpsc::Sender<Queued> tx, std::shared_ptr<Shared> shared)
      : tx_(std::move(tx)), shared_(std::move(shared)) {}
  base::mpsc::Sender<Queued> tx_;
  std::shared_ptr<Shared> shared_;
};

class OutgoingReceiver {
 public:
  // The next message, or nothing once every sender is gone and the queue is drained.
  // Cancel-safe: a receive cut short leaves the message queued.
  base::awaitable<std::optional<Clientbound>> recv();

 private:
  friend std::pair<OutgoingSender, OutgoingReceiver> outgoing_queue(CloseSender close, OutgoingLimits limits);
  OutgoingReceiver(base::mpsc::Receiver<OutgoingSender::Queued> rx, std::shared_ptr<OutgoingSender::Shared> shared)
      : rx_(std::move(rx)), shared_(std::move(shared)) {}
  base::mpsc::Receiver<OutgoingSender::Queued> rx_;
  std::shared_ptr<OutgoingSender::Shared> shared_;
};

// A fresh queue whose overflow fires `close`.
std::pair<OutgoingSender, OutgoingReceiver> outgoing_queue(CloseSender close, OutgoingLimits limits = {});

// The last reported command line: its text and the cursor as a byte offset into it.
struct EditBuffer {
  std::string text;
  std::int64_t cursor = 0;
  bool operator==(const EditBuffer&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

enum class InterceptMode : std::uint8_t { Locked = 0, Unlocked = 1 };
// "Locked", "Unlocked".
std::string_view intercept_mode_name(InterceptMode mode);
void fmt_debug(base::DebugFormatter& f, InterceptMode mode);

// A date and time with its UTC offset. Compared as instants: the same moment under two offsets
// is equal.
struct OffsetDateTime {
  std::chrono::sys_time<std::chrono::nanoseconds> utc;
  std::int32_t offset_seconds = 0;

  // Now, with the local offset; with offset 0 when the local offset cannot be determined.
  static OffsetDateTime now_local();
  // The local offset at the instant `utc`, or 0 when it cannot be determined.
  static OffsetDateTime at_local(std::chrono::sys_time<std::chrono::nanoseconds> utc);

  // In the offset's own time: year, day of the year from 1, hour, minute, second, nanosecond,
  // then the offset as hours, minutes and seconds (each carrying the offset's sign).
  std::array<std::int64_t, 9> components() const;

  bool operator==(const OffsetDateTime& o) const { return utc == o.utc; }
  auto operator<=>(const OffsetDateTime& o) const { return utc <=> o.utc; }
  void fmt_debug(base::DebugFormatter& f) const;
};

// Usage counters of the current command line.
struct SessionMetrics {
  OffsetDateTime start_time;
  OffsetDateTime end_time;
  std::int64_t num_insertions = 0;
  std::int64_t num_popups = 0;
  void fmt_debug(base::DebugFormatter& f) const;
};

// A key binding action as the terminal wrapper receives it.
struct Action {
  std::string identifier;
  std::vector<std::string> bindings;
};

// A command queued on one session's `sender`. Each becomes one `Clientbound` request; only
// RunProcess carries a nonce.
struct KivtermCommand {
  struct SetIntercepts {
    bool intercept_bound_keystrokes = false;
    bool intercept_global_keystrokes = false;
    std::vector<Action> actions;
    bool override_actions = false;
  };
  struct SetVisible {
    bool visible = false;
  };
  struct InsertText {
    std::optional<std::string> insertion;
    std::optional<std::uint64_t> deletion;
    std::optional<std::int64_t> offset;
    std::optional<bool> immediate;
    std::optional<std::string> insertion_buffer;
    std::optional<bool> insert_during_command;
  };
  struct SetBuffer {
    std::string text;
    std::optional<std::uint64_t> cursor_position;
  };
  struct RunProcess {
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<std::string> working_directory;
    std::vector<EnvironmentVariable> env;
    // Sent as whole seconds and the remaining nanoseconds; a negative value is sent as zero.
    std::optional<std::chrono::nanoseconds> timeout;
    ResponseSender response_tx;
  };

  using Variant = std::variant<SetIntercepts, SetVisible, InsertText, SetBuffer, RunProcess>;
  Variant value;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  KivtermCommand(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  // The command RunProcess with a new one-shot channel's sending end, and its receiving end,
  // on which the caller waits for the terminal wrapper's response. No time limit is set here.
  static std::pair<KivtermCommand, ResponseReceiver> run_process(std::string executable,
                                                                 std::vector<std::string> arguments,
                                                                 std::optional<std::string> working_directory,
                                                                 std::vector<EnvironmentVariable> env,
                                                                 std::optional<std::chrono::nanoseconds> timeout);

  // The request this command becomes (without a nonce), and for RunProcess its responder.
  struct Converted {
    ::remote::Clientbound_Request request;
    std::optional<ResponseSender> response_tx;
    bool is_insert_text = false;
  };
  Converted into_request() &&;
};

// One registered session.
struct KivtermSession {
  SessionId id;
  // The secret of the session's handshake. Never logged, shown or serialized.
  std::string secret;
  // Where other components queue commands; the session's command forwarder receives them.
  base::mpsc::Sender<KivtermCommand> sender;
  // The connection's outgoing queue, drained by its writer task.
  std::optional<OutgoingSender> writer;
  // Set: the session counts as gone for `with_update` and `with_most_recent`.
  std::optional<base::Instant> dead_since;
  EditBuffer edit_buffer;
  // The last pong, or the last request handed to the writer.
  base::Instant last_receive;
  std::optional<ShellContext> context;
  std::optional<TerminalCursorCoordinates> terminal_cursor_coordinates;
  std::optional<SessionMetrics> current_session_metrics;
  // Requests that wait for the terminal wrapper's response, by nonce.
  std::unordered_map<std::uint64_t, ResponseSender> response_map;
  std::shared_ptr<std::atomic<std::uint64_t>> nonce_counter;
  CloseSender on_close_tx;
  InterceptMode intercept = InterceptMode::Unlocked;
  InterceptMode intercept_global = InterceptMode::Unlocked;

  // A session as a handshake creates it: the given ids and queues, everything else empty, the
  // nonce counter at 0, `last_receive` now, both intercept modes Unlocked.
  static KivtermSession create(SessionId id, std::string secret, base::mpsc::Sender<KivtermCommand> sender,
                               std::optional<OutgoingSender> writer, CloseSender on_close_tx);

  bool is_live() const { return !dead_since.has_value(); }
  // The next request nonce of this session (0 first).
  std::uint64_t next_nonce() { return nonce_counter->fetch_add(1, std::memory_order_relaxed); }

  // The session's state-dump form: id, context, metrics, intercept modes. No secret.
  nlohmann::ordered_json to_json() const;
};

// The data behind the registry's mutex.
struct InnerKivtermState {
  std::map<SessionId, KivtermSession> linked_sessions;
  // When set, names a registered session.
  std::optional<SessionId> most_recent;

  // {"linked_sessions": {id: session...}, "most_recent": id or null}
  nlohmann::ordered_json to_json() const;
};

class KivtermState {
 public:
  KivtermState() = default;
  KivtermState(const KivtermState&) = delete;
  KivtermState& operator=(const KivtermState&) = delete;

  // Registers the session under its id, replacing (and dropping) one with the same id, and
  // makes it the most recent.
  void insert(KivtermSession session);

  // Removes the session and returns it; clears the most recent session when it was this one.
  // Dropping the returned session closes its command queue and its pending responders.
  std::optional<KivtermSession> remove_id(const SessionId& id);

  // Runs f(session) when the id is registered, live or not; returns its result (true for a
  // void f), or nothing. Leaves the most recent session alone.
  template <class F>
  auto with(const SessionId& id, F&& f) {
    std::lock_guard lock(mutex_);
    return run_on(find(id), f);
  }

  // Runs f(session) when the id is registered and live, then makes it the most recent.
  template <class F>
  auto with_update(const SessionId& id, F&& f) {
    std::lock_guard lock(mutex_);
    KivtermSession* s = find(id);
    if (s != nullptr && !s->is_live()) s = nullptr;
    auto r = run_on(s, f);
    if (s != nullptr) inner_.most_recent = id;
    return r;
  }

  // Runs f(session) on the most recent session when it is live.
  template <class F>
  auto with_most_recent(F&& f) {
    std::lock_guard lock(mutex_);
    KivtermSession* s = inner_.most_recent ? find(*inner_.most_recent) : nullptr;
    if (s != nullptr && !s->is_live()) s = nullptr;
    return run_on(s, f);
  }

  // With an id `with(*id, f)`, without one `with_most_recent(f)`.
  template <class F>
  auto with_maybe_id(const std::optional<SessionId>& id, F&& f) {
    return id ? with(*id, f) : with_most_recent(f);
  }

  // Access to T while the registry's mutex is held; the mutex is released with the guard.
  template <class T>
  class Locked {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class KivtermState;
    Locked(std::unique_lock<base::FairMutex> lock, T* value) : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<base::FairMutex> lock_;
    T* value_;
  };
  using Guard = Locked<InnerKivtermState>;
  using SessionGuard = Locked<KivtermSession>;

  // The most recent session, live or not, with the mutex held until the guard is released.
  std::optional<SessionGuard> most_recent();

  // Direct access to the data, for visiting every session. Release the guard at once.
  Guard lock() { return Guard(std::unique_lock(mutex_), &inner_); }

  // The state-dump form, written under the mutex.
  nlohmann::ordered_json to_json();

  // Threads waiting for the mutex now (diagnostics and tests).
  std::size_t waiters() const { return mutex_.waiters(); }

 private:
  KivtermSession* find(const SessionId& id) {
    auto it = inner_.linked_sessions.find(id);
    return it == inner_.linked_sessions.end() ? nullptr : &it->second;
  }

  template <class F>
  static auto run_on(KivtermSession* s, F& f) {
    using R = std::invoke_result_t<F&, KivtermSession&>;
    if constexpr (std::is_void_v<R>) {
      if (s == nullptr) return false;
      f(*s);
      return true;
    } else {
      if (s == nullptr) return std::optional<R>();
      return std::optional<R>(f(*s));
    }
  }

  mutable base::FairMutex mutex_;
  InnerKivtermState inner_;
};

}  // namespace kiv_remote_ipc::kivterm
