#include "kiv_desktop/webview/api_channels.hpp"

#include "base/runtime.hpp"
#include "base/spawn_deferred.hpp"

namespace kiv_desktop::webview {

ApiRequestFn default_api_request() {
  return [](WindowId window_id, request::DecodeResult result, ApiShared shared) {
    return request::api_request(std::move(window_id), std::move(result), shared.kivterm_state, shared.intercept_state,
                                shared.notifications_state, shared.proxy, shared.dash_kv_store);
  };
}

bool is_ordered(const request::DecodeResult& result) {
  if (!result) return false;
  auto kind = result->submessage_case();
  return kind == ::kiv::ClientOriginatedMessage::kPositionWindowRequest ||
         kind == ::kiv::ClientOriginatedMessage::kWindowFocusRequest;
}

base::awaitable<void> decode_task(ApiReceiver api_rx, base::mpsc::Sender<OrderedItem> ordered_tx, ApiShared shared,
                                  ApiRequestFn run_request) {
  while (auto item = co_await api_rx.recv()) {
    auto [window_id, payload] = std::move(*item);
    request::DecodeResult result = kiv_desktop_api::handler::request_from_b64(payload);
    payload = std::string();
    if (is_ordered(result)) {
      // A closed ordered channel drops the request; the page gets no reply.
      (void)ordered_tx.send(OrderedItem(std::move(window_id), std::move(result)));
      continue;
    }
    // Not awaited: a slow request never delays the next one. It starts on this worker once this
    // task waits for the next payload, without waking another worker for it.
    auto request = run_request(std::move(window_id), std::move(result), shared);
    base::spawn_deferred(std::move(request), "api-request");
  }
}

base::awaitable<void> ordered_task(base::mpsc::Receiver<OrderedItem> ordered_rx, ApiShared shared,
                                   ApiRequestFn run_request) {
  while (auto item = co_await ordered_rx.recv()) {
    auto request = run_request(std::move(item->first), std::move(item->second), shared);
    co_await std::move(request);
  }
}

void start_api_tasks(ApiReceiver api_rx, ApiShared shared, ApiRequestFn run_request) {
  auto [ordered_tx, ordered_rx] = base::mpsc::unbounded<OrderedItem>();
  base::spawn(ordered_task(std::move(ordered_rx), shared, run_request), "api-ordered");
  base::spawn(decode_task(std::move(api_rx), std::move(ordered_tx), std::move(shared), std::move(run_request)),
              "api-decode");
}

}  // namespace kiv_desktop::webview
