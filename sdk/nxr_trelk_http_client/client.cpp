#include "nxr_trelk_http_client/client.hpp"

#include <functional>

#include "base/last_parsed.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "nxr_trelk_async/future/timeout.hpp"
#include "nxr_trelk_http_client/client/h2.hpp"
#include "nxr_trelk_runtime_api/client/connection.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_http_client::client {

namespace {

constexpr std::string_view log_target = "nxr_trelk_http_client::client";
constexpr std::string_view kLegacyTarget = "nxr_trelk_http_client::legacy_client";
constexpr std::string_view kUnrecognized =
    "unrecognized error from the HTTP client - if this error should be retried, please file an issue";

using nxr_trelk_runtime_api::client::connection::CaptureTrelkConnection;
using nxr_trelk_runtime_api::client::connection::ConnectionMetadata;
using nxr_trelk_types::retry::ErrorKind;
namespace sdk_http = nxr_trelk_runtime_api::http;

template <class T>
base::awaitable<std::expected<T, base::BoxError>> maybe_timeout(base::awaitable<std::expected<T, base::BoxError>> inner,
                                                                std::optional<LayerTimeout> timeout, const char* kind,
                                                                base::Instant started) {
  if (!timeout) co_return co_await std::move(inner);
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(base::now() - started);
  auto left = std::max(std::chrono::nanoseconds(0), timeout->duration - elapsed);
  auto sleeping = timeout->sleep.sleep(left).wait();
  auto raced = base::select(std::move(inner), std::move(sleeping));
  auto r = co_await std::move(raced);
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::unexpected(base::BoxError(HttpTimeoutError(kind, timeout->duration)));
}

// The request URI parsed last on this thread, as the pool reads it. A client mostly sends one
// operation to one address over and over; the parse is the same for the same text.
thread_local base::LastParsed<base::Url> t_last_request_uri;

std::expected<base::Url, base::UrlError> parse_request_uri(std::string_view text) {
  return t_last_request_uri.get(text, [](std::string_view t) { return base::Url::parse(t); });
}

// The request in the pooled client's terms; the error when it cannot be.
std::expected<pool::Request, base::BoxError> convert_request(sdk_http::Request& request) {
  auto uri = parse_request_uri(request.uri().as_string());
  if (!uri) {
    return std::unexpected(base::BoxError::msg("invalid request URI `" + request.uri().as_string() + "`: " +
                                               uri.error().message()));
  }
  if (!uri->host() || uri->host()->empty() || (uri->scheme() != "http" && uri->scheme() != "https")) {
    return std::unexpected(
        base::BoxError::msg("request URI `" + request.uri().as_string() + "` is not an absolute http(s) URI"));
  }
  // Built where it is returned: the request is moved once more, into the pool's box.
  std::expected<pool::Request, base::BoxError> out(std::in_place);
  out->method = std::string(request.method().as_str());
  out->uri = std::move(*uri);
  out->headers = request.headers().to_fields();
  out->body = request.take_body();
  return out;
}

std::optional<conn::SocketAddr> addr(const std::optional<conn::SocketAddr>& a) { return a; }

}  // namespace

// ---- Timeouts ------------------------------------------------------------------------------

HttpTimeoutError::HttpTimeoutError(const char* kind, std::chrono::nanoseconds duration)
    : kind_(kind), duration_(duration), timed_out_(nxr_trelk_async::future::timeout::TimedOutError{}) {}

std::string HttpTimeoutError::message() const {
  return std::string(kind_) + " timeout occurred after " + base::debug_duration(duration_);
}

base::awaitable<std::expected<conn::Conn, base::BoxError>> ConnectTimeout::call(const base::Url& destination) const {
  auto started = base::now();
  auto connecting = inner_->call(destination);
  auto limited = maybe_timeout(std::move(connecting), timeout_, kConnectTimeoutKind, started);
  co_return co_await std::move(limited);
}

base::awaitable<std::expected<pool::Response, base::BoxError>> HttpReadTimeout::call(pool::Request&& request) const {
  // Without a timeout the request goes straight to the pool, not through two more tasks.
  if (!timeout_) return inner_->send(std::move(request));
  return limited(inner_, *timeout_, std::move(request));
}

base::awaitable<std::expected<pool::Response, base::BoxError>> HttpReadTimeout::limited(
    std::shared_ptr<const pool::PooledClient> inner, LayerTimeout timeout, pool::Request request) {
  auto started = base::now();
  auto sending = inner->send(std::move(request));
  auto limiting = maybe_timeout(std::move(sending), std::optional<LayerTimeout>(std::move(timeout)), kReadTimeoutKind, started);
  co_return co_await std::move(limiting);
}

// ---- Classification ------------------------------------------------------------------------

