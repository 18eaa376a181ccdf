#pragma once
// STAND-IN for the desktop API dispatcher and its request handlers (kiv_desktop_api and
// kiv_desktop::request), which are not built yet. What exists here is what the window side
// needs of them, doing the least:
// - the bootstrap script defines `window.kiv.constants` with `supportApiProto` only;
// - the key-value store is an empty concurrent map;
// - a page's payload is decoded for real (strict base64, then protobuf), and a request goes
//   through the reply envelope for real (logs, id rules, Emit to the window it came from), but
//   the dispatcher answers every request with an error reply.
// Replaced by the real subsystem when it lands; the names are the ones it will have.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/sync.hpp"
#include "kiv_desktop/event.hpp"
#include "kiv_desktop/intercept_state.hpp"
#include "kiv_desktop/webview/notification.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_proto/kiv.pb.h"
#include "kiv_remote_ipc/lib.hpp"

namespace kiv_desktop_api {

namespace error {

class Error {
 public:
  enum class Kind {
    Base64,    // the payload is not standard padded base64
    Protobuf,  // the bytes are not a ClientOriginatedMessage
    Dispatch,  // the dispatcher refused the request
  };
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  std::string message() const { return text_; }
  std::string to_string() const { return text_; }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace error

namespace init_script {
// The bootstrap script run at the start of every page load: defines `window.kiv.constants`.
std::string javascript_init(bool support_api_proto);
}  // namespace init_script

namespace kv {
// The in-memory key-value store of the log-in requests.
class DashKVStore {
 public:
  static std::shared_ptr<DashKVStore> create() { return std::make_shared<DashKVStore>(); }
  base::ShardedMap<std::string, std::string> map;
};
using DashKVStoreHandle = std::shared_ptr<DashKVStore>;
}  // namespace kv

namespace handler {

// Standard padded base64 (strict: any other byte, a bad length or misplaced padding fails),
// then a protobuf ClientOriginatedMessage.
std::expected<::kiv::ClientOriginatedMessage, error::Error> request_from_b64(std::string_view payload);

// Protobuf, then standard padded base64.
std::string response_to_b64(const ::kiv::ServerOriginatedMessage& response);

// The dispatcher. Here it answers every request with an error.
base::awaitable<std::expected<::kiv::ServerOriginatedMessage, error::Error>> api_request(
    const ::kiv::ClientOriginatedMessage& request);

}  // namespace handler

}  // namespace kiv_desktop_api

BASE_FMT_DISPLAY(kiv_desktop_api::error::Error);

namespace kiv_desktop::request {

constexpr std::string_view log_target = "kiv_desktop::request";

// The host context of API requests: environment and file-system access.
struct Context {
  kiv_os_shim::ContextArc ctx;
  static Context create(kiv_os_shim::ContextArc ctx) { return Context{std::move(ctx)}; }
};

// A page's payload once decoded.
using DecodeResult = std::expected<::kiv::ClientOriginatedMessage, kiv_desktop_api::error::Error>;

// Runs one request and answers the window it came from: a decode error is logged ("Error
// decoding message") and answered without id; a request is logged ("Received request"),
// dispatched, and its reply (or the dispatcher's error, logged "Error handling request") goes
// back under its id. The reply reaches the window as `Emit`: ProtoMessageReceived when it has an
// id, GlobalErrorOccurred when not. Never fails.
base::awaitable<void> api_request(webview::WindowId window_id, DecodeResult request,
                                  kiv_remote_ipc::KivtermStateHandle kivterm_state,
                                  InterceptStateHandle intercept_state,
                                  std::shared_ptr<webview::notification::WebviewNotificationsState> notifications_state,
                                  event::Proxy proxy, kiv_desktop_api::kv::DashKVStoreHandle dash_kv_store);

}  // namespace kiv_desktop::request
