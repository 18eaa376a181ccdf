#pragma once
// Structured logging facade.
//
// An event has a level, a target (the module path, e.g. "kiv_settings::sqlite"), a message and
// fields, and is seen inside the spans that were current where it was emitted. Sinks receive
// events; each sink has its own filter, and an event is delivered to every sink whose filter
// enables its (target, level). The log files and the reloadable level filter are built on top
// of this in kiv_log; here there is the facade, a default stderr sink and a capturing sink for
// tests.
//
// Use: every module defines its target once, in its namespace,
//     constexpr std::string_view log_target = "kiv_settings::sqlite";
// and logs with
//     KIV_INFO("Applying migration {}", version);
//     KIV_WARN({{"path", path}, {"error", err}}, "Failed to read settings");
// An event whose level no sink wants costs one relaxed atomic load; an event rejected by the
// target filters costs a second load of a per-call-site cache. Nothing is formatted or
// allocated for a rejected event.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/debug.hpp"

namespace base::log {

enum class Level : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);
// Parses "error", "WARN", ... (case-insensitive).
std::optional<Level> parse_level(std::string_view text);

// One field of an event or a span. The value is rendered to text when the event is enabled:
// with fmt when the type is formattable, otherwise in its debug form. Wrap with `base::dbg(x)`
// to force the debug form.
struct Field {
  std::string name;
  std::string value;

  template <class T>
  Field(std::string_view n, const T& v) : name(n), value(render(v)) {}

  template <class T>
  static std::string render(const T& v) {
    if constexpr (fmt::is_formattable<T>::value) {
      return fmt::to_string(v);
    } else {
      return debug_string(v);
    }
  }
};
using Fields = std::initializer_list<Field>;

// A span: a named context with fields that encloses the events emitted inside it.
struct SpanData {
  std::string_view name;
  std::string_view target;
  Level level;
  std::vector<Field> fields;
  std::shared_ptr<const SpanData> parent;
};

class Span {
 public:
  Span() = default;
  // A new span whose parent is the current span.
  Span(std::string_view target, Level level, std::string_view name, std::vector<Field> fields = {});

  // The innermost span entered on this thread (or by the running task), or an empty span.
  static Span current();

  bool is_none() const { return data_ == nullptr; }
  const std::shared_ptr<const SpanData>& data() const { return data_; }

  // Makes this span current until the guard goes away. Do not hold a guard across a co_await:
  // for coroutines use base::log::instrument (base/log_async.hpp).
  class Entered {
   public:
    explicit Entered(std::shared_ptr<const SpanData> span);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    std::shared_ptr<const SpanData> previous_;
  };
  [[nodiscard]] Entered enter() const { return Entered(data_); }

 private:
  std::shared_ptr<const SpanData> data_;
};

// Sets the current span of the calling thread and returns the previous one (used by the
// executors that carry spans across suspension points).
std::shared_ptr<const SpanData> exchange_current_span(std::shared_ptr<const SpanData> span);

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  // The innermost span; follow `parent` for the enclosing ones. May be null.
  const SpanData* span = nullptr;
  const char* file = nullptr;
  int line = 0;
  std::chrono::system_clock::time_point time;
};

class Filter {
 public:
  virtual ~Filter() = default;
  virtual bool enabled(std::string_view target, Level level) const = 0;
  // The most verbose level this filter can enable anywhere, or nullopt when it enables nothing.
  virtual std::optional<Level> max_level() const = 0;
};

// Passes every event at `level` or more severe, whatever the target.
class LevelFilter final : public Filter {
 public:
  explicit LevelFilter(std::optional<Level> level) : level_(level) {}
  bool enabled(std::string_view, Level level) const override { return level_ && level <= *level_; }
  std::optional<Level> max_level() const override { return level_; }

 private:
  std::optional<Level> level_;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Called on the emitting thread; must be thread-safe.
  virtual void write(const Event& event) = 0;
  virtual void flush() {}
};

using SinkId = uint64_t;

// Registers a sink with its filter; events start reaching it at once. The first registration
// replaces the default stderr sink.
SinkId add_sink(std::shared_ptr<Sink> sink, std::shared_ptr<const Filter> filter);
void remove_sink(SinkId id);
// Swaps the filter of a registered sink. False, changing nothing, when the sink is not registered.
bool set_sink_filter(SinkId id, std::shared_ptr<const Filter> filter);
// Swaps the filters of several sinks in one step, so that no event sees some sinks with the
// old filter and others with the new one (the reload handle of kiv_log uses this). False,
// changing nothing, when one of the sinks is not registered.
bool set_sink_filters(std::span<const SinkId> ids, std::shared_ptr<const Filter> filter);
// Flushes every sink.
void flush();
// Removes every sink and restores the default stderr sink (tests).
void reset_to_default();

