#pragma once
// Where the web view layer logs (mod.hpp and the sources of this folder that have no target of
// their own).

#include <string_view>

namespace kiv_desktop::webview {

inline constexpr std::string_view log_target = "kiv_desktop::webview";

}  // namespace kiv_desktop::webview
