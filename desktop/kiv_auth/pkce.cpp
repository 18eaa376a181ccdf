#include "kiv_auth/pkce.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <atomic>
#include <list>
#include <map>

#include "base/base64.hpp"
#include "base/form_urlencoded.hpp"
#include "base/log.hpp"
#include "base/percent_encoding.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/mavrin_id/client.hpp"
#include "kiv_auth/scope.hpp"
#include "nxr_sdk_oidc/client.hpp"
#include "tessil/crypto/core/rand/rand.hpp"
#include "tessil/crypto/core/sha/sha.hpp"

namespace kiv_auth::pkce {

namespace resources {
extern const unsigned char PKCE_INDEX_HTML[];
extern const std::size_t PKCE_INDEX_HTML_size;
}  // namespace resources

namespace {

constexpr std::string_view log_target = "kiv_auth::pkce";

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr std::string_view kAlphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kStateLength = 10;
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr std::string_view kClientName = "Orvane Tavi Developer for command line";

std::string host_of(const tcp::endpoint& ep) { return ep.address().to_string() + ":" + std::to_string(ep.port()); }

// The request target split into its path and its query (without "?"), the latter absent when
// the target has no "?".
std::pair<std::string_view, std::optional<std::string_view>> split_target(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, std::nullopt};
  return {target.substr(0, q), target.substr(q + 1)};
}

// The callback's query: split at "&", pieces without "=" skipped, each key and value decoded as
// form-urlencoded (the last value of a key wins); with each value as it stood in the URL too.
struct CallbackQuery {
  std::map<std::string, std::string> values;
  std::map<std::string, std::string_view> raw;

  explicit CallbackQuery(std::string_view query) {
    while (!query.empty()) {
      auto amp = query.find('&');
      auto piece = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      auto eq = piece.find('=');
      if (eq == std::string_view::npos) continue;
      auto pairs = base::form_urlencoded::parse(piece);
      if (pairs.empty()) continue;
      raw[pairs.front().first] = piece.substr(eq + 1);
      values[pairs.front().first] = std::move(pairs.front().second);
    }
  }
  const std::string* get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
  }
};

HttpResponse empty_response(http::status status) {
  HttpResponse res(status, 11);
  res.content_length(0);
  return res;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// One accepted connection of the loopback server; `waiting` while it waits for (or reads) the
// head of its next request, `dropped` once the server has closed it to make room.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  bool waiting = true;
  bool dropped = false;
};

// The shared end of one loopback listener: its accept loop runs until it is closed. The
// listener, its accept loop and every connection it accepted live on one strand, where they are
// closed.
struct ListenerState : std::enable_shared_from_this<ListenerState> {
  explicit ListenerState(Listener l) : listener(std::move(l)) {}
  Listener listener;
  std::atomic<bool> closed{false};
  // The connections being served, oldest first.
  std::list<std::shared_ptr<Connection>> connections;

  // Closes the listener and every connection; on the strand.
  void close_all() {
    closed = true;
    boost::system::error_code ec;
    listener.close(ec);
    for (const auto& c : connections) c->stream.socket().close(ec);
  }
  // Closes everything soon, on its strand.
  void close() {
    if (closed.exchange(true)) return;
    asio::post(listener.get_executor(), [self = shared_from_this()] { self->close_all(); });
  }
  // Closes everything before it returns: no connection is accepted afterwards.
  base::awaitable<void> close_now() {
    auto self = shared_from_this();
    co_await asio::post(listener.get_executor(), asio::use_awaitable);
    close_all();
  }
  // Makes room for one more connection: at the limit the oldest one that is waiting for a
  // request is dropped (a browser sends its request as soon as it connects, so the ones that
  // wait longest are idle or stalled). False when every connection is busy with a request.
  bool make_room() {
    std::size_t open = 0;
    for (const auto& c : connections) open += c->dropped ? 0 : 1;
    if (open < MAX_CONNECTIONS) return true;
    for (const auto& c : connections) {
      if (c->dropped || !c->waiting) continue;
      KIV_DEBUG("Dropping the oldest idle connection of the callback server");
      boost::system::error_code ec;
      c->stream.socket().close(ec);
      c->dropped = true;
      return true;
    }
    return false;
  }
};

