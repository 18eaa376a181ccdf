/*
 * Chooses a page URL from an environment variable or a developer setting, and decides whether an
 * origin is one of the program's own. Settings are read through a passed-in function, so callers
 * can supply values of their own. The origin check builds on the URLs in effect, reduced to their
 * origin text.
 */
#include "kiv_desktop/webview/page_url.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "kiv_desktop/webview/autocomplete.hpp"
#include "kiv_desktop/webview/dashboard.hpp"
#include "kiv_desktop/webview/log_target.hpp"
#include "kiv_settings/settings.hpp"

namespace kiv_desktop::webview {

std::optional<std::string> developer_setting(std::string_view key) {
  return kiv_settings::settings::get_string_opt(key);
}

std::optional<base::Url> page_url_override(const PageUrlSources& sources, const SettingReader& settings) {
  if (const char* env = std::getenv(sources.env_var); env && base::utf8::is_valid(env)) {
    auto parsed = base::Url::parse(env);
    if (parsed) return *parsed;
    // The variable is meant to win over everything; a value that is no URL cannot, so say so
    // and go on as if it were unset.
    KIV_ERROR({{"err", parsed.error()}}, "Failed to parse {}", sources.env_var);
  }
  if (settings) {
    // Reached also when the variable is set but not valid UTF-8, which is skipped without a log
    // line.
    if (auto value = settings(sources.setting_key)) {
      auto parsed = base::Url::parse(*value);
      if (parsed) return *parsed;
      base::log::Field field("err", parsed.error());
      base::log::emit(base::log::Level::Error, sources.log_target,
                      fmt::format("Failed to parse {}", sources.setting_key), std::span(&field, 1));
    }
  }
  return std::nullopt;
}

std::optional<std::string> origin_text(const base::Url& url) {
  // A missing host and an empty one are treated alike, so "://" is never followed by nothing.
  if (!url.host() || url.host()->empty()) return std::nullopt;
  std::string out = url.scheme();
  out.append("://").append(*url.host());
  if (url.port()) out.append(":").append(std::to_string(*url.port()));
  return out;
}

bool is_program_origin(std::string_view origin, const SettingReader& settings) {
  if (origin == RESOURCE_ORIGIN) return true;
  for (const auto& url : {dashboard::url(settings), autocomplete::url(settings)}) {
    if (auto o = origin_text(url); o && *o == origin) return true;
  }
  return false;
}

}  // namespace kiv_desktop::webview
