#include "kiv_desktop/request/user.hpp"

#include <utility>
#include <vector>

#include "base/log.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_desktop/webview/window_id.hpp"

namespace kiv_desktop::request::user {

using event::Event;
using event::WindowEvent;

base::awaitable<void> logged_in(event::Proxy proxy) {
  auto loading = kiv_auth::mavrin_id::mavrin_id_token();
  auto token = co_await std::move(loading);
  const bool is_logged_in = token && token->has_value();
  if (auto sent = proxy.send(Event(Event::ReloadTray{is_logged_in})); !sent) {
    KIV_ERROR({{"err", base::dbg(sent.error().event)}}, "Unable to send event on user log in");
  }
}

base::awaitable<RequestResult> logout(event::Proxy proxy) {
  auto logging_out = kiv_auth::mavrin_id::logout();
  auto logged_out = co_await std::move(logging_out);
  if (!logged_out) KIV_ERROR({{"err", base::dbg(logged_out.error())}}, "Failed to log out");

  std::vector<WindowEvent> to_start{WindowEvent::NavigateRelative{"/"}, WindowEvent::Show{}};
  auto dashboard = Event::window(webview::window_id::DASHBOARD_ID, WindowEvent(WindowEvent::Batch{std::move(to_start)}));
  if (auto sent = proxy.send(std::move(dashboard)); !sent) KIV_ERROR({{"err", base::dbg(sent.error().event)}}, "");
  if (auto sent = proxy.send(Event(Event::ReloadTray{false})); !sent) {
    KIV_ERROR({{"err", base::dbg(sent.error().event)}}, "");
  }

  if (!logged_out) co_return request_error("Failed to log out: " + logged_out.error().message());
  co_return kiv_desktop_api::requests::RequestResultImpl::success();
}

}  // namespace kiv_desktop::request::user
