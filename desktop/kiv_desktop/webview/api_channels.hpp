#pragma once
// The road of a page's API request between the main thread and the dispatcher.
//
//   main thread --API channel--> decode task --ordered channel--> ordered task
//                                           |
//                                           +--> one request task per unordered request
//
// The main thread sends what a page posts straight from the web view's script message handler,
// without a round through the event loop's queue (and the payload of an `Api` event when the
// loop handles one). The decode task decodes each payload once, in arrival order. Placement and
// focus requests go to the ordered task, which runs them strictly one after the other, each to
// its reply; every other request (undecodable payloads included) gets a task of its own and never
// waits for another. Replies come back to the window through the event-loop proxy.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/intercept_state.hpp"
#include "kiv_desktop/request/mod.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_desktop/webview/window.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_remote_ipc/lib.hpp"

namespace kiv_desktop::webview {

// A page's request as the main thread hands it on: the window it came from and the base64
// payload it posted.
using ApiItem = window::ApiRequest;
using ApiSender = window::ApiSender;
using ApiReceiver = base::mpsc::Receiver<ApiItem>;

// A decoded (or undecodable) request on its way to the ordered task.
using OrderedItem = std::pair<WindowId, request::DecodeResult>;

// The process-wide objects every request sees, and a proxy for its reply.
struct ApiShared {
  kiv_remote_ipc::KivtermStateHandle kivterm_state;
  InterceptStateHandle intercept_state;
  std::shared_ptr<notification::WebviewNotificationsState> notifications_state;
  event::Proxy proxy;
  kiv_desktop_api::kv::DashKVStoreHandle dash_kv_store;
};

// Runs one request to its reply (kiv_desktop::request::api_request by default).
using ApiRequestFn = std::function<base::awaitable<void>(WindowId, request::DecodeResult, ApiShared)>;
ApiRequestFn default_api_request();

// Whether a decode result must wait for the requests ordered before it: a decoded
// PositionWindowRequest or WindowFocusRequest.
bool is_ordered(const request::DecodeResult& result);

// Until the API channel closes: decodes each payload and routes it (see above).
base::awaitable<void> decode_task(ApiReceiver api_rx, base::mpsc::Sender<OrderedItem> ordered_tx, ApiShared shared,
                                  ApiRequestFn run_request);

// Until the ordered channel closes: runs each request to its end before taking the next.
base::awaitable<void> ordered_task(base::mpsc::Receiver<OrderedItem> ordered_rx, ApiShared shared,
                                   ApiRequestFn run_request);

// Starts the decode task (on `api_rx`) and the ordered task on the runtime, for the life of the
// process.
void start_api_tasks(ApiReceiver api_rx, ApiShared shared, ApiRequestFn run_request = default_api_request());

}  // namespace kiv_desktop::webview
