#pragma once
// The autocomplete popup's page URL.

#include <string_view>

#include "base/url.hpp"
#include "kiv_desktop/webview/page_url.hpp"

namespace kiv_desktop::webview::autocomplete {

constexpr std::string_view log_target = "kiv_desktop::webview::autocomplete";

// The popup's default, "tavicliresource://localhost", parsed once on first use.
const base::Url& RESOURCE_URL();

// "AUTOCOMPLETE_URL", then the setting "developer.autocomplete.host", then a copy of
// RESOURCE_URL. Any thread.
base::Url url(const SettingReader& settings = developer_setting);

}  // namespace kiv_desktop::webview::autocomplete
