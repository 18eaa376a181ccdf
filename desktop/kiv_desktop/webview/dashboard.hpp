#pragma once
// The dashboard's page URL.

#include <string_view>

#include "base/url.hpp"
#include "kiv_desktop/webview/page_url.hpp"

namespace kiv_desktop::webview::dashboard {

constexpr std::string_view log_target = "kiv_desktop::webview::dashboard";

// "DASHBOARD_URL", then the setting "developer.dashboard.host", then
// "tavicliresource://localhost" (parsed anew on every call). Any thread.
base::Url url(const SettingReader& settings = developer_setting);

}  // namespace kiv_desktop::webview::dashboard
