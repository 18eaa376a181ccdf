#pragma once
// The HTTP client: libcurl transfers driven by one curl multi handle on the process runtime.
//
//   kiv_request::Client client(options);
//   auto response = co_await client.send(kiv_request::Request::get("https://example.org/"));
//   if (!response) log(response.error().message());
//
// A `Client` is a cheap handle: copies share one connection pool (HTTP/1.1 keep-alive and
// HTTP/2 multiplexing), one cookie store and one TLS configuration. `send` never blocks a
// worker: the transfer runs on the client's strand and the awaiting coroutine is resumed on its
// own executor. Cancelling the awaiting operation (for example with a timer through
// awaitable operators) stops the transfer.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.hpp"

namespace kiv_request {

class CookieJar;
namespace tls {
class TlsConfig;
}

// The error of a transfer.
class HttpError {
 public:
  enum class Kind {
    Builder,    // the request could not be built (bad URL, unsupported scheme)
    Connect,    // name resolution or connection failed (connect time-out included)
    Timeout,    // the request's total limit or the low-speed limit ran out
    Tls,        // handshake or certificate verification failed
    Redirect,   // too many redirects
    Body,       // the body sink stopped the transfer, or the body could not be read
    Request,    // any other failure while sending or receiving
    Cancelled,  // the awaiting operation was cancelled
  };

  HttpError(Kind kind, std::string text, int curl_code = 0)
      : kind_(kind), text_(std::move(text)), curl_code_(curl_code) {}

  Kind kind() const { return kind_; }
  // The libcurl code (a CURLcode), 0 when the error did not come from libcurl.
  int curl_code() const { return curl_code_; }
  bool is_timeout() const { return kind_ == Kind::Timeout; }
  bool is_connect() const { return kind_ == Kind::Connect; }
  // The URL of the failed request, when known.
  const std::optional<std::string>& url() const { return url_; }
  HttpError&& with_url(std::string url) && {
    url_ = std::move(url);
    return std::move(*this);
  }

  std::string message() const { return text_; }
  std::string to_string() const { return text_; }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::string text_;
  int curl_code_;
  std::optional<std::string> url_;
};

std::string_view kind_name(HttpError::Kind kind);

// Header fields in order; names compare ASCII case-insensitively.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Entry> entries) : entries_(entries) {}
  explicit Headers(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  void append(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every field of that name by one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  bool contains(std::string_view name) const { return get(name).has_value(); }
  // The first value of `name`.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;

  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::vector<Entry> entries_;
};

struct RedirectPolicy {
  enum class Kind {
    Follow,        // libcurl follows up to `max` redirects over http and https
    None,          // every redirect response is returned
    AllowedHosts,  // followed here, only over https to exactly one of `hosts`, up to `max`
  };
  Kind kind = Kind::Follow;
  std::vector<std::string> hosts;
  int max = 10;

  static RedirectPolicy follow(int max = 10) { return {Kind::Follow, {}, max}; }
  static RedirectPolicy none() { return {Kind::None, {}, 0}; }
  static RedirectPolicy allowed_hosts(std::vector<std::string> hosts, int max = 10) {
    return {Kind::AllowedHosts, std::move(hosts), max};
  }
  // Whether `AllowedHosts` follows a redirect to `url`.
  bool allows(std::string_view url) const;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Limit of the whole exchange; none by default (the client's connect time-out and low-speed
  // limit still apply). Downloads set their own.
  std::optional<std::chrono::milliseconds> timeout;
  // When set, the response body is handed to it in pieces as it arrives instead of being
  // collected in `Response::body`. It runs on the client's I/O strand, so it must be quick
  // (appending to a file or a hash is fine); returning false stops the transfer with a `Body`
  // error.
  std::function<bool(std::string_view chunk)> sink;
  // Overrides the client's redirect policy for this request.
  std::optional<RedirectPolicy> redirect;

  static Request get(std::string url);
  static Request post(std::string url, std::string body);
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  // The URL the response came from (after redirects the client followed).
  std::string url;

  bool is_success() const { return status >= 200 && status < 300; }
  bool is_redirect() const;
  void fmt_debug(base::DebugFormatter& f) const;
};

using HttpResult = std::expected<Response, HttpError>;

// The body of a response that Client::send_streaming handed on at its head, read piece by piece
// as it arrives. What has come and not yet been read waits here, up to STREAM_BUFFER_BYTES; while
// that is full the transfer pauses, so a reader that falls behind never makes it grow. Move-only,
// for one reader at a time; when it goes before the body's end, the transfer stops.
class BodyStream {
 public:
  struct State;
  explicit BodyStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  BodyStream(BodyStream&&) noexcept = default;
  BodyStream& operator=(BodyStream&& other) noexcept;
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;
  ~BodyStream();

  // The next piece, nothing at the body's end, or the error that ended the transfer after its
  // head (a time-out, a connection cut short: of kind Timeout, Request or Body, with the URL);
  // after the end or an error, nothing. Cancel-safe: a read cut short loses no piece.
  boost::asio::awaitable<std::optional<std::expected<std::string, HttpError>>> next();
  // The bytes that have come and wait to be read.
  std::size_t buffered() const;

 private:
  void stop();
  std::shared_ptr<State> state_;
};

inline constexpr std::size_t STREAM_BUFFER_BYTES = 1024 * 1024;

// A response as it stands at its head; its body is read from `body`.
struct StreamingResponse {
  int status = 0;
  Headers headers;
  // The URL the response came from (after redirects the client followed).
  std::string url;
  BodyStream body;
};

using StreamingResult = std::expected<StreamingResponse, HttpError>;

// Below `bytes_per_second` for `time` ends a transfer with a `Timeout` error.
struct LowSpeedLimit {
  long bytes_per_second = 1;
  std::chrono::seconds time{60};
};

struct ClientOptions {
  // Trust store and protocol versions; null leaves libcurl's defaults.
  std::shared_ptr<const tls::TlsConfig> tls;
  // Sent as User-Agent unless a request sets its own.
  std::optional<std::string> user_agent;
  // Cookies that responses set are kept here and sent with later matching requests.
  std::shared_ptr<CookieJar> cookie_store;
  RedirectPolicy redirect;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::optional<LowSpeedLimit> low_speed = LowSpeedLimit{};
  // Fixed name resolutions, "host:port:address" (libcurl's form), for tests.
  std::vector<std::string> resolve;
};

class Client {
 public:
  explicit Client(ClientOptions options);

  // Sends the request and awaits the whole response (or its head, with a body sink).
  boost::asio::awaitable<HttpResult> send(Request request) const;
  boost::asio::awaitable<HttpResult> get(std::string url) const;
  // Sends the request and awaits the head of the final response (after the redirects the policy
  // follows); the body comes through the response's stream. A failure before the head is the
  // result's error, one after it the stream's. `request.sink` is not used.
  boost::asio::awaitable<StreamingResult> send_streaming(Request request) const;

  const ClientOptions& options() const;

 private:
  struct Shared;
  struct Sent;
  static boost::asio::awaitable<HttpResult> send_on(std::shared_ptr<Shared> shared, Request request);
  static boost::asio::awaitable<StreamingResult> send_streaming_on(std::shared_ptr<Shared> shared, Request request);
  static boost::asio::awaitable<std::expected<Sent, HttpError>> perform_following(std::shared_ptr<Shared> shared,
                                                                                 Request request, bool streaming);
  std::shared_ptr<Shared> shared_;
};

}  // namespace kiv_request

BASE_FMT_DISPLAY(kiv_request::HttpError);
