#include "kiv_desktop/standins/desktop_api.hpp"

#include "base/base64.hpp"
#include "base/log.hpp"
#include "kiv_proto/api.hpp"
#include "kiv_proto/debug.hpp"
#include "kiv_proto/kiv_message.hpp"

namespace kiv_desktop_api {

void error::Error::fmt_debug(base::DebugFormatter& f) const {
  const char* name = kind_ == Kind::Base64 ? "Base64" : kind_ == Kind::Protobuf ? "Protobuf" : "Dispatch";
  f.debug_tuple(name).field(text_).finish();
}

std::string init_script::javascript_init(bool support_api_proto) {
  return std::string("(function () {\n"
                     "  var kiv = window.kiv || {};\n"
                     "  kiv.constants = Object.freeze({ supportApiProto: ") +
         (support_api_proto ? "true" : "false") +
         " });\n"
         "  window.kiv = kiv;\n"
         "})();\n";
}

std::expected<::kiv::ClientOriginatedMessage, error::Error> handler::request_from_b64(std::string_view payload) {
  auto bytes = base::base64::decode(payload);
  if (!bytes) return std::unexpected(error::Error(error::Error::Kind::Base64, "Invalid base64 payload"));
  ::kiv::ClientOriginatedMessage message;
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  if (auto decoded = kiv_proto::decode_protobuf_into(data, message); !decoded) {
    return std::unexpected(error::Error(error::Error::Kind::Protobuf, decoded.error().message()));
  }
  return message;
}

std::string handler::response_to_b64(const ::kiv::ServerOriginatedMessage& response) {
  // Encoding into a growable buffer cannot run out of room; a message too large for protobuf
  // (2 GiB) is the only failure, and no reply is that large.
  auto bytes = kiv_proto::encode_protobuf(response);
  return bytes ? base::base64::encode(*bytes) : std::string();
}

base::awaitable<std::expected<::kiv::ServerOriginatedMessage, error::Error>> handler::api_request(
    const ::kiv::ClientOriginatedMessage& request) {
  if (!request.has_id()) {
    co_return std::unexpected(error::Error(error::Error::Kind::Dispatch, "No message id"));
  }
  co_return std::unexpected(error::Error(error::Error::Kind::Dispatch, "The desktop API is not available in this build"));
}

}  // namespace kiv_desktop_api

namespace kiv_desktop::request {

base::awaitable<void> api_request(webview::WindowId window_id, DecodeResult request,
                                  kiv_remote_ipc::KivtermStateHandle, InterceptStateHandle,
                                  std::shared_ptr<webview::notification::WebviewNotificationsState>,
                                  event::Proxy proxy, kiv_desktop_api::kv::DashKVStoreHandle) {
  ::kiv::ServerOriginatedMessage reply;
  if (!request) {
    KIV_WARN({{"err", request.error()}}, "Error decoding message");
    reply = kiv_proto::api::error_reply(std::nullopt, request.error().message());
  } else {
    KIV_TRACE({{"request", kiv_proto::message_debug_string(*request)}, {"window_id", window_id}},
              "Received request");
    auto id = kiv_proto::api::request_id(*request);
    auto answered = co_await kiv_desktop_api::handler::api_request(*request);
    if (answered) {
      reply = std::move(*answered);
      if (id) reply.set_id(*id);
    } else {
      KIV_WARN({{"err", answered.error()}, {"id", base::dbg(id)}}, "Error handling request");
      reply = kiv_proto::api::error_reply(id, answered.error().message());
    }
  }
  auto name = reply.has_id() ? event::EmitEventName::ProtoMessageReceived : event::EmitEventName::GlobalErrorOccurred;
  auto sent = proxy.send(event::Event::window(
      std::move(window_id), event::WindowEvent::Emit{name, kiv_desktop_api::handler::response_to_b64(reply)}));
  if (!sent) KIV_DEBUG({{"err", sent.error()}}, "Reply not delivered: the event loop has ended");
}

}  // namespace kiv_desktop::request
