#include "kiv_telemetry/lib.hpp"

#include <mutex>
#include <utility>

namespace kiv_telemetry {

JoinSetCell& JOIN_SET() {
  static JoinSetCell cell;
  return cell;
}

base::awaitable<void> spawn_into_join_set(base::awaitable<void> task, std::string name) {
  auto& cell = JOIN_SET();
  auto guard = co_await cell.mutex.lock();
  cell.set.spawn(std::move(task), std::move(name));
}

namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<testing::Event> events;
  std::vector<kiv_telemetry_core::Event> emitted;
};

Recorder& recorder() {
  static Recorder r;
  return r;
}

void record(testing::Event e) {
  auto& r = recorder();
  std::lock_guard lock(r.mutex);
  r.events.push_back(std::move(e));
}

// The stand-in's emitter: it keeps each event in memory.
class RecordingEmitter final : public kiv_telemetry_core::TelemetryEmitter {
 public:
  base::awaitable<void> send(kiv_telemetry_core::Event event) const override {
    {
      auto& r = recorder();
      std::lock_guard lock(r.mutex);
      r.emitted.push_back(std::move(event));
    }
    co_return;
  }
  kiv_telemetry_core::AnyRef as_any() const override { return kiv_telemetry_core::AnyRef::of(*this); }
};

}  // namespace

void init_global_telemetry_emitter() { kiv_telemetry_core::init_global_telemetry_emitter(RecordingEmitter{}); }

base::awaitable<void> send_completion_inserted(std::string root_command, std::optional<std::string> terminal,
                                               std::optional<std::string> shell) {
  testing::Event e{"completion_inserted", {{"root_command", std::move(root_command)}}};
  if (terminal) e.fields.emplace_back("terminal", std::move(*terminal));
  if (shell) e.fields.emplace_back("shell", std::move(*shell));
  record(std::move(e));
  co_return;
}

base::awaitable<void> send_dashboard_page_viewed(std::string route) {
  record({"dashboard_page_viewed", {{"route", std::move(route)}}});
  co_return;
}

base::awaitable<void> send_menu_bar_actioned(std::string item_id) {
  record({"menu_bar_actioned", {{"item_id", std::move(item_id)}}});
  co_return;
}

std::vector<std::string> recorded_menu_bar_actions(bool clear) {
  auto& r = recorder();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> ids;
  for (const auto& e : r.events) {
    if (e.name == "menu_bar_actioned") ids.push_back(e.fields.front().second);
  }
  if (clear) std::erase_if(r.events, [](const testing::Event& e) { return e.name == "menu_bar_actioned"; });
  return ids;
}

namespace testing {

std::vector<Event> recorded() {
  auto& r = recorder();
  std::lock_guard lock(r.mutex);
  return r.events;
}

void clear() {
  auto& r = recorder();
  std::lock_guard lock(r.mutex);
  r.events.clear();
  r.emitted.clear();
}

std::vector<kiv_telemetry_core::Event> emitted() {
  auto& r = recorder();
  std::lock_guard lock(r.mutex);
  return r.emitted;
}

}  // namespace testing

}  // namespace kiv_telemetry