ConnectorError to_connector_error(const pool::ProtocolError& error, base::BoxError whole, Generation generation) {
  if (error.is_timeout() || base::find_in_chain<HttpTimeoutError>(whole) != nullptr) {
    return ConnectorError::timeout(std::move(whole));
  }
  if (error.is_user()) return ConnectorError::user(std::move(whole));
  if (error.is_closed() || error.is_canceled()) return ConnectorError::io(std::move(whole));
  if (base::find_in_chain<base::IoError>(whole) != nullptr) return ConnectorError::io(std::move(whole));
  if (error.is_incomplete_message()) return ConnectorError::other(std::move(whole), ErrorKind::TransientError);
  if (const auto* h2e = base::find_in_chain<h2::H2Error>(whole)) {
    // The peer's GOAWAY: the request may go elsewhere. One this side sent over the peer's
    // protocol error is no transient fault.
    if ((h2e->is_go_away() && h2e->is_remote()) || (h2e->is_reset() && h2e->reason() == h2::kRefusedStream)) {
      return ConnectorError::io(std::move(whole));
    }
  }
  std::string context = base::DisplayErrorContext(whole);
  if (generation == Generation::Legacy) {
    KIV_LOG_AT(base::log::Level::Warn, kLegacyTarget, {{"message", kUnrecognized}, {"err", context}},
               "unrecognized error from the HTTP client");
  } else {
    KIV_WARN({{"message", kUnrecognized}, {"err", context}}, "unrecognized error from the HTTP client");
  }
  return ConnectorError::other(std::move(whole), std::nullopt);
}

ConnectorError downcast_error(base::BoxError error, Generation generation) {
  using nxr_trelk_async::future::timeout::TimedOutError;
  if (base::find_in_chain<TimedOutError>(error) != nullptr) return ConnectorError::timeout(std::move(error));
  if (error.is<ConnectorError>()) return std::move(error).downcast<ConnectorError>().value();
  if (generation == Generation::Legacy) {
    // The older client reports everything, connection failures too, with its one error type.
    if (const auto* pe = error.downcast_ref<pool::ProtocolError>()) return to_connector_error(*pe, std::move(error), generation);
    return ConnectorError::other(std::move(error), std::nullopt);
  }
  if (const auto* pe = base::find_in_chain<pool::ProtocolError>(error)) {
    return to_connector_error(*pe, std::move(error), generation);
  }
  if (const auto* pe = base::find_in_chain<pool::PoolError>(error)) {
    if (pe->is_connect() || base::find_in_chain<base::IoError>(error) != nullptr) {
      return ConnectorError::io(std::move(error));
    }
  }
  return ConnectorError::other(std::move(error), std::nullopt);
}

// ---- Connection metadata -------------------------------------------------------------------

std::optional<ConnectionMetadata> extract_trelk_connection(const std::shared_ptr<pool::CaptureSlot>& slot) {
  auto info = slot->info();
  if (!info) return std::nullopt;
  auto builder = ConnectionMetadata::builder().proxied(info->proxied);
  builder.set_remote_addr(addr(info->remote_addr));
  builder.set_local_addr(addr(info->local_addr));
  std::function<void()> poison = [slot] {
    if (auto conn = slot->get()) {
      conn->poison();
    } else {
      KIV_TRACE("no connection existed to poison");
    }
  };
  builder.set_poison_fn(std::move(poison));
  return std::move(builder).build();
}

void add_proxy_auth_header(pool::Request& request, const std::optional<proxy::Matcher>& matcher) {
  if (request.uri.scheme() != "http") return;
  for (const auto& [name, value] : request.headers) {
    if (name == "proxy-authorization") return;
  }
  if (!matcher) return;
  auto hit = matcher->intercept(request.uri);
  if (!hit || !hit->basic_auth()) return;
  request.headers.emplace_back("proxy-authorization", *hit->basic_auth());
  KIV_DEBUG("added proxy authentication header for {}", request.uri.href());
}

// ---- Adapter and connector -----------------------------------------------------------------

