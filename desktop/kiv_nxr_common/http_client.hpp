#pragma once
// The HTTP client of the completion-service clients: every SDK request goes through the
// process's one shared HTTPS client (its trust store, proxies and connection pool), and every
// failure comes back as a connector error of the SDK.
//
//   auto conf = orvn_sayloom_client::config::Builder::from(sdk)
//                   .http_client(SharedHttpClient(kiv_nxr_common::http_client::client()))
//                   .build();
//
// Only requests with a body held in memory are sent. The response is handed on at its head, its
// body streamed as it arrives (within the same time limit); a failure while the body is read is
// the body's error, not the call's.

#include <chrono>
#include <optional>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_request/http.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"

namespace kiv_nxr_common::http_client {

using nxr_trelk_runtime_api::client::http::HttpConnector;
using nxr_trelk_runtime_api::client::http::HttpConnectorFuture;
using nxr_trelk_runtime_api::client::http::HttpConnectorSettings;
using nxr_trelk_runtime_api::client::http::SharedHttpConnector;
using nxr_trelk_runtime_api::client::result::ConnectorError;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;

enum class CallErrorKind { User, Timeout, Io, Other };
void fmt_debug(::base::DebugFormatter& f, CallErrorKind kind);

// How one call failed: a kind, a fixed text and the failure underneath, if any.
class CallError {
 public:
  CallError(CallErrorKind kind, std::string_view message, std::optional<::base::BoxError> source = std::nullopt)
      : kind_(kind), message_(message), source_(std::move(source)) {}

  CallErrorKind kind() const { return kind_; }
  std::string_view fixed_message() const { return message_; }
  // The fixed text, then ": " and the source's text when there is a source.
  std::string message() const;
  const ::base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  // CallError { kind: Timeout, message: "request timed out", source: Some(..) }
  void fmt_debug(::base::DebugFormatter& f) const;
  std::string to_string() const { return message(); }

  // The connector error of this failure, which holds it as its source: User as a user error,
  // Timeout as a timeout, Io as an i/o error, Other as other with no retry kind.
  ConnectorError into_connector_error() &&;

 private:
  CallErrorKind kind_;
  std::string_view message_;
  std::optional<::base::BoxError> source_;
};

// A failure of the shared client: a timeout, a failure to connect, or anything else.
CallError call_error_from(kiv_request::HttpError error);

// The texts of the failures.
inline constexpr std::string_view kMethodMessage = "failed to create method name";
inline constexpr std::string_view kStreamingBodyMessage = "streaming request body is not supported";
inline constexpr std::string_view kTimeoutMessage = "request timed out";
inline constexpr std::string_view kIoMessage = "an i/o error occurred";
inline constexpr std::string_view kUnknownMessage = "an unknown error occurred";
inline constexpr std::string_view kConversionMessage = "failed to convert to a proper response";
// The process could not build its shared HTTPS client: every call fails with this (kind Other).
inline constexpr std::string_view kUnavailableMessage = "HTTP client unavailable";

// The connector for one set of connector settings: each whole request is limited by `timeout`
// (the settings' read timeout); without one the shared client's own limits apply.
class SharedClientConnector final : public HttpConnector {
 public:
  SharedClientConnector(std::optional<kiv_request::Client> client, std::optional<std::chrono::nanoseconds> timeout)
      : client_(std::move(client)), timeout_(timeout) {}
  // SharedClientConnector { client: .., timeout: Some(..) }
  void fmt_debug(::base::DebugFormatter& f) const override;
  HttpConnectorFuture call(nxr_trelk_runtime_api::http::Request request) const override;

  const std::optional<std::chrono::nanoseconds>& timeout() const { return timeout_; }

 private:
  std::optional<kiv_request::Client> client_;
  std::optional<std::chrono::nanoseconds> timeout_;
};

// The HTTP client of the SDK over a handle of the shared HTTPS client (none when the process
// has none). It reports no connector metadata and accepts every configuration.
class Client final : public nxr_trelk_runtime_api::client::http::HttpClient {
 public:
  explicit Client(std::optional<kiv_request::Client> inner) : inner_(std::move(inner)) {}
  // Client { inner: .. }
  void fmt_debug(::base::DebugFormatter& f) const override;
  // A connector whose timeout is the settings' read timeout; the connect timeout is not used.
  SharedHttpConnector http_connector(const HttpConnectorSettings& settings,
                                     const RuntimeComponents& components) const override;

  const std::optional<kiv_request::Client>& inner() const { return inner_; }

 private:
  std::optional<kiv_request::Client> inner_;
};

// A client over a new handle of the process's shared HTTPS client. Never fails: without a shared
// client every call fails with "HTTP client unavailable".
Client client();

}  // namespace kiv_nxr_common::http_client

BASE_FMT_DISPLAY(kiv_nxr_common::http_client::CallError);