// A connection that ended while its request was still coming (or never came) is no failure of
// the log-in: anyone on this machine can connect, so it is logged for debugging only.
void log_read_end(const boost::system::error_code& ec) {
  if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::operation_aborted ||
      ec == asio::error::bad_descriptor) {
    return;
  }
  KIV_DEBUG({{"err", base::IoError::custom(base::IoErrorKind::InvalidData, ec.message())}},
            "Error occurred serving the connection");
}

base::awaitable<void> serve_connection(std::shared_ptr<ListenerState> state, std::shared_ptr<Connection> connection,
                                       PkceHttpService service) {
  beast::tcp_stream& stream = connection->stream;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxRequestHead);
    parser.body_limit(kMaxRequestBody);
    stream.expires_after(REQUEST_READ_TIMEOUT);
    connection->waiting = true;
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) {
      log_read_end(ec);
      break;
    }
    connection->waiting = false;
    HttpRequest req = parser.release();
    auto res = co_await service.call(req);
    if (!res) {
      KIV_ERROR({{"err", base::debug_string(res.error())}}, "Error occurred serving the connection");
      break;
    }
    res->keep_alive(res->keep_alive() && req.keep_alive());
    stream.expires_after(REQUEST_READ_TIMEOUT);
    auto [wec, written] = co_await http::async_write(stream, *res, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (wec || !res->keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
  state->connections.remove(connection);
}

base::awaitable<void> accept_loop(std::shared_ptr<ListenerState> state, CodeSender tx, std::string host,
                                  std::string expected_state) {
  for (;;) {
    auto [ec, socket] = co_await state->listener.async_accept(asio::as_tuple(asio::use_awaitable));
    if (state->closed.load()) co_return;
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // A failure of the listener itself ends the log-in; running out of descriptors or a
      // connection that went away before it was taken only pauses it.
      if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        co_await base::sleep(std::chrono::milliseconds(100));
        continue;
      }
      (void)tx.try_send(CallbackResult(std::unexpected(Error(base::IoError::from_error_code(ec)))));
      co_return;
    }
    if (!state->make_room()) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    state->connections.push_back(connection);
    base::spawn_on(state->listener.get_executor(),
                   serve_connection(state, std::move(connection), PkceHttpService(tx, host, expected_state)),
                   "pkce connection");
  }
}

base::awaitable<void> close_after(std::shared_ptr<ListenerState> state, std::chrono::milliseconds grace) {
  co_await base::sleep(grace);
  co_await state->close_now();
}

}  // namespace

std::vector<std::string> PkceClient::scopes() const { return scope::scopes(); }

OidcPkceClient::OidcPkceClient(const nxr_sdk_oidc::client::Client& client)
    : client_(std::make_unique<const nxr_sdk_oidc::client::Client>(client)) {}
OidcPkceClient::~OidcPkceClient() = default;

base::awaitable<std::expected<RegisterClientResponse, Error>> OidcPkceClient::register_client(std::string redirect_uri,
                                                                                              std::string issuer_url) const {
  auto builder = client_->register_client()
                     .client_name(std::string(kClientName))
                     .client_type("public")
                     .grant_types("authorization_code")
                     .grant_types("refresh_token")
                     .redirect_uris(std::move(redirect_uri))
                     .issuer_url(std::move(issuer_url));
  for (auto& s : scopes()) builder.scopes(std::move(s));
  auto sending = std::move(builder).send();
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(Error(std::move(answer.error())));
  co_return RegisterClientResponse{std::move(*answer)};
}

base::awaitable<std::expected<CreateTokenResponse, Error>> OidcPkceClient::create_token(CreateTokenArgs args) const {
  auto sending = client_->create_token()
                     .client_id(std::move(args.client_id))
                     .client_secret(std::move(args.client_secret))
                     .redirect_uri(std::move(args.redirect_uri))
                     .code_verifier(std::move(args.code_verifier))
                     .code(std::move(args.code))
                     .grant_type("authorization_code")
                     .send();
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(Error(std::move(answer.error())));
  co_return CreateTokenResponse{std::move(*answer)};
}