// One event as a line of plain text, ending in a line break:
//   2024-03-05T07:08:09.123456Z  INFO outer{id=7}: inner: kiv_x::module: message field=value
// (UTC time with microseconds, the level right-aligned in five columns, the spans outermost
// first with their fields, the target, the message, the event's fields).
std::string format_plain(const Event& event);

// Writes format_plain lines to stderr.
class StderrSink final : public Sink {
 public:
  void write(const Event& event) override;
};

// Records every event it receives (tests).
class CapturingSink final : public Sink {
 public:
  struct Record {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
    std::vector<std::string> spans;  // outermost first
    std::string field(std::string_view name) const;
  };
  void write(const Event& event) override;
  std::vector<Record> records() const;
  // True when some record's message contains `text`.
  bool contains(std::string_view text) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Installs a CapturingSink with a filter that passes everything, for the life of the object.
class ScopedCapture {
 public:
  explicit ScopedCapture(std::optional<Level> level = Level::Trace);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  CapturingSink& sink() { return *sink_; }
  std::vector<CapturingSink::Record> records() const { return sink_->records(); }
  bool contains(std::string_view text) const { return sink_->contains(text); }

 private:
  std::shared_ptr<CapturingSink> sink_;
  SinkId id_;
};

// One logging call site. Caches whether its (target, level) is enabled, per filter generation.
class Callsite {
 public:
  constexpr Callsite(std::string_view target, Level level, const char* file, int line)
      : target_(target), level_(level), file_(file), line_(line) {}

  bool enabled() const;
  std::string_view target() const { return target_; }
  Level level() const { return level_; }
  const char* file() const { return file_; }
  int line() const { return line_; }

 private:
  bool recompute(uint64_t generation) const;

  std::string_view target_;
  Level level_;
  const char* file_;
  int line_;
  // generation << 1 | enabled; 0 means not yet computed (generations start at 1).
  mutable std::atomic<uint64_t> cache_{0};
};

// Whether any sink wants (target, level); for call sites whose target is only known at run time.
bool enabled(std::string_view target, Level level);
// Emits an event with a run-time target (no call-site cache).
void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields = {},
          const char* file = nullptr, int line = 0);

namespace detail {

extern std::atomic<uint8_t> g_max_level;  // 0 = nothing enabled
extern std::atomic<uint64_t> g_generation;

void dispatch_formatted(const Callsite& cs, std::string_view message, std::span<const Field> fields);

template <class... Args>
void dispatch(const Callsite& cs, fmt::format_string<Args...> f, Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    fmt::string_view sv = f;
    dispatch_formatted(cs, std::string_view(sv.data(), sv.size()), {});
  } else {
    auto msg = fmt::format(f, std::forward<Args>(args)...);
    dispatch_formatted(cs, msg, {});
  }
}

template <class... Args>
void dispatch(const Callsite& cs, Fields fields, fmt::format_string<Args...> f, Args&&... args) {
  std::span<const Field> fs(fields.begin(), fields.size());
  if constexpr (sizeof...(Args) == 0) {
    fmt::string_view sv = f;
    dispatch_formatted(cs, std::string_view(sv.data(), sv.size()), fs);
  } else {
    auto msg = fmt::format(f, std::forward<Args>(args)...);
    dispatch_formatted(cs, msg, fs);
  }
}

}  // namespace detail

inline bool Callsite::enabled() const {
  if (static_cast<uint8_t>(level_) > detail::g_max_level.load(std::memory_order_relaxed)) return false;
  uint64_t gen = detail::g_generation.load(std::memory_order_acquire);
  uint64_t c = cache_.load(std::memory_order_relaxed);
  if ((c >> 1) == gen) return (c & 1) != 0;
  return recompute(gen);
}

}  // namespace base::log

#define KIV_LOG_AT(level_, target_, ...)                                                 \
  do {                                                                                   \
    static const ::base::log::Callsite kiv_log_cs_{(target_), (level_), __FILE__, __LINE__}; \
    if (kiv_log_cs_.enabled()) ::base::log::detail::dispatch(kiv_log_cs_, __VA_ARGS__); \
  } while (0)

// These use the `log_target` visible where they are written.
#define KIV_ERROR(...) KIV_LOG_AT(::base::log::Level::Error, log_target, __VA_ARGS__)
#define KIV_WARN(...) KIV_LOG_AT(::base::log::Level::Warn, log_target, __VA_ARGS__)
#define KIV_INFO(...) KIV_LOG_AT(::base::log::Level::Info, log_target, __VA_ARGS__)
#define KIV_DEBUG(...) KIV_LOG_AT(::base::log::Level::Debug, log_target, __VA_ARGS__)
#define KIV_TRACE(...) KIV_LOG_AT(::base::log::Level::Trace, log_target, __VA_ARGS__)

// A span at a level, in the module's target: KIV_SPAN(Info, "connection", {{"id", id}}).
#define KIV_SPAN(level_, name_, ...) \
  ::base::log::Span(log_target, ::base::log::Level::level_, name_ __VA_OPT__(, ) __VA_ARGS__)
