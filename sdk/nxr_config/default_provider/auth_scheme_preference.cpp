/*
 * Splits a comma-separated text into auth scheme ids and hands that parser to the shared setting
 * lookup as its validator. The lookup logs a rejected text and answers none, so callers of the
 * provider see no parse error.
 */
#include "nxr_config/default_provider/auth_scheme_preference.hpp"

#include <vector>

#include "base/utf8.hpp"
#include "nxr_config/default_provider/lookup.hpp"

namespace nxr_config::default_provider::auth_scheme_preference {

namespace {

constexpr std::string_view log_target = "nxr_config::default_provider::auth_scheme_preference";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::expected<AuthSchemePreference, InvalidAuthSchemeNamesCsv> parse_auth_scheme_names(std::string_view csv) {
  using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
  std::vector<AuthSchemeId> ids;
  std::string_view rest = csv;
  while (true) {
    auto comma = rest.find(',');
    std::string item;
    // Without a further comma, `comma` is npos and substr takes the whole remainder, so the last
    // item needs no separate case.
    for (char c : base::utf8::trim_white_space(rest.substr(0, comma))) {
      if (!is_ascii_space(c)) item.push_back(c);
    }
    if (item.empty()) return std::unexpected(InvalidAuthSchemeNamesCsv("Empty name found in `" + std::string(csv) + "`."));
    // This cut has to come before the comparison below: "y#no_auth" first becomes "no_auth" and
    // only then "noAuth".
    if (auto hash = item.rfind('#'); hash != std::string::npos) item.erase(0, hash + 1);
    if (item == "no_auth") item = "noAuth";
    ids.emplace_back(std::move(item));
    if (comma == std::string_view::npos) break;
    // After a trailing comma, as in "a,", the remainder is empty, and the next round rejects the
    // list.
    rest.remove_prefix(comma + 1);
  }
  return AuthSchemePreference(std::move(ids));
}

base::awaitable<std::optional<AuthSchemePreference>> auth_scheme_preference_provider(const provider_config::ProviderConfig& config) {
  return lookup::look_up(config, lookup::EnvConfigValue().env("NXR_AUTH_SCHEME_PREFERENCE").profile("auth_scheme_preference"),
                         parse_auth_scheme_names, {log_target, "invalid value for `AuthSchemePreference`"});
}

}  // namespace nxr_config::default_provider::auth_scheme_preference
