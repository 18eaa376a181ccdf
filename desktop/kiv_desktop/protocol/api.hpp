#pragma once
// The API scheme "api": a page posts one protobuf ClientOriginatedMessage with the content type
// "application/kiv-api" and gets the ServerOriginatedMessage of the dispatcher as the answer.
// Only the program's own pages may call it: a request whose view shows another origin in its
// main frame, or whose Origin header names another origin, is answered 403.

#include <expected>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_os_shim/context.hpp"
#include "webview_shell/http.hpp"

namespace kiv_desktop::protocol {

using Response = std::expected<webview_shell::http::Response, base::Error>;

namespace api {

inline constexpr std::string_view CONTENT_TYPE = "application/kiv-api";

base::awaitable<Response> handle(kiv_os_shim::ContextArc ctx, webview_shell::http::Request request,
                                 webview::WindowId window_id);

// A header value in its quoted debug form: "\"" around it, \" for a quote, \xNN (lower-case,
// no leading zero) for every byte that is neither printable ASCII nor a tab.
std::string quoted_header_value(std::string_view value);

}  // namespace api
}  // namespace kiv_desktop::protocol