std::string PkceQueryParams::as_query_params() const {
  const std::pair<std::string_view, const std::string*> pairs[] = {
      {"client_id=", &client_id},         {"redirect_uri=", &redirect_uri},
      {"scopes=", &scopes},               {"state=", &state},
      {"code_challenge=", &code_challenge}, {"code_challenge_method=", &code_challenge_method},
  };
  std::string out = "response_type=code";
  for (const auto& [prefix, value] : pairs) {
    out += '&';
    out += prefix;
    base::append_percent_encoded_alphanumeric(out, *value);
  }
  return out;
}

std::string generate_code_verifier() {
  std::array<std::uint8_t, 32> bytes{};
  tessil::RAND_bytes(bytes.data(), bytes.size());
  return base::base64::encode_url_no_pad(bytes);
}

std::string generate_code_challenge(std::string_view code_verifier) {
  std::array<std::uint8_t, tessil::SHA256_DIGEST_LENGTH> digest{};
  tessil::SHA256(reinterpret_cast<const std::uint8_t*>(code_verifier.data()), code_verifier.size(), digest.data());
  return base::base64::encode_url_no_pad(digest);
}

std::string generate_state() {
  // Rejection sampling: bytes of 248 and above are drawn again, so each of the 62 characters
  // is equally likely (248 = 4 * 62).
  constexpr unsigned kLimit = 256 - 256 % kAlphanumerics.size();
  std::string out;
  while (out.size() < kStateLength) {
    std::array<std::uint8_t, 16> bytes{};
    tessil::RAND_bytes(bytes.data(), bytes.size());
    for (std::uint8_t b : bytes) {
      if (b >= kLimit || out.size() == kStateLength) continue;
      out += kAlphanumerics[b % kAlphanumerics.size()];
    }
  }
  return out;
}

std::string_view callback_page() {
  return std::string_view(reinterpret_cast<const char*>(resources::PKCE_INDEX_HTML), resources::PKCE_INDEX_HTML_size);
}

void PkceHttpService::deliver(CallbackResult result) const { (void)code_tx_.try_send(std::move(result)); }

HttpResponse PkceHttpService::redirect_to_index(std::string_view host, std::string_view query) {
  HttpResponse res = empty_response(http::status::found);
  std::string location = "http://";
  location += host;
  location += "/index.html";
  location += query;
  res.set(http::field::location, location);
  return res;
}

base::awaitable<std::expected<HttpResponse, Error>> PkceHttpService::call(const HttpRequest& req) const {
  auto [path, query] = split_target(std::string_view(req.target().data(), req.target().size()));
  KIV_DEBUG({{"req", fmt::format("{} {}", std::string_view(req.method_string().data(), req.method_string().size()), path)}},
            "Handling connection");
  if (path == "/oauth/callback" || path == "/oauth/callback/") co_return co_await handle_oauth_callback(req);
  if (path == "/index.html") {
    HttpResponse res(http::status::ok, 11);
    res.set(http::field::content_type, "text/html");
    res.set(http::field::connection, "close");
    res.keep_alive(false);
    res.body() = std::string(callback_page());
    res.prepare_payload();
    co_return res;
  }
  co_return empty_response(http::status::not_found);
}

base::awaitable<std::expected<HttpResponse, Error>> PkceHttpService::handle_oauth_callback(const HttpRequest& req) const {
  auto [path, query] = split_target(std::string_view(req.target().data(), req.target().size()));
  (void)path;
  // Only the callback that carries this log-in's state can end it: any process on this machine
  // (or a page in the browser) can reach the port, and it must not end the log-in or learn the
  // state. Anything else gets the error page and is otherwise ignored.
  const std::optional<CallbackQuery> params = query ? std::optional<CallbackQuery>(CallbackQuery(*query)) : std::nullopt;
  const std::string* state = params ? params->get("state") : nullptr;
  if (state == nullptr || *state != expected_state_) {
    const std::string_view why = !params ? "no query" : state == nullptr ? "no state" : "a state of another log-in";
    KIV_WARN({{"reason", why}}, "Ignored a callback that does not belong to this log-in");
    co_return redirect_to_index(host_, !params         ? "?error=query%20parameters%20are%20missing"
                                       : state == nullptr ? "?error=missing%20required%20query%20parameters"
                                                          : "?error=state%20mismatch");
  }
  if (const auto* error = params->get("error")) {
    const auto* description = params->get("error_description");
    std::string message = "error occurred during authorization: " + base::debug_string(*error) + ", " +
                          base::debug_string(description ? *description : std::string());
    deliver(std::unexpected(Error::oauth_custom_error(std::move(message))));
    // The error value reaches the page's query as it stood in the callback URL.
    co_return redirect_to_index(host_, "?error=" + std::string(params->raw.at("error")));
  }
  const auto* code = params->get("code");
  if (!code) {
    deliver(std::unexpected(Error::oauth_custom_error("missing code and/or state in the query parameters")));
    co_return redirect_to_index(host_, "?error=missing%20required%20query%20parameters");
  }
  deliver(CallbackResult(std::pair(*code, *state)));
  co_return redirect_to_index(host_, "");
}

