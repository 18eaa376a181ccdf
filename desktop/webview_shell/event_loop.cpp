/*
 * Runs the GLib side of the GUI loop: GTK start-up, the queue of native window events, monitor and
 * pointer queries, and the wait between rounds. init() ties GTK and the default main context to
 * one thread; LoopCore::create() calls it first, and begin_run() checks the thread again. Native
 * events are queued on the main thread and taken in batches, while post_to_main and Waker act
 * through the main context. A process-wide flag admits one running loop at a time.
 */
#include "webview_shell/event_loop.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "webview_shell/detail/main_thread.hpp"
#include "webview_shell/detail/window_impl.hpp"

namespace webview_shell {

namespace {

// Guards g_initialised and g_main_thread, which is_initialised() and is_main_thread() may read
// from any thread.
std::mutex g_init_mutex;
bool g_initialised = false;
std::thread::id g_main_thread;
std::atomic<bool> g_running{false};

// Main thread only.
std::vector<NativeEvent>& native_queue() {
  static std::vector<NativeEvent> q;
  return q;
}

}  // namespace

std::expected<void, Error> init(std::string_view program_name) {
  // Held for the whole start-up, so of two threads calling at once the second waits and then gets
  // NotMainThread, provided the first succeeded.
  std::lock_guard lock(g_init_mutex);
  if (g_initialised) {
    if (std::this_thread::get_id() != g_main_thread) return std::unexpected(Error(Error::Kind::NotMainThread));
    return {};
  }
  std::string name(program_name);
  // GTK wants a C-style argc and argv. The buffer of the local copy serves as argv[0], since it is
  // writable and null-terminated; an empty name passes null for both instead.
  char* argv_storage[] = {name.data(), nullptr};
  int argc = name.empty() ? 0 : 1;
  char** argv = argv_storage;
  if (!gtk_init_check(name.empty() ? nullptr : &argc, name.empty() ? nullptr : &argv)) {
    return std::unexpected(Error(Error::Kind::GtkInit));
  }
  if (!g_main_context_acquire(g_main_context_default())) return std::unexpected(Error(Error::Kind::MainContext));
  // Set only after both steps have succeeded, so a failed call leaves the state untouched and a
  // later call tries again.
  g_initialised = true;
  g_main_thread = std::this_thread::get_id();
  return {};
}

bool is_initialised() {
  std::lock_guard lock(g_init_mutex);
  return g_initialised;
}

bool is_main_thread() {
  std::lock_guard lock(g_init_mutex);
  // The flag is tested too, because g_main_thread holds no thread's id until init() has succeeded.
  return g_initialised && std::this_thread::get_id() == g_main_thread;
}

void WindowEvent::fmt_debug(base::DebugFormatter& f) const {
  switch (kind) {
    case Kind::CloseRequested:
      f.write("CloseRequested");
      break;
    case Kind::Focused:
      f.debug_tuple("Focused").field(focused).finish();
      break;
    case Kind::ThemeChanged:
      f.debug_tuple("ThemeChanged").field(theme).finish();
      break;
  }
}

void fmt_debug(base::DebugFormatter& f, StartCause c) {
  switch (c) {
    case StartCause::Init:
      f.write("Init");
      break;
    case StartCause::Poll:
      f.write("Poll");
      break;
    case StartCause::WaitCancelled:
      f.write("WaitCancelled");
      break;
    case StartCause::ResumeTimeReached:
      f.write("ResumeTimeReached");
      break;
  }
}

void ControlFlow::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Poll:
      f.write("Poll");
      break;
    case Kind::Wait:
      f.write("Wait");
      break;
    case Kind::WaitUntil:
      // The instant comes from the steady clock, so the number printed is relative to that clock's
      // epoch and is not a time of day.
      f.debug_tuple("WaitUntil")
          .field(std::chrono::duration_cast<std::chrono::nanoseconds>(when_.time_since_epoch()))
          .finish();
      break;
    case Kind::Exit:
      f.debug_tuple("ExitWithCode").field(code_).finish();
      break;
  }
}

std::vector<Monitor> EventLoopWindowTarget::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    // A null monitor is skipped, so the result may hold fewer than n entries.
    if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(detail::monitor_info(m));
  }
  return out;
}

std::optional<Monitor> EventLoopWindowTarget::primary_monitor() const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m) return std::nullopt;
  return detail::monitor_info(m);
}

std::optional<LogicalPosition> EventLoopWindowTarget::cursor_position() const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(d);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return LogicalPosition{double(x), double(y)};
}

