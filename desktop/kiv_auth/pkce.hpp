#pragma once
// The browser log-in: an OAuth 2.0 authorization-code flow with PKCE (S256) against the OIDC
// service, with the redirect coming back to a loopback port of this machine.
//
//   auto started = co_await start_pkce_authorization(start_url, region);   // defaults when absent
//   open_in_browser(started->registration.url());
//   co_await std::move(started->registration).finish(*started->client, store);  // waits, stores
//
// `register_` binds 127.0.0.1:0, makes the PKCE values, registers a new public client whose
// redirect URI is "http://127.0.0.1:<port>/oauth/callback" and forms the authorize URL.
// `finish` races the browser's callback against the time-out (180 s unless given), exchanges
// the code for a token and stores the token and the client registration.
//
// The loopback server (recv_code, PkceHttpService) keeps accepting connections until a result
// arrives or the log-in is given up, so an idle or early connection never ends the log-in; after
// a result it keeps serving the result page for a grace period. It holds at most
// MAX_CONNECTIONS connections: a new one drops the oldest that waits for a request. It answers
// "/oauth/callback" (and "/oauth/callback/") with a redirect to "/index.html", serves the result
// page there, and 404 everywhere else. Only a callback whose state is the log-in's own ends the
// log-in (with its code, or with the error it carries); any other gets the error page and is
// ignored, since any local process can reach the port. The query is read as form-urlencoded;
// only a request's method and path are logged, never its query.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "kiv_auth/error.hpp"
#include "kiv_auth/secret_store/mod.hpp"
#include "nxr_sdk_oidc/operation/create_token.hpp"
#include "nxr_sdk_oidc/operation/register_client.hpp"
#include "nxr_types/region.hpp"

namespace nxr_sdk_oidc::client {
class Client;
}  // namespace nxr_sdk_oidc::client

namespace kiv_auth::pkce {

using nxr_sdk_oidc::operation::create_token::CreateTokenOutput;
using nxr_sdk_oidc::operation::register_client::RegisterClientOutput;
using nxr_types::region::Region;
using Listener = boost::asio::ip::tcp::acceptor;

inline constexpr std::chrono::seconds DEFAULT_TIMEOUT{180};
// How long the result page stays reachable after the callback delivered its result.
inline constexpr std::chrono::seconds RESULT_PAGE_GRACE{10};
// How long a connection may take to send a request head before it is closed.
inline constexpr std::chrono::seconds REQUEST_READ_TIMEOUT{30};
// The connections the loopback server holds at once; a browser needs a few.
inline constexpr std::size_t MAX_CONNECTIONS = 16;
// The pause before recv_code returns its result, so the browser can load the result page.
inline constexpr std::chrono::milliseconds RESULT_PAUSE{200};

struct RegisterClientResponse {
  RegisterClientOutput output;
  // The answer's values; the empty text when absent.
  std::string client_id() const { return output.client_id.value_or(""); }
  std::string client_secret() const { return output.client_secret.value_or(""); }
};

struct CreateTokenResponse {
  CreateTokenOutput output;
};

struct CreateTokenArgs {
  std::string client_id;
  std::string client_secret;
  std::string redirect_uri;
  std::string code_verifier;
  std::string code;
};

// The two OIDC operations the flow needs, and its scopes.
class PkceClient {
 public:
  virtual ~PkceClient() = default;
  // "sayloom:completions", "sayloom:analysis", "sayloom:conversations".
  virtual std::vector<std::string> scopes() const;
  // RegisterClient for a public client with the grants authorization_code and refresh_token and
  // the one redirect URI; a failure is SdkRegisterClient.
  virtual base::awaitable<std::expected<RegisterClientResponse, Error>> register_client(std::string redirect_uri,
                                                                                        std::string issuer_url) const = 0;
  // CreateToken with the authorization-code grant; a failure is SdkCreateToken.
  virtual base::awaitable<std::expected<CreateTokenResponse, Error>> create_token(CreateTokenArgs args) const = 0;
};

// The OIDC service client as the flow's client.
class OidcPkceClient final : public PkceClient {
 public:
  explicit OidcPkceClient(const nxr_sdk_oidc::client::Client& client);
  ~OidcPkceClient() override;
  base::awaitable<std::expected<RegisterClientResponse, Error>> register_client(std::string redirect_uri,
                                                                                std::string issuer_url) const override;
  base::awaitable<std::expected<CreateTokenResponse, Error>> create_token(CreateTokenArgs args) const override;

 private:
  std::unique_ptr<const nxr_sdk_oidc::client::Client> client_;
};

// The query of the authorize URL.
struct PkceQueryParams {
  std::string client_id;
  std::string redirect_uri;
  std::string scopes;
  std::string state;
  std::string code_challenge;
  std::string code_challenge_method;

