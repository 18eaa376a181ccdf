/*
 * Answers whether telemetry is off and which client id to use. The _inner functions take their
 * sources as arguments, while the plain ones construct the real environment, state and settings on
 * each call. The detail helpers have external linkage because the header's template calls them
 * from whichever file instantiates it.
 */
#include "kiv_telemetry/util.hpp"

namespace kiv_telemetry::util {

namespace {
constexpr std::string_view log_target = "kiv_telemetry::util";
}  // namespace

namespace detail {

std::optional<base::Uuid> parse_id(std::string_view text) {
  auto id = base::Uuid::parse_str(text);
  if (!id) return std::nullopt;
  return *id;
}

void log_store_failure(const kiv_settings::Error& err) {
  KIV_ERROR({{"err", err.to_string()}}, "Failed to set client id in state");
}

}  // namespace detail

bool telemetry_is_disabled_inner(const kiv_os_shim::env::Env& env, const kiv_settings::settings::Settings& settings) {
  const bool env_disabled = env.get_os("TAVI_DISABLE_TELEMETRY").has_value();
  bool setting_disabled = false;
  if (auto enabled = settings.get_value("telemetry.enabled"); enabled && *enabled) {
    // The type test comes first because get<bool>() throws on other JSON types; the string "false"
    // or the number 0 therefore leaves telemetry on, as does a failed read.
    setting_disabled = (*enabled)->is_boolean() && !(*enabled)->get<bool>();
  }
  return env_disabled || setting_disabled;
}

bool telemetry_is_disabled() {
  return telemetry_is_disabled_inner(kiv_os_shim::env::Env::real(), kiv_settings::settings::Settings());
}

std::optional<base::Uuid> old_client_id_inner(const kiv_settings::settings::Settings& settings) {
  auto text = settings.get_string(CLIENT_ID_KEY);
  if (!text || !*text) return std::nullopt;
  return detail::parse_id(**text);
}

std::optional<base::Uuid> old_client_id() { return old_client_id_inner(kiv_settings::settings::Settings()); }

base::Uuid get_client_id() {
  return get_client_id_inner(kiv_os_shim::env::Env::real(), kiv_settings::state::State(),
                             kiv_settings::settings::Settings());
}

}  // namespace kiv_telemetry::util