namespace {

// The pooled client's answer in the SDK's terms.
std::expected<sdk_http::Response, ConnectorError> sdk_response(std::expected<pool::Response, base::BoxError> sent,
                                                               Generation generation) {
  if (!sent) {
    base::BoxError error = std::move(sent).error();
    if (generation == Generation::Legacy) {
      // The older client's own errors: its connection failures and sends are one type.
      if (const auto* pe = error.downcast_ref<pool::PoolError>()) {
        if (pe->is_connect()) {
          base::BoxError cause = std::move(error).downcast<pool::PoolError>().value().into_source();
          error = base::BoxError(pool::ProtocolError(pool::ProtocolError::Kind::Connect, "error trying to connect",
                                                     std::move(cause)));
        } else {
          base::BoxError cause = std::move(error).downcast<pool::PoolError>().value().into_source();
          error = std::move(cause);
        }
      }
    }
    return std::unexpected(downcast_error(std::move(error), generation));
  }
  auto status = sdk_http::StatusCode::try_from(sent->status);
  if (!status) return std::unexpected(ConnectorError::other(base::BoxError(status.error()), std::nullopt));
  auto headers = sdk_http::Headers::try_from(std::move(sent->headers));
  if (!headers) return std::unexpected(ConnectorError::other(base::BoxError(headers.error()), std::nullopt));
  return sdk_http::Response(*status, std::move(*headers), std::move(sent->body));
}

// The call in flight. Its frame holds only the send and the client that answers it (kept alive
// while the call runs): the request is already in the send's own frame, and the answer is
// converted outside this one.
base::awaitable<std::expected<sdk_http::Response, ConnectorError>> run_call(
    HttpReadTimeout client, base::awaitable<std::expected<pool::Response, base::BoxError>> sending,
    Generation generation) {
  (void)client;
  co_return sdk_response(co_await std::move(sending), generation);
}

}  // namespace

void Adapter::fmt_debug(base::DebugFormatter& f) const {
  auto s = f.debug_struct("Adapter");
  s.field("client", base::DebugRaw{"\"** pooled HTTP client **\""});
  if (generation_ == Generation::Current) s.field("proxy_matcher", proxy_matcher_.has_value());
  s.finish();
}

HttpConnectorFuture Adapter::call(sdk_http::Request request) const {
  auto converted = convert_request(request);
  if (!converted) {
    base::BoxError e = std::move(converted).error();
    using Out = std::expected<sdk_http::Response, ConnectorError>;
    if (generation_ == Generation::Legacy) return Out(std::unexpected(ConnectorError::other(std::move(e), std::nullopt)));
    return Out(std::unexpected(ConnectorError::user(std::move(e))));
  }
  if (generation_ == Generation::Current) add_proxy_auth_header(*converted, proxy_matcher_);
  // The connection is recorded only for a caller that asked for it: nothing else reads it.
  if (auto* capture = request.extensions_mut().get_mut<CaptureTrelkConnection>()) {
    auto slot = std::make_shared<pool::CaptureSlot>();
    converted->capture = slot;
    capture->set_connection_retriever([slot] { return extract_trelk_connection(slot); });
  }
  auto sending = client_.call(std::move(*converted));
  return run_call(client_, std::move(sending), generation_);
}

void Connector::fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Connector").field("adapter", *adapter_).finish(); }

pool::ClientBuilder fresh_client_builder(const std::optional<PoolIdleTimeout>& override_) {
  pool::ClientBuilder b;
  if (override_) b.pool_idle_timeout = override_->timeout;
  return b;
}

Connector ConnectorBuilder::build() const {
  tcp::TcpSettings tcp_settings;
  tcp_settings.nodelay = nodelay_;
  tcp_settings.interface = interface_;
  tcp::TcpConnector tcp(tcp_settings, lookup_ ? *lookup_ : tcp::LookupFn(tcp::lookup_host));
  proxy::ProxyConfig proxy_setting = proxy_ ? *proxy_ : proxy::ProxyConfig::disabled();
  auto config = tls::create_tls_client_config(tls_context_);
  if (!config) {
    KIV_ERROR({{"err", config.error().message()}}, "unusable TLS trust setting; building the store without it");
    tls::TlsContext without = tls_context_;
    without.trust_store.custom_certs.clear();
    config = tls::create_tls_client_config(without);
  }
  std::shared_ptr<const tls::ClientConfig> tls_config = *config;
  auto https = std::make_shared<const tls::HttpsConnector>(std::move(tcp), tls_config, std::vector<std::string>{"h2", "http/1.1"});
  proxy::EnvLookup env = env_ ? *env_ : proxy::EnvLookup(proxy::process_env);
  std::optional<proxy::Matcher> tls_matcher;
  if (!proxy_setting.is_disabled()) tls_matcher = proxy_setting.into_proxy_matcher(env);
  auto tls_connector = std::make_shared<const tls::TlsConnector>(https, tls_config, std::move(tls_matcher));
  pool::ClientBuilder builder = client_builder_ ? *client_builder_ : fresh_client_builder(idle_override_);
  std::optional<SharedAsyncSleep> sleep = sleep_ ? sleep_ : nxr_trelk_async::rt::sleep::default_async_sleep();
  std::optional<LayerTimeout> connect_timeout;
  std::optional<LayerTimeout> read_timeout;
  if (settings_ && sleep) {
    if (auto d = settings_->connect_timeout()) connect_timeout = LayerTimeout{*sleep, *d};
    if (auto d = settings_->read_timeout()) read_timeout = LayerTimeout{*sleep, *d};
  }
  auto connect_layer = std::make_shared<const ConnectTimeout>(tls_connector, connect_timeout);
  pool::ConnectFn connect = [connect_layer](const base::Url& uri) { return connect_layer->call(uri); };
  auto pooled = std::make_shared<const pool::PooledClient>(std::move(builder), std::move(connect));
  HttpReadTimeout client(pooled, read_timeout);
  std::optional<proxy::Matcher> adapter_matcher;
  if (proxy_) adapter_matcher = proxy_->into_proxy_matcher(env);
  return Connector(std::make_shared<const Adapter>(std::move(client), std::move(adapter_matcher), Generation::Current));
}

