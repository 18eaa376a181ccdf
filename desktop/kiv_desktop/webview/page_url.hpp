#pragma once
// What the page-URL functions of both windows share: the order of the sources (environment,
// developer setting, default), the reading of the developer settings, and the program's own
// page origins.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace kiv_desktop::webview {

// Reads a setting as text; nullopt when the key is missing or not text.
using SettingReader = std::function<std::optional<std::string>(std::string_view key)>;

// The default page URL of both windows.
inline constexpr std::string_view RESOURCE_ORIGIN = "tavicliresource://localhost";

// The developer setting `key` as text (kiv_settings::settings::get_string_opt).
std::optional<std::string> developer_setting(std::string_view key);

struct PageUrlSources {
  const char* env_var;               // "DASHBOARD_URL"
  std::string_view setting_key;      // "developer.dashboard.host"
  std::string_view log_target;       // where a bad setting is logged
};

// The environment value when it is set, valid UTF-8 and a URL; else the setting when it is a
// URL; else nullopt (the caller's default).
std::optional<base::Url> page_url_override(const PageUrlSources& sources, const SettingReader& settings);

// "scheme://host[:port]" of a URL with a host; nullopt otherwise.
std::optional<std::string> origin_text(const base::Url& url);

// True for "tavicliresource://localhost" and for the origins of the developer page URLs in
// effect (environment or setting) of either window.
bool is_program_origin(std::string_view origin, const SettingReader& settings = developer_setting);

}  // namespace kiv_desktop::webview
