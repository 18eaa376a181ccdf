#pragma once
// STAND-IN for the telemetry client (kiv_telemetry_core), which is not built yet. It keeps only
// the rule start-up relies on: the process-wide emitter is installed exactly once. Nothing is
// recorded or sent. Replaced by the real component when it lands.

namespace kiv_telemetry_core {

// Installs the process-wide telemetry emitter. A second call ends the process with "The global
// telemetry emitter can only be initialized once".
void init_global_telemetry_emitter();

// Whether the emitter has been installed.
bool global_telemetry_emitter_initialized();

}  // namespace kiv_telemetry_core