// ---- The client and its cache --------------------------------------------------------------

std::size_t CacheKeyHash::operator()(const CacheKey& k) const noexcept {
  auto part = [](const std::optional<std::chrono::nanoseconds>& d) {
    return d ? std::hash<std::int64_t>()(d->count()) * 31 + 1 : 0;
  };
  return part(k.connect_timeout) * 1000003u ^ part(k.read_timeout);
}

SharedHttpConnector ConnectorCache::get_or_insert(const CacheKey& key,
                                                  const std::function<SharedHttpConnector()>& make) const {
  {
    std::shared_lock lock(mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  std::unique_lock lock(mutex_);
  if (cache_.find(key) == cache_.end()) cache_.emplace(key, make());
  return cache_.at(key);
}

std::vector<CacheKey> ConnectorCache::keys() const {
  std::shared_lock lock(mutex_);
  std::vector<CacheKey> out;
  for (const auto& [k, v] : cache_) out.push_back(k);
  return out;
}

void PooledHttpClient::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("PooledHttpClient").field("connector_cache", cache_.keys()).field("client_builder", client_builder_).finish();
}

SharedHttpConnector PooledHttpClient::http_connector(const HttpConnectorSettings& settings,
                                                     const RuntimeComponents& components) const {
  return cache_.get_or_insert(CacheKey::from(settings), [&] {
    auto time_source = components.time_source();
    std::optional<nxr_trelk_async::time::SystemTime> start;
    if (time_source) start = time_source->now();
    Connector connector = factory_(client_builder_, settings, &components);
    if (time_source && start) {
      auto end = time_source->now();
      if (end >= *start) {
        KIV_DEBUG("new connector created in {}",
                  base::debug_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(end - *start)));
      }
    }
    return SharedHttpConnector(std::move(connector));
  });
}

std::expected<void, base::BoxError> PooledHttpClient::validate_base_client_config(
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder&,
    const nxr_trelk_types::config_bag::ConfigBag&) const {
  // Builds the TLS configuration and trust store now, while the service client is built.
  Connector dropped = factory_(client_builder_, std::nullopt, nullptr);
  (void)dropped;
  return {};
}

std::optional<nxr_trelk_runtime_api::client::http::ConnectorMetadata> PooledHttpClient::connector_metadata() const {
  return nxr_trelk_runtime_api::client::http::ConnectorMetadata("nxr-trelk-http-client", std::string("1.x"));
}

SharedHttpClient build_with_conn_fn(std::optional<pool::ClientBuilder> client_builder,
                                    std::optional<PoolIdleTimeout> idle_override, ConnectorFactory factory) {
  pool::ClientBuilder builder = client_builder ? std::move(*client_builder) : fresh_client_builder(idle_override);
  return SharedHttpClient(std::make_shared<const PooledHttpClient>(std::move(builder), std::move(factory)));
}

SharedHttpClient Builder::build_with_connector_fn(
    std::function<Connector(std::optional<HttpConnectorSettings>, const RuntimeComponents*)> factory) && {
  ConnectorFactory wrapped = [factory = std::move(factory)](pool::ClientBuilder, std::optional<HttpConnectorSettings> s,
                                                            const RuntimeComponents* c) { return factory(std::move(s), c); };
  return build_with_conn_fn(std::move(client_builder_), idle_override_, std::move(wrapped));
}

std::function<Connector(std::optional<HttpConnectorSettings>, const RuntimeComponents*)> default_connector_fn(
    BehaviorVersion version) {
  return [version](std::optional<HttpConnectorSettings> settings, const RuntimeComponents* components) {
    ConnectorBuilder b = ConnectorBuilder().tls_provider(tls::TlsContext{});
    b.set_connector_settings(std::move(settings));
    if (components != nullptr) {
      if (auto sleep = components->sleep_impl()) b.set_sleep_impl(*sleep);
    }
    b.set_proxy_config(version.is_at_least(BehaviorVersion::v2025_08_07()) ? proxy::ProxyConfig::from_env()
                                                                           : proxy::ProxyConfig::disabled());
    return b.build();
  };
}

}  // namespace nxr_trelk_http_client::client
