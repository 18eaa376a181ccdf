#include "kiv_remote_ipc/kivterm.hpp"

#include <ctime>

#include "base/overload.hpp"
#include "kiv_proto/debug.hpp"
#include "kiv_proto/shell_context.hpp"

namespace kiv_remote_ipc::kivterm {

void EditBuffer::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("EditBuffer").field("text", text).field("cursor", cursor).finish();
}

std::string_view intercept_mode_name(InterceptMode mode) {
  return mode == InterceptMode::Locked ? "Locked" : "Unlocked";
}

void fmt_debug(base::DebugFormatter& f, InterceptMode mode) { f.write(intercept_mode_name(mode)); }

// ---------------------------------------------------------------------------------------------
// Dates

OffsetDateTime OffsetDateTime::at_local(std::chrono::sys_time<std::chrono::nanoseconds> utc) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(utc));
  std::tm local{};
  std::int32_t offset = 0;
  if (::localtime_r(&t, &local) != nullptr) offset = static_cast<std::int32_t>(local.tm_gmtoff);
  return OffsetDateTime{utc, offset};
}

OffsetDateTime OffsetDateTime::now_local() {
  return at_local(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::array<std::int64_t, 9> OffsetDateTime::components() const {
  using namespace std::chrono;
  auto local = utc + seconds(offset_seconds);
  auto day = floor<days>(local);
  year_month_day ymd{day};
  auto ordinal = (day - sys_days(ymd.year() / January / 1)).count() + 1;
  auto in_day = local - day;
  auto h = duration_cast<hours>(in_day);
  auto m = duration_cast<minutes>(in_day - h);
  auto s = duration_cast<seconds>(in_day - h - m);
  auto ns = (in_day - h - m - s).count();
  std::int64_t off = offset_seconds;
  return {static_cast<int>(ymd.year()), ordinal, h.count(), m.count(), s.count(), ns,
          off / 3600, (off % 3600) / 60, off % 60};
}

void OffsetDateTime::fmt_debug(base::DebugFormatter& f) const {
  auto c = components();
  auto sign = offset_seconds < 0 ? '-' : '+';
  std::int64_t off = offset_seconds < 0 ? -std::int64_t(offset_seconds) : offset_seconds;
  using namespace std::chrono;
  year_month_day ymd{floor<days>(utc + seconds(offset_seconds))};
  f.write(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:09} {}{:02}:{:02}:{:02}", c[0],
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), c[2], c[3], c[4], c[5],
                      sign, off / 3600, (off % 3600) / 60, off % 60));
}

void SessionMetrics::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("SessionMetrics")
      .field("start_time", start_time)
      .field("end_time", end_time)
      .field("num_insertions", num_insertions)
      .field("num_popups", num_popups)
      .finish();
}

// ---------------------------------------------------------------------------------------------
// Commands

std::pair<KivtermCommand, ResponseReceiver> KivtermCommand::run_process(
    std::string executable, std::vector<std::string> arguments, std::optional<std::string> working_directory,
    std::vector<EnvironmentVariable> env, std::optional<std::chrono::nanoseconds> timeout) {
  auto [tx, rx] = base::oneshot::channel<Response>();
  return {KivtermCommand(RunProcess{std::move(executable), std::move(arguments), std::move(working_directory),
                                    std::move(env), timeout, std::move(tx)}),
          std::move(rx)};
}