namespace detail {

Monitor monitor_info(GdkMonitor* m) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  Monitor out;
  out.x = r.x;
  out.y = r.y;
  out.width = r.width;
  out.height = r.height;
  out.scale_factor = gdk_monitor_get_scale_factor(m);
  // The model may be null, and a std::string must not be assigned a null pointer; the field then
  // keeps its default.
  if (const char* model = gdk_monitor_get_model(m)) out.model = model;
  return out;
}

void push_native_event(NativeEvent event) {
  native_queue().push_back(std::move(event));
  // Makes a blocking iteration of the main context return, so the event does not sit in the queue
  // until something unrelated happens.
  g_main_context_wakeup(g_main_context_default());
}

std::vector<NativeEvent> take_native_events() {
  std::vector<NativeEvent> out;
  // The swap empties the queue in one step. Events pushed while the caller works through the batch
  // go into the queue for the next round and cannot disturb the vector being iterated.
  out.swap(native_queue());
  return out;
}

bool has_native_events() { return !native_queue().empty(); }

void post_to_main(std::move_only_function<void()> f) {
  // GLib passes callbacks a bare pointer, so the callable moves to the heap. The destroy function
  // frees it when the source goes away, whether or not it ran.
  auto* boxed = new std::move_only_function<void()>(std::move(f));
  GSource* src = g_idle_source_new();
  // Idle sources start at a lower priority; this raises the call to that of ordinary sources, so a
  // busy loop does not hold it back.
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      src,
      [](gpointer p) -> gboolean {
        (*static_cast<std::move_only_function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::move_only_function<void()>*>(p); });
  g_source_attach(src, g_main_context_default());
  // The context took its own reference when the source was attached; this drops only the local
  // one.
  g_source_unref(src);
}

// The reference keeps the context valid for as long as the waker lives, so wake() needs no check.
Waker::Waker() : context_(g_main_context_ref(g_main_context_default())) {}
Waker::~Waker() { g_main_context_unref(static_cast<GMainContext*>(context_)); }
void Waker::wake() const { g_main_context_wakeup(static_cast<GMainContext*>(context_)); }

std::expected<std::unique_ptr<LoopCore>, Error> LoopCore::create() {
  if (auto r = init(); !r) return std::unexpected(r.error());
  std::unique_ptr<LoopCore> core(new LoopCore());
  core->waker_ = std::make_shared<const Waker>();
  return core;
}

LoopCore::~LoopCore() = default;

std::vector<NativeEvent> LoopCore::take_native_events() { return detail::take_native_events(); }

bool LoopCore::begin_run() {
  if (!is_main_thread()) return false;
  bool expected = false;
  // Only the change from false to true succeeds. A caller that gets false must not call end_run(),
  // which would clear the flag of the loop that is running.
  return g_running.compare_exchange_strong(expected, true);
}

void LoopCore::end_run() { g_running.store(false); }

StartCause LoopCore::wait(const ControlFlow& flow, bool pending) {
  GMainContext* ctx = g_main_context_default();
  // Events already queued count as pending; blocking now would leave them undelivered until some
  // other source woke the context.
  pending = pending || has_native_events() || has_menu_events();
  switch (flow.kind()) {
    case ControlFlow::Kind::Exit:
    case ControlFlow::Kind::Poll:
      g_main_context_iteration(ctx, FALSE);
      return StartCause::Poll;
    case ControlFlow::Kind::Wait:
      g_main_context_iteration(ctx, pending ? FALSE : TRUE);
      return StartCause::WaitCancelled;
    case ControlFlow::Kind::WaitUntil: {
      auto now = std::chrono::steady_clock::now();
      if (flow.instant() <= now) {
        g_main_context_iteration(ctx, FALSE);
        return StartCause::ResumeTimeReached;
      }
      if (pending) {
        g_main_context_iteration(ctx, FALSE);
        return StartCause::WaitCancelled;
      }
      // Rounded up so that the timer does not fire early: with 1.2 ms left it is set to 2 ms,
      // where 1 ms would end the wait before the instant. The cap keeps a very distant instant
      // within guint; such a wait ends as WaitCancelled.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(flow.instant() - now).count();
      GSource* timer = g_timeout_source_new(guint(std::min<long long>(ms, G_MAXUINT)));
      g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timer, ctx);
      g_main_context_iteration(ctx, TRUE);
      // If another source ended the wait, the timer is still attached and would cut a later wait
      // short. If it has fired, destroying it again does nothing.
      g_source_destroy(timer);
      g_source_unref(timer);
      // The clock decides the cause, not the source that woke the loop, so an unrelated event
      // arriving at or after the instant still counts as ResumeTimeReached.
      return std::chrono::steady_clock::now() >= flow.instant() ? StartCause::ResumeTimeReached
                                                                 : StartCause::WaitCancelled;
    }
  }
  return StartCause::Poll;
}

}  // namespace detail
}  // namespace webview_shell
