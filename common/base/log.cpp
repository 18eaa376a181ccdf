/*
 * Routes log events to the sinks whose filters accept them, and renders events as text or records
 * them. The sinks sit in a snapshot that is not modified once published: a writer builds a new one
 * under the registry mutex and publishes it, while emitting threads only copy a shared pointer.
 * Publishing also updates a level ceiling and a generation number, with which call sites turn down
 * unwanted events without reading the snapshot. The current span is a thread-local pointer, and
 * its parent links lead to the enclosing spans.
 */
#include "base/log.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include <fmt/chrono.h>

namespace base::log {

namespace detail {
// Must agree with default_snapshot(): the Registry constructor stores that snapshot without going
// through publish(), so nothing else sets the ceiling for the default sink.
std::atomic<uint8_t> g_max_level{static_cast<uint8_t>(Level::Info)};
std::atomic<uint64_t> g_generation{1};
}  // namespace detail

namespace {

struct Entry {
  SinkId id;
  std::shared_ptr<Sink> sink;
  std::shared_ptr<const Filter> filter;
};
using Snapshot = std::vector<Entry>;

// The current set of sinks. A short lock around a pointer copy: libstdc++ 12's
// atomic<shared_ptr> unlocks its internal spin lock with a relaxed store on load, which is not
// a proper hand-off (ThreadSanitizer reports it).
class SnapshotSlot {
 public:
  std::shared_ptr<const Snapshot> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(std::shared_ptr<const Snapshot> s) {
    std::lock_guard lock(mutex_);
    value_.swap(s);  // the old snapshot is released after the lock, by `s`
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Snapshot> value_;
};

struct Registry {
  std::mutex mutex;  // serialises writers; readers copy the snapshot
  SnapshotSlot snapshot;
  bool is_default = true;
  SinkId next_id = 1;

  Registry() { snapshot.store(default_snapshot()); }

  static std::shared_ptr<const Snapshot> default_snapshot() {
    auto s = std::make_shared<Snapshot>();
    // Id 0 belongs to the default sink alone, since next_id starts at 1.
    s->push_back(Entry{0, std::make_shared<StderrSink>(), std::make_shared<LevelFilter>(Level::Info)});
    return s;
  }

