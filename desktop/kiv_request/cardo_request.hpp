#pragma once
// The corporate-auth signed-cookie request: a GET through the corporate-auth client that, when
// the target answers 403, has the signing service turn the user's corporate log-in cookies into
// the content network's signed cookies and asks again.
//
//   auto response = co_await kiv_request::cardo::cardo_request(*base::Url::parse(url));
//
// The final status is not checked: the caller decides what a 403 or a 404 means.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/url.hpp"
#include "kiv_request/cardo.hpp"
#include "kiv_request/error.hpp"
#include "kiv_request/http.hpp"

namespace kiv_request::cardo {

using CardoResult = std::expected<Response, error::Error>;

// The client, its jar, the signing endpoint and the log-in cookie loader the request uses.
struct CardoContext {
  Client client;
  std::shared_ptr<CookieJar> jar;
  base::Url signing_endpoint;
  std::function<std::expected<CardoCookies, CardoError>()> load_cookies;
};

// The signing endpoint: "/sign" on the origin of "TAVI_CARDO_SIGNING_URL" when that is an
// absolute https URL, else on "https://<signing host of default_hosts()>".
base::Url signing_endpoint();
// The same for a given setting (none, or one that is refused, gives the built-in host).
std::optional<base::Url> configured_signing_origin(const std::optional<std::string>& configured);
base::Url signing_endpoint_from(const std::optional<std::string>& configured);
// The value of "TAVI_CARDO_SIGNING_URL", none when unset.
std::optional<std::string> configured_signing_url();
// The process-wide context: CLIENT, JAR, signing_endpoint() and CardoCookies::load_default.
const CardoContext& default_context();

// The query keys of the signer's redirect and the cookies they become, in order.
inline constexpr std::pair<std::string_view, std::string_view> SIGNED_COOKIES[] = {
    {"policy", "Dravlin-Policy"},
    {"kpid", "Dravlin-Key-Pair-Id"},
    {"exp", "Dravlin-Expiration"},
    {"sig", "Dravlin-Signature"},
};

boost::asio::awaitable<CardoResult> cardo_request(base::Url url);
boost::asio::awaitable<CardoResult> cardo_request_with(const CardoContext& ctx, base::Url url);

}  // namespace kiv_request::cardo
