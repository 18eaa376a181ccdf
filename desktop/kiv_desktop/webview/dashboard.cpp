#include "kiv_desktop/webview/dashboard.hpp"

namespace kiv_desktop::webview::dashboard {

base::Url url(const SettingReader& settings) {
  if (auto u = page_url_override({"DASHBOARD_URL", "developer.dashboard.host", log_target}, settings)) return *u;
  return base::Url::parse(RESOURCE_ORIGIN).value();
}

}  // namespace kiv_desktop::webview::dashboard
