#include "kiv_desktop/standins/telemetry.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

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
