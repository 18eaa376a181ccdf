#include "kiv_desktop/request/window.hpp"

#include "base/log.hpp"
#include "kiv_proto/debug.hpp"

namespace kiv_desktop::request::window {

namespace {

void send(const event::Proxy& proxy, webview::WindowId window_id, event::WindowEvent e) {
  // The event loop outlives every request: a refused send means the process is ending.
  if (auto sent = proxy.send(event::Event::window(std::move(window_id), std::move(e))); !sent) {
    KIV_DEBUG({{"err", sent.error()}}, "Window event not delivered: the event loop has ended");
  }
}

bool preexec_active(const kiv_remote_ipc::KivtermStateHandle& state) {
  if (!state) return false;
  auto session = state->most_recent();  // the registry stays locked only for this read
  return session && (*session)->context && (*session)->context->has_preexec() && (*session)->context->preexec();
}

}  // namespace

base::awaitable<RequestResult> position_window(::kiv::PositionWindowRequest request, webview::WindowId window_id,
                                               event::Proxy proxy, kiv_remote_ipc::KivtermStateHandle kivterm_state) {
  KIV_DEBUG({{"request", kiv_proto::message_debug_string(request)}, {"window_id", window_id}},
            "Position Window Request");
  if (!request.has_size()) co_return request_error("PositionWindowRequest must have a size");
  const bool hide = request.size().width() == 1.0f || request.size().height() == 1.0f;
  if (window_id == webview::window_id::AUTOCOMPLETE_ID && !hide && preexec_active(kivterm_state)) {
    co_return request_error("Cannot position autocomplete window while preexec is active");
  }
  if (!request.has_anchor()) co_return request_error("PositionWindowRequest must have an anchor");

  const bool dry_run = request.has_dryrun() && request.dryrun();
  auto [tx, rx] = base::mpsc::unbounded<event::WindowGeometryResult>();
  event::WindowEvent::UpdateWindowGeometry geometry;
  geometry.size = webview_shell::LogicalSize{static_cast<double>(request.size().width()),
                                             static_cast<double>(request.size().height())};
  const float anchor_y = request.anchor().y() + 5.0f;
  geometry.anchor = webview_shell::LogicalSize{static_cast<double>(request.anchor().x()), static_cast<double>(anchor_y)};
  geometry.dry_run = dry_run;
  geometry.tx = std::move(tx);
  event::WindowEvent::Batch batch;
  batch.events.emplace_back(std::move(geometry));
  if (!dry_run) {
    if (hide) {
      batch.events.emplace_back(event::WindowEvent::Hide{});
    } else {
      batch.events.emplace_back(event::WindowEvent::Show{});
    }
  }
  send(proxy, std::move(window_id), std::move(batch));
  auto answer = co_await rx.recv();
  if (!answer) co_return request_error("unable to determine is_above and is_clipped");
  ::kiv::ServerOriginatedMessage reply;
  auto* response = reply.mutable_position_window_response();
  response->set_is_above(answer->is_above);
  response->set_is_clipped(answer->is_clipped);
  co_return reply;
}

RequestResult focus(const ::kiv::WindowFocusRequest& request, webview::WindowId window_id, const event::Proxy& proxy) {
  KIV_DEBUG({{"request", kiv_proto::message_debug_string(request)}, {"window_id", window_id}}, "Window Focus Request");
  if (request.has_type() && request.type() == ::kiv::FOCUS_ACTION_RETURN_FOCUS) {
    return request_error("ReturnFocus not implemented");
  }
  send(proxy, std::move(window_id), event::WindowEvent::Show{});
  return kiv_desktop_api::requests::RequestResultImpl::success();
}

RequestResult drag(const ::kiv::DragWindowRequest& request, webview::WindowId window_id, const event::Proxy& proxy) {
  KIV_DEBUG({{"request", kiv_proto::message_debug_string(request)}, {"window_id", window_id}}, "Window Drag Request");
  send(proxy, std::move(window_id), event::WindowEvent::Drag{});
  return kiv_desktop_api::requests::RequestResultImpl::success();
}

}  // namespace kiv_desktop::request::window
