/*
 * Turns events and their enumerations into text, and hands events to one process-wide sink. Debug
 * printing runs from Event to EventType, which visits the held kind and calls a printer generated
 * for it from the kind list in the header. The same list yields the table of kind names. The sink
 * is a single atomic pointer shared by the install, lookup and send functions: it goes from null
 * to one emitter and is not replaced, so an emitter must be installed before the first event that
 * should arrive.
 */
#include "kiv_telemetry_core/lib.hpp"

#include <array>
#include <atomic>

#include "base/panic.hpp"

namespace kiv_telemetry_core {

std::string_view as_str(SuggestionState s) {
  switch (s) {
    case SuggestionState::Accept: return "ACCEPT";
    case SuggestionState::Discard: return "DISCARD";
    case SuggestionState::Empty: return "EMPTY";
    case SuggestionState::Reject: return "REJECT";
  }
  // Reached only by a value that is none of the enumerators. Without a default label, compilers
  // can warn when a new enumerator has no case.
  return "";
}

std::string_view name(SuggestionState s) {
  switch (s) {
    case SuggestionState::Accept: return "Accept";
    case SuggestionState::Discard: return "Discard";
    case SuggestionState::Empty: return "Empty";
    case SuggestionState::Reject: return "Reject";
  }
  return "";
}

void fmt_debug(base::DebugFormatter& f, SuggestionState s) { f.write(name(s)); }

std::string_view to_string(TelemetryResult r) {
  switch (r) {
    case TelemetryResult::Succeeded: return "Succeeded";
    case TelemetryResult::Failed: return "Failed";
    case TelemetryResult::Cancelled: return "Cancelled";
  }
  return "";
}

void fmt_debug(base::DebugFormatter& f, TelemetryResult r) { f.write(to_string(r)); }

std::string_view to_string(TaviProfileSwitchIntent i) {
  switch (i) {
    case TaviProfileSwitchIntent::User: return "User";
    case TaviProfileSwitchIntent::Auth: return "Auth";
    case TaviProfileSwitchIntent::Update: return "Update";
    case TaviProfileSwitchIntent::Reload: return "Reload";
  }
  return "";
}

void fmt_debug(base::DebugFormatter& f, TaviProfileSwitchIntent i) { f.write(to_string(i)); }

Duration Duration::from_nanos(std::chrono::nanoseconds d) {
  // Negative spans are clamped before the cast, which would otherwise wrap them to huge unsigned
  // values. 2'000'000'007 ns gives secs 2 and nanos 7; -1 ns gives 0 and 0.
  const auto n = d.count() < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(d.count());
  return {n / 1'000'000'000u, static_cast<std::uint32_t>(n % 1'000'000'000u)};
}

void Duration::fmt_debug(base::DebugFormatter& f) const {
  f.write(base::debug_duration(std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

// Expands inside the printer below and relies on its local `s`. The label is the member's own
// identifier, so renaming a member changes the debug text.
#define KIV_TELEMETRY_DEBUG_FIELD(type, name) s.field(#name, name);
#define KIV_TELEMETRY_DEBUG_KIND(Name, FIELDS)                \
  void EventType::Name::fmt_debug(base::DebugFormatter& f) const { \
    if constexpr (std::is_empty_v<Name>) {                     \
      f.write(#Name);                                          \
    } else {                                                   \
      auto s = f.debug_struct(#Name);                          \
      FIELDS(KIV_TELEMETRY_DEBUG_FIELD)                        \
      s.finish();                                              \
    }                                                          \
  }
KIV_TELEMETRY_EVENT_KINDS(KIV_TELEMETRY_DEBUG_KIND)
#undef KIV_TELEMETRY_DEBUG_KIND
#undef KIV_TELEMETRY_DEBUG_FIELD

namespace {
#define KIV_TELEMETRY_KIND_NAME(Name, FIELDS) std::string_view(#Name),
// The list's order must match that of the Kind variant, because kind_name() indexes this array
// with the variant's index: RefreshCredentials is 1 in both.
constexpr std::array<std::string_view, EventType::KIND_COUNT> kind_names{KIV_TELEMETRY_EVENT_KINDS(KIV_TELEMETRY_KIND_NAME)};
#undef KIV_TELEMETRY_KIND_NAME
}  // namespace

std::string_view EventType::kind_name() const { return kind_names[kind_.index()]; }

void EventType::fmt_debug(base::DebugFormatter& f) const {
  std::visit([&](const auto& k) { k.fmt_debug(f); }, kind_);
}

Event Event::new_(EventType ty) { return Event{std::chrono::system_clock::now(), std::nullopt, std::move(ty)}; }

namespace {

// A wall-clock time as seconds and nanoseconds since the epoch.
struct SystemTimeDebug {
  std::chrono::system_clock::time_point t;
  void fmt_debug(base::DebugFormatter& f) const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    auto secs = ns / 1'000'000'000;
    auto nanos = ns % 1'000'000'000;
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder. One
    // nanosecond before it gives 0 and -1, which becomes tv_sec -1 and tv_nsec 999'999'999.
    if (nanos < 0) {
      secs -= 1;
      nanos += 1'000'000'000;
    }
    f.debug_struct("SystemTime").field("tv_sec", secs).field("tv_nsec", nanos).finish();
  }
};

}  // namespace

void Event::fmt_debug(base::DebugFormatter& f) const {
  std::optional<SystemTimeDebug> time;
  if (created_time) time = SystemTimeDebug{*created_time};
  f.debug_struct("Event")
      .field("created_time", time)
      .field("credential_start_url", credential_start_url)
      .field("ty", ty)
      .finish();
}

namespace {

// The cell EMITTER: set once, with release; read with acquire on every send.
std::atomic<TelemetryEmitter*> emitter_cell{nullptr};

// Gives send_event something to await when no emitter is installed; the event is destroyed along
// with this coroutine.
base::awaitable<void> dropped(Event) { co_return; }

}  // namespace

void init_global_telemetry_emitter(std::unique_ptr<TelemetryEmitter> emitter) {
  TelemetryEmitter* expected = nullptr;
  // Only an exchange from null succeeds, so exactly one of several racing installs wins. The
  // release half makes the emitter's construction visible to the acquire loads below.
  if (!emitter_cell.compare_exchange_strong(expected, emitter.get(), std::memory_order_acq_rel)) {
    emitter.reset();
    base::panic("The global telemetry emitter can only be initialized once");
  }
  // The installed emitter lives as long as the process.
  (void)emitter.release();
}

const TelemetryEmitter* EMITTER() { return emitter_cell.load(std::memory_order_acquire); }

// The emitter is looked up when this is called, not when the result is awaited: an event passed in
// before installation is dropped even if it is awaited afterwards.
base::awaitable<void> send_event(Event event) {
  // No coroutine frame of its own: the emitter's `send` is what the caller awaits.
  if (const TelemetryEmitter* emitter = emitter_cell.load(std::memory_order_acquire)) {
    return emitter->send(std::move(event));
  }
  return dropped(std::move(event));
}

}  // namespace kiv_telemetry_core
