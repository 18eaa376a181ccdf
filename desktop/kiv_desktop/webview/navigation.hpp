#pragma once
// The navigation policy of the web views: a navigation may proceed only to a host on the
// window's allow-list.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"

namespace kiv_desktop::webview {

// Regular expressions matched against the whole host of the URL navigated to.
inline const std::vector<std::string> DASHBOARD_NAVIGATION_PATTERNS = {"^localhost$", R"(^127\.0\.0\.1$)"};
inline const std::vector<std::string> AUTOCOMPLETE_NAVIGATION_PATTERNS = {"localhost$", R"(^127\.0\.0\.1$)"};

// The host a pattern is matched against: the host text, IPv4 addresses included; none for a
// URL without a host or with an IPv6 host.
std::optional<std::string> navigation_host(const base::Url& url);

// Called on the main thread for every navigation; true lets it proceed. `window_id` names the
// window in the log lines only.
using NavigationHandler = std::function<bool(std::string_view url)>;
NavigationHandler navigation_handler(std::string window_id, const std::vector<std::string>& patterns);

}  // namespace kiv_desktop::webview
