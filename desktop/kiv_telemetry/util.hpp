#pragma once
// The opt-out rule and the client-id rule of telemetry.
//
// Telemetry is off when "TAVI_DISABLE_TELEMETRY" is present (any value, also empty) or the
// setting "telemetry.enabled" is the JSON boolean false. Both are read on every call.
//
// The client id is, in order: the disabled id when telemetry is off; "TAVI_TELEMETRY_CLIENT_ID"
// when it parses (never stored); the state's "telemetryClientId" when it parses (not
// rewritten); else the id an earlier release kept in the settings, or a new v4 id, stored in
// the state in its lower-case hyphenated form. A failed store is logged and the id still used.

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "kiv_os_shim/env.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/state.hpp"

namespace kiv_telemetry::util {

// 11111111-1111-1111-1111-111111111111
inline const base::Uuid DISABLED_CLIENT_ID{{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x11, 0x11}};
inline constexpr std::string_view CLIENT_ID_KEY = "telemetryClientId";

bool telemetry_is_disabled();
bool telemetry_is_disabled_inner(const kiv_os_shim::env::Env& env, const kiv_settings::settings::Settings& settings);

std::optional<base::Uuid> old_client_id();
std::optional<base::Uuid> old_client_id_inner(const kiv_settings::settings::Settings& settings);

// A state table as the client-id rule uses it (`kiv_settings::state::State`, or a test's fake).
template <class S>
concept ClientIdState = requires(const S& s, std::string_view key, const kiv_settings::Json& value) {
  { s.get_string(key) } -> std::same_as<std::expected<std::optional<std::string>, kiv_settings::Error>>;
  { s.set_value(key, value) } -> std::same_as<std::expected<void, kiv_settings::Error>>;
};

namespace detail {
std::optional<base::Uuid> parse_id(std::string_view text);
void log_store_failure(const kiv_settings::Error& err);
}  // namespace detail

template <ClientIdState S>
base::Uuid get_client_id_inner(const kiv_os_shim::env::Env& env, const S& state,
                               const kiv_settings::settings::Settings& settings) {
  if (telemetry_is_disabled_inner(env, settings)) return DISABLED_CLIENT_ID;
  if (auto from_env = env.get("TAVI_TELEMETRY_CLIENT_ID")) {
    if (auto id = detail::parse_id(*from_env)) return *id;
  }
  if (auto stored = state.get_string(CLIENT_ID_KEY); stored && *stored) {
    if (auto id = detail::parse_id(**stored)) return *id;
  }
  const base::Uuid id = old_client_id_inner(settings).value_or(base::Uuid::new_v4());
  if (auto written = state.set_value(CLIENT_ID_KEY, kiv_settings::Json(id.to_string())); !written) {
    detail::log_store_failure(written.error());
  }
  return id;
}

base::Uuid get_client_id();

}  // namespace kiv_telemetry::util
