#include "kiv_desktop/standins/protocol.hpp"

namespace kiv_desktop::protocol {

namespace {
base::awaitable<Response> not_available(std::string what) {
  co_return std::unexpected(base::Error(what + " are not available in this build"));
}
}  // namespace

base::awaitable<Response> icons::handle(kiv_os_shim::ContextArc, webview_shell::http::Request, webview::WindowId) {
  return not_available("Icons");
}

base::awaitable<Response> spec::handle(kiv_os_shim::ContextArc, webview_shell::http::Request, webview::WindowId) {
  return not_available("Completion specs");
}

}  // namespace kiv_desktop::protocol
