/*
 * Carries an SDK request over to the shared client and its answer back.
 * SharedClientConnector::call checks the request and copies it, then send awaits the response
 * head, and to_sdk_response converts status and headers and wraps the rest in a StreamedBody.
 * Failures up to the head become a CallError, which into_connector_error turns into the SDK's
 * error of the matching kind. Later failures surface from StreamedBody::next_frame instead,
 * because by then the call has already returned a response.
 */
#include "kiv_nxr_common/http_client.hpp"

#include <memory>
#include <utility>

#include "kiv_request/client.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"

namespace kiv_nxr_common::http_client {

namespace {

using nxr_trelk_runtime_api::http::Headers;
using nxr_trelk_runtime_api::http::Response;
using nxr_trelk_runtime_api::http::StatusCode;
using Result = std::expected<Response, ConnectorError>;

std::unexpected<ConnectorError> fail(CallError error) { return std::unexpected(std::move(error).into_connector_error()); }

// A limit of the whole exchange in the shared client's unit; a limit below one millisecond is
// one millisecond (the shared client reads zero as "no limit").
std::chrono::milliseconds whole_request_limit(std::chrono::nanoseconds timeout) {
  // Rounds up, so a limit is never shortened: 1.5 ms becomes 2 ms. Zero stays zero here and a
  // negative value stays at or below zero, so the next line raises both to 1 ms.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout);
  return ms < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : ms;
}

// The body of a shared client's response, read as it arrives: its pieces as data frames. A
// failure after the head (the time limit, a connection cut short) is this body's error.
class StreamedBody final : public nxr_trelk_types::body::HttpBody {
 public:
  explicit StreamedBody(kiv_request::BodyStream stream) : stream_(std::move(stream)) {}

  // The stream gives one of three results: nothing at the end, an error, or a piece of data. The
  // first two set ended_, so an error is reported once and the body then reads as finished.
  base::awaitable<std::optional<std::expected<nxr_trelk_types::body::Frame, ::base::BoxError>>> next_frame() override {
    using Next = std::optional<std::expected<nxr_trelk_types::body::Frame, ::base::BoxError>>;
    // After the end or an error the stream is not asked again.
    if (ended_) co_return Next();
    auto reading = stream_.next();
    auto piece = co_await std::move(reading);
    if (!piece) {
      ended_ = true;
      co_return Next();
    }
    if (!*piece) {
      ended_ = true;
      co_return Next(std::unexpected(::base::BoxError(std::move(piece->error()))));
    }
    co_return Next(nxr_trelk_types::body::Frame(::base::Bytes(std::move(**piece))));
  }
  bool is_end_stream() const override { return ended_; }
  nxr_trelk_types::body::SizeHint size_hint() const override {
    // Once ended, exactly zero bytes remain. Until then the default hint is returned, even if the
    // headers state a length.
    return ended_ ? nxr_trelk_types::body::SizeHint::exact(0) : nxr_trelk_types::body::SizeHint{};
  }

 private:
  kiv_request::BodyStream stream_;
  bool ended_ = false;
};

// The shared client's answer as an SDK response, its body streamed.
std::expected<Response, CallError> to_sdk_response(kiv_request::StreamingResponse response) {
  // Checked before the cast to 16 bits, which would wrap: 65736 would otherwise turn into 200.
  // Whether a value that fits is a valid status is left to try_from.
  if (response.status < 0 || response.status > 0xffff) {
    return std::unexpected(CallError(CallErrorKind::Other, kConversionMessage,
                                     ::base::BoxError::msg("invalid status code " + std::to_string(response.status))));
  }
  auto status = StatusCode::try_from(static_cast<std::uint16_t>(response.status));
  if (!status) return std::unexpected(CallError(CallErrorKind::Other, kConversionMessage, std::move(status.error())));
  auto headers = Headers::try_from(response.headers.entries());
  if (!headers) return std::unexpected(CallError(CallErrorKind::Other, kConversionMessage, std::move(headers.error())));
  return Response(*status, std::move(*headers),
                  nxr_trelk_types::body::SdkBody::from_body(std::make_unique<StreamedBody>(std::move(response.body))));
}

// Takes the client and the request by value, so the coroutine keeps its own copies and does not
// depend on the connector or on the caller's locals while it is suspended.
base::awaitable<Result> send(kiv_request::Client client, kiv_request::Request request) {
  // Completes at the response head, so the errors handled here are those from before any body data
  // is passed on.
  auto answer = co_await client.send_streaming(std::move(request));
  if (!answer) co_return fail(call_error_from(std::move(answer.error())));
  auto response = to_sdk_response(std::move(*answer));
  if (!response) co_return fail(std::move(response.error()));
  co_return std::move(*response);
}

// The shared client has no debug form of its own: Some(Client { .. }) or None.
std::optional<::base::DebugRaw> shown(const std::optional<kiv_request::Client>& client) {
  if (!client) return std::nullopt;
  return ::base::DebugRaw{"Client { .. }"};
}

}  // namespace

// A new kind needs a case here and in into_connector_error, where a kind without its own case is
// reported as other.
void fmt_debug(::base::DebugFormatter& f, CallErrorKind kind) {
  switch (kind) {
    case CallErrorKind::User: f.write("User"); return;
    case CallErrorKind::Timeout: f.write("Timeout"); return;
    case CallErrorKind::Io: f.write("Io"); return;
    case CallErrorKind::Other: f.write("Other"); return;
  }
}

std::string CallError::message() const {
  std::string text(message_);
  if (source_) text += ": " + source_->message();
  return text;
}

void CallError::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("CallError").field("kind", kind_).field("message", message_).field("source", source_).finish();
}