  // Publishes a new set of sinks: snapshot first, then the level and the generation.
  void publish(std::shared_ptr<const Snapshot> s) {
    // Stays 0 when no filter enables anything, which is below Error (1), so the ceiling check then
    // rejects every level. Filters at Warn (2) and Debug (4) give 4.
    uint8_t max = 0;
    for (const auto& e : *s) {
      if (auto l = e.filter->max_level()) max = std::max<uint8_t>(max, static_cast<uint8_t>(*l));
    }
    // The generation must move last. A call site that sees the new number then also finds the new
    // snapshot; with the reverse order it could cache an answer from the old filters under the new
    // generation and keep it until the next publish.
    snapshot.store(std::move(s));
    detail::g_max_level.store(max, std::memory_order_relaxed);
    detail::g_generation.fetch_add(1, std::memory_order_acq_rel);
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging works during static teardown
  return *r;
}

thread_local std::shared_ptr<const SpanData> t_current_span;

bool snapshot_enabled(const Snapshot& s, std::string_view target, Level level) {
  for (const auto& e : s) {
    if (e.filter->enabled(target, level)) return true;
  }
  return false;
}

void deliver(Level level, std::string_view target, std::string_view message, std::span<const Field> fields,
             const char* file, int line) {
  // Holding the snapshot keeps its sinks alive without a lock during the writes, so a sink removed
  // meanwhile may still receive this event.
  auto snap = registry().snapshot.load();
  // The event only borrows the message, fields and span, so a sink that keeps any of them past
  // write() has to copy.
  Event ev{level, target, message, fields, t_current_span.get(), file, line, std::chrono::system_clock::now()};
  for (const auto& e : *snap) {
    // Each filter is asked again, because the caller's check only said that at least one sink
    // wanted the event, perhaps in an earlier snapshot.
    if (e.filter->enabled(target, level)) e.sink->write(ev);
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "UNKNOWN";
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  // Taking the character as unsigned char matters: std::tolower is undefined for negative values
  // other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

Span::Span(std::string_view target, Level level, std::string_view name, std::vector<Field> fields) {
  // The parent is held by shared pointer and so outlives its guard, but name and target remain
  // views whose text must outlive the span.
  data_ = std::make_shared<const SpanData>(SpanData{name, target, level, std::move(fields), t_current_span});
}

Span Span::current() {
  Span s;
  s.data_ = t_current_span;
  return s;
}

Span::Entered::Entered(std::shared_ptr<const SpanData> span) : previous_(exchange_current_span(std::move(span))) {}

// Puts back what was current at entry, so nested guards have to end in reverse order, on the
// thread that made them.
Span::Entered::~Entered() { exchange_current_span(std::move(previous_)); }

std::shared_ptr<const SpanData> exchange_current_span(std::shared_ptr<const SpanData> span) {
  std::swap(span, t_current_span);
  return span;
}

SinkId add_sink(std::shared_ptr<Sink> sink, std::shared_ptr<const Filter> filter) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto next = std::make_shared<Snapshot>();
  if (!r.is_default) *next = *r.snapshot.load();
  r.is_default = false;
  // Ids are not reused, even after a reset, so a stale id cannot remove a later sink.
  SinkId id = r.next_id++;
  next->push_back(Entry{id, std::move(sink), std::move(filter)});
  r.publish(std::move(next));
  return id;
}

void remove_sink(SinkId id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto next = std::make_shared<Snapshot>(*r.snapshot.load());
  // An unknown id erases nothing, and an equal set is published again.
  std::erase_if(*next, [id](const Entry& e) { return e.id == id; });
  if (next->empty()) {
    // The last sink went away: fall back to stderr rather than dropping every event.
    r.is_default = true;
    r.publish(Registry::default_snapshot());
    return;
  }
  r.publish(std::move(next));
}

bool set_sink_filter(SinkId id, std::shared_ptr<const Filter> filter) {
  return set_sink_filters(std::span<const SinkId>(&id, 1), std::move(filter));
}

bool set_sink_filters(std::span<const SinkId> ids, std::shared_ptr<const Filter> filter) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto current = r.snapshot.load();
  for (SinkId id : ids) {
    // All ids are checked before anything is copied, so one unknown id leaves every filter as it
    // was. The is_default test keeps id 0 from matching the default sink.
    if (r.is_default || std::none_of(current->begin(), current->end(), [id](const Entry& e) { return e.id == id; })) {
      return false;
    }
  }
  auto next = std::make_shared<Snapshot>(*current);
  for (auto& e : *next) {
    if (std::find(ids.begin(), ids.end(), e.id) != ids.end()) e.filter = filter;
  }
  r.publish(std::move(next));
  return true;
}

void flush() {
  auto snap = registry().snapshot.load();
  for (const auto& e : *snap) e.sink->flush();
}

void reset_to_default() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.is_default = true;
  r.publish(Registry::default_snapshot());
}

bool enabled(std::string_view target, Level level) {
  if (static_cast<uint8_t>(level) > detail::g_max_level.load(std::memory_order_relaxed)) return false;
  return snapshot_enabled(*registry().snapshot.load(), target, level);
}

void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields,
          const char* file, int line) {
  if (!enabled(target, level)) return;
  deliver(level, target, message, fields, file, line);
}

bool Callsite::recompute(uint64_t generation) const {
  bool on = snapshot_enabled(*registry().snapshot.load(), target_, level_);
  // One word holds both parts, so relaxed order suffices: generation 5 gives 11 when enabled and
  // 10 when not. If a publish slips in after the caller read the generation, the entry carries the
  // old number and is recomputed at the next check.
  cache_.store((generation << 1) | (on ? 1 : 0), std::memory_order_relaxed);
  return on;
}

namespace detail {
void dispatch_formatted(const Callsite& cs, std::string_view message, std::span<const Field> fields) {
  deliver(cs.level(), cs.target(), message, fields, cs.file(), cs.line());
}
}  // namespace detail

std::string format_plain(const Event& event) {
  using namespace std::chrono;
  auto since_epoch = event.time.time_since_epoch();
  // floor rounds down even before 1970, which keeps the microseconds non-negative: -0.25 s becomes
  // second -1 and 750000 microseconds.
  auto secs = floor<seconds>(since_epoch);
  auto micros = duration_cast<microseconds>(since_epoch - secs).count();
  std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z {:>5} ", fmt::gmtime(static_cast<std::time_t>(secs.count())),
                                 micros, level_name(event.level));
  std::vector<const SpanData*> spans;
  // Parent links run from the innermost span outwards, so the list is walked backwards to print
  // the outermost first.
  for (const SpanData* s = event.span; s != nullptr; s = s->parent.get()) spans.push_back(s);
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    line += (*it)->name;
    if (!(*it)->fields.empty()) {
      line += '{';
      bool first = true;
      for (const auto& f : (*it)->fields) {
        if (!first) line += ' ';
        first = false;
        line += f.name + "=" + f.value;
      }
      line += '}';
    }
    line += ": ";
  }
  line += event.target;
  line += ": ";
  line += event.message;
  for (const auto& f : event.fields) line += " " + f.name + "=" + f.value;
  line += '\n';
  return line;
}

void StderrSink::write(const Event& event) {
  std::string line = format_plain(event);
  // The line goes out in a single call, so lines from several threads do not mix within the
  // stream.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The first field of that name wins; an absent field gives the same empty string as an empty
// value.
std::string CapturingSink::Record::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  return {};
}

void CapturingSink::write(const Event& event) {
  // Copies everything the event borrows, and does so before taking the lock to keep the locked
  // part short.
  Record r{event.level, std::string(event.target), std::string(event.message),
           std::vector<Field>(event.fields.begin(), event.fields.end()), {}};
  for (const SpanData* s = event.span; s != nullptr; s = s->parent.get()) r.spans.emplace(r.spans.begin(), s->name);
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(r));
}

std::vector<CapturingSink::Record> CapturingSink::records() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it while other threads go on recording.
  return records_;
}

bool CapturingSink::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(records_.begin(), records_.end(),
                     [&](const Record& r) { return r.message.find(text) != std::string::npos; });
}

void CapturingSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

// id_ is initialised from sink_, so sink_ has to stay declared first in the class.
ScopedCapture::ScopedCapture(std::optional<Level> level)
    : sink_(std::make_shared<CapturingSink>()), id_(add_sink(sink_, std::make_shared<LevelFilter>(level))) {}

// If this was the last registered sink, remove_sink brings the default stderr sink back.
ScopedCapture::~ScopedCapture() { remove_sink(id_); }

}  // namespace base::log