  // "response_type=code&client_id=..&redirect_uri=..&scopes=..&state=..&code_challenge=..
  // &code_challenge_method=..", each value percent-encoded: every byte but an ASCII letter or
  // digit is "%XX" (a space is "%20", "-" is "%2D").
  std::string as_query_params() const;
};

// 32 random bytes in unpadded URL-safe base64: 43 characters of [A-Za-z0-9_-].
std::string generate_code_verifier();
// The S256 challenge: unpadded URL-safe base64 of SHA-256 of the verifier.
std::string generate_code_challenge(std::string_view code_verifier);
// 10 characters drawn uniformly from the 62 ASCII letters and digits.
std::string generate_state();

// One callback result: the code and state, or a failure.
using CallbackResult = std::expected<std::pair<std::string, std::string>, Error>;
using CodeSender = base::mpsc::BoundedSender<CallbackResult>;

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// The request handler of the loopback server.
class PkceHttpService {
 public:
  PkceHttpService(CodeSender code_tx, std::string host, std::string expected_state)
      : code_tx_(std::move(code_tx)), host_(std::move(host)), expected_state_(std::move(expected_state)) {}

  // Routes on the exact path: the two callback paths, "/index.html", 404 otherwise.
  base::awaitable<std::expected<HttpResponse, Error>> call(const HttpRequest& req) const;
  base::awaitable<std::expected<HttpResponse, Error>> handle_oauth_callback(const HttpRequest& req) const;
  // 302 with "Location: http://<host>/index.html<query>"; `query` is empty or starts with "?".
  static HttpResponse redirect_to_index(std::string_view host, std::string_view query);

 private:
  // Hands the result on; dropped when the slot is taken or nobody waits any more.
  void deliver(CallbackResult result) const;

  CodeSender code_tx_;
  std::string host_;
  std::string expected_state_;
};

// The result page, served at "/index.html".
std::string_view callback_page();

// Waits for the browser's callback on `listener` (consumed) and gives the code, or the
// callback's failure. The listener is closed when this returns without a result or is
// cancelled; after a result it keeps serving for `grace`.
base::awaitable<std::expected<std::string, Error>> recv_code(Listener listener, std::string expected_state,
                                                            std::chrono::milliseconds grace = RESULT_PAGE_GRACE);

class PkceRegistration {
 public:
  static base::awaitable<std::expected<PkceRegistration, Error>> register_(
      const PkceClient& client, Region region, std::string issuer_url,
      std::optional<std::chrono::milliseconds> timeout);

  PkceRegistration(PkceRegistration&&) noexcept = default;
  PkceRegistration& operator=(PkceRegistration&&) noexcept = default;

  // Waits for the callback or the time-out (OAuthTimeout), exchanges the code and, with a
  // store, saves the registration (a failure is logged) and the token (a failure fails).
  base::awaitable<std::expected<void, Error>> finish(const PkceClient& client, std::optional<SecretStore> store) &&;

  const std::string& url() const { return url_; }
  const RegisterClientOutput& registration() const { return registration_; }
  const Region& region() const { return region_; }
  const std::string& issuer_url() const { return issuer_url_; }
  const std::string& redirect_uri() const { return redirect_uri_; }
  const std::string& code_verifier() const { return code_verifier_; }
  const std::string& state() const { return state_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  // The loopback port the browser comes back to.
  std::uint16_t port() const;
  // For tests: how long the result page stays up after a result.
  void set_result_page_grace(std::chrono::milliseconds grace) { grace_ = grace; }

 private:
  PkceRegistration(Region region) : region_(std::move(region)) {}

  std::string url_;
  RegisterClientOutput registration_;
  Region region_;
  std::string issuer_url_;
  std::string redirect_uri_;
  std::string code_verifier_;
  std::string state_;
  std::unique_ptr<Listener> listener_;
  std::chrono::milliseconds timeout_{DEFAULT_TIMEOUT};
  std::chrono::milliseconds grace_{RESULT_PAGE_GRACE};
};

// A prepared browser log-in and the client it runs under.
struct PkceAuthorization {
  std::shared_ptr<const PkceClient> client;
  PkceRegistration registration;
};

// Prepares a browser log-in: the start URL and region given, or the defaults; the OIDC client of
// the region; a registration with the default time-out. A region that is not one host label is
// refused before anything is made or sent.
base::awaitable<std::expected<PkceAuthorization, Error>> start_pkce_authorization(std::optional<std::string> start_url,
                                                                                  std::optional<std::string> region);

}  // namespace kiv_auth::pkce