namespace {

// The waiting side of the callback: starts the accept loop on `state` and waits for the first
// result. If it is cancelled the listener closes soon; otherwise the caller closes it.
base::awaitable<std::expected<std::string, Error>> wait_for_code(std::shared_ptr<ListenerState> state,
                                                                std::string expected_state) {
  boost::system::error_code ec;
  auto local = state->listener.local_endpoint(ec);
  if (ec) co_return std::unexpected(Error(base::IoError::from_error_code(ec)));
  std::string host = host_of(local);

  auto [tx, rx] = base::mpsc::bounded<CallbackResult>(1);
  base::spawn_on(state->listener.get_executor(), accept_loop(state, std::move(tx), host, expected_state),
                 "pkce listener");
  struct CloseOnCancel {
    std::shared_ptr<ListenerState> state;
    bool armed = true;
    ~CloseOnCancel() {
      if (armed) state->close();
    }
  } guard{state};

  auto item = co_await rx.recv();
  guard.armed = false;
  if (!item) co_return std::unexpected(Error::oauth_missing_code());
  if (!*item) {
    co_await base::sleep(RESULT_PAUSE);
    co_return std::unexpected(std::move(item->error()));
  }
  // The connection delivers only the callback whose state is the expected one.
  auto [code, received_state] = std::move(**item);
  KIV_DEBUG({{"code", "<redacted>"}, {"state", received_state}}, "Received code and state");
  co_await base::sleep(RESULT_PAUSE);
  co_return std::move(code);
}

// After a result the result page stays up for `grace`; without one the listener closes now.
base::awaitable<void> end_listening(std::shared_ptr<ListenerState> state, bool had_result, std::chrono::milliseconds grace) {
  if (had_result && grace.count() > 0) {
    base::spawn(close_after(state, grace), "pkce result page");
    co_return;
  }
  co_await state->close_now();
}

}  // namespace

base::awaitable<std::expected<std::string, Error>> recv_code(Listener listener, std::string expected_state,
                                                            std::chrono::milliseconds grace) {
  auto state = std::make_shared<ListenerState>(std::move(listener));
  auto waiting = wait_for_code(state, std::move(expected_state));
  auto out = co_await std::move(waiting);
  auto ending = end_listening(state, out.has_value() || out.error().kind() != Error::Kind::Io, grace);
  co_await std::move(ending);
  co_return out;
}

std::uint16_t PkceRegistration::port() const {
  boost::system::error_code ec;
  return listener_ ? listener_->local_endpoint(ec).port() : 0;
}

