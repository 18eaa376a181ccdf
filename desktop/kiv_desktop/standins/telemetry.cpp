#include "kiv_desktop/standins/telemetry.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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
struct Recorded {
  std::mutex mutex;
  std::vector<std::string> ids;
};
Recorded& recorded() {
  static Recorded r;
  return r;
}
}  // namespace

base::awaitable<void> send_menu_bar_actioned(std::string item_id) {
  auto& r = recorded();
  std::lock_guard lock(r.mutex);
  r.ids.push_back(std::move(item_id));
  co_return;
}

std::vector<std::string> recorded_menu_bar_actions(bool clear) {
  auto& r = recorded();
  std::lock_guard lock(r.mutex);
  auto ids = r.ids;
  if (clear) r.ids.clear();
  return ids;
}

}  // namespace kiv_telemetry