ConnectorError CallError::into_connector_error() && {
  // Copied first, because the next statement moves this whole object into the box and the switch
  // should not read a moved-from error.
  const CallErrorKind kind = kind_;
  ::base::BoxError boxed(std::move(*this));
  switch (kind) {
    case CallErrorKind::User: return ConnectorError::user(std::move(boxed));
    case CallErrorKind::Timeout: return ConnectorError::timeout(std::move(boxed));
    case CallErrorKind::Io: return ConnectorError::io(std::move(boxed));
    case CallErrorKind::Other: break;
  }
  return ConnectorError::other(std::move(boxed), std::nullopt);
}

// The order matters: an error that reports both a timeout and a failed connection becomes Timeout.
// The original error is kept as the source in each case.
CallError call_error_from(kiv_request::HttpError error) {
  if (error.is_timeout()) return CallError(CallErrorKind::Timeout, kTimeoutMessage, ::base::BoxError(std::move(error)));
  if (error.is_connect()) return CallError(CallErrorKind::Io, kIoMessage, ::base::BoxError(std::move(error)));
  return CallError(CallErrorKind::Other, kUnknownMessage, ::base::BoxError(std::move(error)));
}

void SharedClientConnector::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("SharedClientConnector")
      .field("client", shown(client_))
      .field("timeout", timeout_)
      .finish();
}

// Requests that cannot be sent are answered at once with a ready error result. Only a request that
// passes the checks reaches send, whose awaitable becomes the returned future.
HttpConnectorFuture SharedClientConnector::call(nxr_trelk_runtime_api::http::Request request) const {
  if (!client_) return Result(fail(CallError(CallErrorKind::Other, kUnavailableMessage)));

  const std::string_view method = request.method().as_str();
  // The method is a view into the request and is checked as an HTTP token before it is copied, so
  // a name with a space, for example, fails as a user error without any network traffic.
  if (!nxr_trelk_runtime_api::http::headers::is_token(method)) {
    return Result(fail(CallError(CallErrorKind::User, kMethodMessage,
                                 ::base::BoxError::msg("invalid HTTP method \"" + std::string(method) + "\""))));
  }
  // Checked before anything is sent: only a body held in memory can be copied over.
  std::optional<std::string_view> bytes = request.body().bytes();
  // The bytes are also only a view into the request, which is gone once this function returns.
  // They are therefore copied into out.body below, since send may still be running by then.
  if (!bytes) return Result(fail(CallError(CallErrorKind::User, kStreamingBodyMessage)));

  kiv_request::Request out;
  out.method = std::string(method);
  out.url = request.uri().as_string();
  // Appended one at a time, so a name that occurs twice in the request leads to two append calls,
  // not to an overwrite.
  for (const auto& [name, value] : request.headers()) out.headers.append(std::string(name), std::string(value));
  out.body = std::string(*bytes);
  // A redirect would carry the body and the signed headers to whoever the answer names: the SDK
  // sees the 3xx itself and its error rules decide.
  out.redirect = kiv_request::RedirectPolicy::none();
  // The SDK's read timeout is used as the limit of the entire exchange, so a long streamed body
  // counts against it too. Without a timeout the field keeps its default.
  if (timeout_) out.timeout = whole_request_limit(*timeout_);
  // Passes a copy of the client handle, so this const method leaves the connector unchanged and
  // ready for further calls.
  return send(*client_, std::move(out));
}

void Client::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("Client").field("inner", shown(inner_)).finish();
}

// Succeeds even without an inner client: the connector is still built, and the missing client
// shows up as an error on each call. The runtime components are ignored.
SharedHttpConnector Client::http_connector(const HttpConnectorSettings& settings, const RuntimeComponents&) const {
  return SharedHttpConnector(SharedClientConnector(inner_, settings.read_timeout()));
}

Client client() { return Client(kiv_request::client()); }

}  // namespace kiv_nxr_common::http_client