base::awaitable<std::expected<PkceRegistration, Error>> PkceRegistration::register_(
    const PkceClient& client, Region region, std::string issuer_url, std::optional<std::chrono::milliseconds> timeout) {
  // The region becomes a host name of the authorize URL.
  if (auto checked = mavrin_id::region_or_default(region.as_ref()); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  PkceRegistration reg(std::move(region));
  boost::system::error_code ec;
  auto listener = std::make_unique<Listener>(asio::make_strand(base::runtime_executor()));
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  if (listener->open(loopback.protocol(), ec); ec) co_return std::unexpected(Error(base::IoError::from_error_code(ec)));
  if (listener->bind(loopback, ec); ec) co_return std::unexpected(Error(base::IoError::from_error_code(ec)));
  if (listener->listen(asio::socket_base::max_listen_connections, ec); ec) {
    co_return std::unexpected(Error(base::IoError::from_error_code(ec)));
  }
  auto local = listener->local_endpoint(ec);
  if (ec) co_return std::unexpected(Error(base::IoError::from_error_code(ec)));
  reg.listener_ = std::move(listener);
  reg.redirect_uri_ = "http://" + host_of(local) + "/oauth/callback";
  reg.code_verifier_ = generate_code_verifier();
  const std::string challenge = generate_code_challenge(reg.code_verifier_);
  reg.state_ = generate_state();
  reg.issuer_url_ = std::move(issuer_url);

  std::string redirect_uri = reg.redirect_uri_;
  std::string issuer = reg.issuer_url_;
  auto answer = co_await client.register_client(std::move(redirect_uri), std::move(issuer));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // An answer without a client id or secret registers nothing usable.
  if (auto usable = mavrin_id::DeviceRegistration::from_output(answer->output, reg.region_, mavrin_id::OAuthFlow::PKCE,
                                                              std::nullopt);
      !usable) {
    co_return std::unexpected(std::move(usable.error()));
  }
  PkceQueryParams query{answer->client_id(), reg.redirect_uri_, join(client.scopes(), " "),
                        reg.state_,          challenge,         "S256"};
  reg.url_ = mavrin_id::oidc_url(reg.region_) + "/authorize?" + query.as_query_params();
  reg.registration_ = std::move(answer->output);
  reg.timeout_ = timeout.value_or(std::chrono::milliseconds(DEFAULT_TIMEOUT));
  co_return reg;
}

base::awaitable<std::expected<void, Error>> PkceRegistration::finish(const PkceClient& client,
                                                                     std::optional<SecretStore> store) && {
  auto listener = std::move(listener_);
  if (!listener) co_return std::unexpected(Error(base::IoError::from_kind(base::IoErrorKind::NotConnected)));
  auto state = std::make_shared<ListenerState>(std::move(*listener));
  auto wait = wait_for_code(state, state_);
  auto timer = base::sleep(timeout_);
  auto raced = co_await base::select(std::move(wait), std::move(timer));
  if (raced.index() == 1) {
    auto ending = end_listening(state, false, grace_);
    co_await std::move(ending);
    co_return std::unexpected(Error::oauth_timeout());
  }
  auto code = std::move(std::get<0>(raced));
  auto ending = end_listening(state, code.has_value() || code.error().kind() != Error::Kind::Io, grace_);
  co_await std::move(ending);
  if (!code) co_return std::unexpected(std::move(code.error()));

  RegisterClientResponse registration{registration_};
  CreateTokenArgs args{registration.client_id(), registration.client_secret(), redirect_uri_, code_verifier_,
                       std::move(*code)};
  auto token = co_await client.create_token(std::move(args));
  if (!token) co_return std::unexpected(std::move(token.error()));
  KIV_DEBUG({{"response", base::debug_string(token->output)}}, "Received create_token response");

  const auto scopes = client.scopes();
  auto record = mavrin_id::MavrinIdToken::from_output(token->output, region_, issuer_url_, mavrin_id::OAuthFlow::PKCE, scopes);
  if (!record) co_return std::unexpected(std::move(record.error()));
  auto device = mavrin_id::DeviceRegistration::from_output(registration_, region_, mavrin_id::OAuthFlow::PKCE, scopes);
  if (!device) co_return std::unexpected(std::move(device.error()));

  if (store) {
    if (auto saved = co_await device->save(*store); !saved) {
      KIV_ERROR({{"err", base::debug_string(saved.error())}}, "Failed to store pkce registration to secret store");
    }
    if (auto saved = co_await record->save(*store); !saved) {
      KIV_ERROR({{"err", base::debug_string(saved.error())}}, "Failed to store mavrin id token");
      co_return std::unexpected(std::move(saved.error()));
    }
  }
  co_return std::expected<void, Error>{};
}

base::awaitable<std::expected<PkceAuthorization, Error>> start_pkce_authorization(std::optional<std::string> start_url,
                                                                                  std::optional<std::string> region) {
  std::string issuer_url = start_url ? std::move(*start_url) : mavrin_id::default_start_url();
  auto checked = mavrin_id::region_or_default(region);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  auto client = std::make_shared<const OidcPkceClient>(mavrin_id::client(*checked));
  auto registering = PkceRegistration::register_(*client, std::move(*checked), std::move(issuer_url), std::nullopt);
  auto registration = co_await std::move(registering);
  if (!registration) co_return std::unexpected(std::move(registration.error()));
  co_return PkceAuthorization{std::move(client), std::move(*registration)};
}

}  // namespace kiv_auth::pkce