KivtermCommand::Converted KivtermCommand::into_request() && {
  Converted out;
  auto& request = out.request;
  std::visit(
      base::Overload{
          [&](SetIntercepts& c) {
            auto* m = request.mutable_intercept()->mutable_set_kivjs_intercepts();
            m->set_intercept_bound_keystrokes(c.intercept_bound_keystrokes);
            m->set_intercept_global_keystrokes(c.intercept_global_keystrokes);
            for (auto& a : c.actions) {
              auto* action = m->add_actions();
              action->set_identifier(std::move(a.identifier));
              for (auto& b : a.bindings) action->add_bindings(std::move(b));
            }
            m->set_override_actions(c.override_actions);
          },
          [&](SetVisible& c) { request.mutable_intercept()->mutable_set_kivjs_visible()->set_visible(c.visible); },
          [&](InsertText& c) {
            auto* m = request.mutable_insert_text();
            if (c.insertion) m->set_insertion(std::move(*c.insertion));
            if (c.deletion) m->set_deletion(*c.deletion);
            if (c.offset) m->set_offset(*c.offset);
            if (c.immediate) m->set_immediate(*c.immediate);
            if (c.insertion_buffer) m->set_insertion_buffer(std::move(*c.insertion_buffer));
            if (c.insert_during_command) m->set_insert_during_command(*c.insert_during_command);
            out.is_insert_text = true;
          },
          [&](SetBuffer& c) {
            auto* m = request.mutable_set_buffer();
            m->set_text(std::move(c.text));
            if (c.cursor_position) m->set_cursor_position(*c.cursor_position);
          },
          [&](RunProcess& c) {
            auto* m = request.mutable_run_process();
            m->set_executable(std::move(c.executable));
            for (auto& a : c.arguments) m->add_arguments(std::move(a));
            if (c.working_directory) m->set_working_directory(std::move(*c.working_directory));
            for (auto& e : c.env) *m->add_env() = std::move(e);
            if (c.timeout) {
              auto ns = std::max(c.timeout->count(), std::chrono::nanoseconds::rep(0));
              auto* d = m->mutable_timeout();
              d->set_secs(static_cast<std::uint64_t>(ns / 1'000'000'000));
              d->set_nanos(static_cast<std::uint32_t>(ns % 1'000'000'000));
            }
            out.response_tx.emplace(std::move(c.response_tx));
          },
      },
      value);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Outgoing queues

struct OutgoingSender::Shared {
  Shared(OutgoingLimits l, CloseSender c) : limits(l), close(std::move(c)) {}

  const OutgoingLimits limits;
  CloseSender close;
  std::mutex mutex;
  std::size_t messages = 0;
  std::size_t bytes = 0;
  bool overflowed = false;

  void release(std::size_t n) {
    std::lock_guard lock(mutex);
    messages -= 1;
    bytes -= n;
  }
};

bool OutgoingSender::send(Clientbound message) const {
  const std::size_t size = message.ByteSizeLong();
  bool room;
  bool first_overflow = false;
  {
    std::lock_guard lock(shared_->mutex);
    room = shared_->messages < shared_->limits.messages &&
           (shared_->messages == 0 || shared_->bytes + size <= shared_->limits.bytes);
    if (room) {
      shared_->messages += 1;
      shared_->bytes += size;
    } else {
      first_overflow = !std::exchange(shared_->overflowed, true);
    }
  }
  if (!room) {
    if (first_overflow) (void)shared_->close.send(std::monostate{});
    return false;
  }
  if (!tx_.send(Queued{std::move(message), size})) {
    shared_->release(size);
    return false;
  }
  return true;
}

bool OutgoingSender::overflowed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->overflowed;
}

std::pair<std::size_t, std::size_t> OutgoingSender::queued() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->messages, shared_->bytes};
}

base::awaitable<std::optional<Clientbound>> OutgoingReceiver::recv() {
  auto next = co_await rx_.recv();
  if (!next) co_return std::nullopt;
  shared_->release(next->bytes);
  co_return std::optional<Clientbound>(std::move(next->message));
}

std::pair<OutgoingSender, OutgoingReceiver> outgoing_queue(CloseSender close, OutgoingLimits limits) {
  auto [tx, rx] = base::mpsc::unbounded<OutgoingSender::Queued>();
  auto shared = std::make_shared<OutgoingSender::Shared>(limits, std::move(close));
  return {OutgoingSender(std::move(tx), shared), OutgoingReceiver(std::move(rx), shared)};
}

// ---------------------------------------------------------------------------------------------
// Sessions

KivtermSession KivtermSession::create(SessionId id, std::string secret, base::mpsc::Sender<KivtermCommand> sender,
                                      std::optional<OutgoingSender> writer,
                                      CloseSender on_close_tx) {
  return KivtermSession{
      .id = id,
      .secret = std::move(secret),
      .sender = std::move(sender),
      .writer = std::move(writer),
      .dead_since = std::nullopt,
      .edit_buffer = {},
      .last_receive = base::now(),
      .context = std::nullopt,
      .terminal_cursor_coordinates = std::nullopt,
      .current_session_metrics = std::nullopt,
      .response_map = {},
      .nonce_counter = std::make_shared<std::atomic<std::uint64_t>>(0),
      .on_close_tx = std::move(on_close_tx),
      .intercept = InterceptMode::Unlocked,
      .intercept_global = InterceptMode::Unlocked,
  };
}

namespace {

nlohmann::ordered_json time_json(const OffsetDateTime& t) {
  auto out = nlohmann::ordered_json::array();
  for (auto v : t.components()) out.push_back(v);
  return out;
}

}  // namespace

nlohmann::ordered_json KivtermSession::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id.to_string();
  out["context"] = kiv_proto::shell_context_dump_json(context ? &*context : nullptr);
  if (current_session_metrics) {
    const auto& m = *current_session_metrics;
    nlohmann::ordered_json metrics = nlohmann::ordered_json::object();
    metrics["start_time"] = time_json(m.start_time);
    metrics["end_time"] = time_json(m.end_time);
    metrics["num_insertions"] = m.num_insertions;
    metrics["num_popups"] = m.num_popups;
    out["current_session_metrics"] = std::move(metrics);
  } else {
    out["current_session_metrics"] = nullptr;
  }
  out["intercept"] = intercept_mode_name(intercept);
  out["intercept_global"] = intercept_mode_name(intercept_global);
  return out;
}

nlohmann::ordered_json InnerKivtermState::to_json() const {
  nlohmann::ordered_json sessions = nlohmann::ordered_json::object();
  for (const auto& [id, session] : linked_sessions) sessions[id.to_string()] = session.to_json();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["linked_sessions"] = std::move(sessions);
  if (most_recent) {
    out["most_recent"] = most_recent->to_string();
  } else {
    out["most_recent"] = nullptr;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Registry

void KivtermState::insert(KivtermSession session) {
  std::optional<KivtermSession> replaced;  // dropped after the mutex is released
  std::lock_guard lock(mutex_);
  SessionId id = session.id;
  auto [it, inserted] = inner_.linked_sessions.try_emplace(id, std::move(session));
  if (!inserted) {
    replaced.emplace(std::move(it->second));
    it->second = std::move(session);
  }
  inner_.most_recent = id;
}

std::optional<KivtermSession> KivtermState::remove_id(const SessionId& id) {
  std::lock_guard lock(mutex_);
  if (inner_.most_recent == id) inner_.most_recent.reset();
  auto node = inner_.linked_sessions.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::optional<KivtermState::SessionGuard> KivtermState::most_recent() {
  std::unique_lock lock(mutex_);
  KivtermSession* s = inner_.most_recent ? find(*inner_.most_recent) : nullptr;
  if (s == nullptr) return std::nullopt;
  return SessionGuard(std::move(lock), s);
}

nlohmann::ordered_json KivtermState::to_json() {
  std::lock_guard lock(mutex_);
  return inner_.to_json();
}

}  // namespace kiv_remote_ipc::kivterm
