#pragma once
// STAND-IN for the URI-scheme protocols (subsystem 9), which are not built yet: every scheme
// answers with an error, which the custom-protocol wrapper turns into a 500 response whose body
// names what is missing. Pages loaded from a developer URL ("DASHBOARD_URL",
// "AUTOCOMPLETE_URL" or the developer settings) are not affected. Replaced by the real
// subsystem when it lands; the names are the ones it will have.

#include <expected>
#include <string>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_os_shim/context.hpp"
#include "webview_shell/http.hpp"

namespace kiv_desktop::protocol {

using Response = std::expected<webview_shell::http::Response, base::Error>;

namespace icons {
// The popup's schemes "kiv" and "icon".
base::awaitable<Response> handle(kiv_os_shim::ContextArc ctx, webview_shell::http::Request request,
                                 webview::WindowId window_id);
}  // namespace icons

namespace spec {
// The popup's scheme "spec".
base::awaitable<Response> handle(kiv_os_shim::ContextArc ctx, webview_shell::http::Request request,
                                 webview::WindowId window_id);
}  // namespace spec

namespace resource {
// The page sets of the scheme "tavicliresource".
struct Dashboard {};
struct Autocomplete {};
template <class Pages>
base::awaitable<Response> handle(kiv_os_shim::ContextArc ctx, webview_shell::http::Request request,
                                 webview::WindowId window_id);
}  // namespace resource

namespace api {
// The scheme "api" of both windows.
base::awaitable<Response> handle(kiv_os_shim::ContextArc ctx, webview_shell::http::Request request,
                                 webview::WindowId window_id);
}  // namespace api

}  // namespace kiv_desktop::protocol
