#include "kiv_telemetry/lib.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace kiv_telemetry_core {

namespace {
std::atomic<bool> installed{false};
}  // namespace

void init_global_telemetry_emitter() {
  if (installed.exchange(true)) {
    std::fputs("The global telemetry emitter can only be initialized once\n", stderr);
    std::abort();
  }
}

bool global_telemetry_emitter_initialized() { return installed.load(); }

}  // namespace kiv_telemetry_core

namespace kiv_telemetry {

namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<testing::Event> events;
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

}  // namespace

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
}

}  // namespace testing

}  // namespace kiv_telemetry
