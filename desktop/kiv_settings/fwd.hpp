#pragma once
// The settings and state handles by name only, for headers that pass them along.

namespace kiv_settings::settings {
class Settings;
}  // namespace kiv_settings::settings
namespace kiv_settings::state {
class State;
}  // namespace kiv_settings::state
