#include "kiv_desktop/webview/autocomplete.hpp"

namespace kiv_desktop::webview::autocomplete {

const base::Url& RESOURCE_URL() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& url = *new const base::Url(base::Url::parse(RESOURCE_ORIGIN).value());
  return url;
}

base::Url url(const SettingReader& settings) {
  if (auto u = page_url_override({"AUTOCOMPLETE_URL", "developer.autocomplete.host", log_target}, settings)) return *u;
  return RESOURCE_URL();
}

}  // namespace kiv_desktop::webview::autocomplete
