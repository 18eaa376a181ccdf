#include "kiv_request/cardo_request.hpp"

#include <algorithm>

#include "base/form_urlencoded.hpp"
#include "kiv_request/cookie.hpp"
#include "kiv_os_shim/env.hpp"

namespace kiv_request::cardo {

namespace {

// A "location" value that is visible ASCII and tabs and an absolute URL.
std::optional<base::Url> location_of(const Response& response) {
  auto value = response.headers.get("location");
  if (!value) return std::nullopt;
  bool visible = std::all_of(value->begin(), value->end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
  if (!visible) return std::nullopt;
  auto url = base::Url::parse(*value);
  if (!url) return std::nullopt;
  return std::move(*url);
}

boost::asio::awaitable<CardoResult> get(const Client& client, std::string url) {
  auto op = client.get(std::move(url));
  auto response = co_await std::move(op);
  if (!response) co_return std::unexpected(error::Error(std::move(response.error())));
  co_return std::move(*response);
}

}  // namespace

std::optional<std::string> configured_signing_url() {
  auto value = kiv_os_shim::env::Env::real().get("TAVI_CARDO_SIGNING_URL");
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<base::Url> configured_signing_origin(const std::optional<std::string>& configured) {
  if (!configured || configured->empty()) return std::nullopt;
  auto url = base::Url::parse(*configured);
  if (!url || url->scheme() != "https" || !url->host() || url->host()->empty()) return std::nullopt;
  auto origin = base::Url::parse(url->origin() + "/");
  if (!origin) return std::nullopt;
  return std::move(*origin);
}

base::Url signing_endpoint_from(const std::optional<std::string>& configured) {
  if (auto origin = configured_signing_origin(configured)) return origin->with_path("/sign");
  return *base::Url::parse("https://" + default_hosts().signing + "/sign");
}

base::Url signing_endpoint() { return signing_endpoint_from(configured_signing_url()); }

const CardoContext& default_context() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& ctx = *new const CardoContext{CLIENT(), JAR(), signing_endpoint(), [] { return CardoCookies::load_default(); }};
  return ctx;
}

boost::asio::awaitable<CardoResult> cardo_request(base::Url url) { return cardo_request_with(default_context(), std::move(url)); }

boost::asio::awaitable<CardoResult> cardo_request_with(const CardoContext& ctx, base::Url url) {
  const std::string target = url.href();
  auto first_op = get(ctx.client, target);
  auto first = co_await std::move(first_op);
  if (!first || first->status != 403) co_return first;

  auto cookies = ctx.load_cookies();
  if (!cookies) co_return std::unexpected(error::Error(std::move(cookies.error())));
  for (const auto& [cookie_url, cookie] : cookies->cookies) ctx.jar->add_cookie_str(cookie.to_string(), cookie_url);

  const std::string sign_text =
      ctx.signing_endpoint.href() + (ctx.signing_endpoint.query() ? "&" : "?") + "encodedTargetUrl=" + base::form_urlencoded::serialize(target);
  auto sign_url = base::Url::parse(sign_text);
  if (!sign_url) co_return std::unexpected(error::Error(sign_url.error()));
  auto sign_op = get(ctx.client, sign_url->href());
  auto signed_answer = co_await std::move(sign_op);
  if (!signed_answer) co_return signed_answer;

  base::Url location = location_of(*signed_answer).value_or(url);
  auto values = base::form_urlencoded::last_values(location.query().value_or(""));
  auto cookie_url = base::Url::parse(location.origin() + "/");
  if (cookie_url) {
    for (const auto& [key, name] : SIGNED_COOKIES) {
      auto it = values.find(std::string(key));
      if (it == values.end()) continue;
      ctx.jar->add_cookie_str(std::string(name) + "=" + it->second, *cookie_url);
    }
  }
  auto last = get(ctx.client, target);
  co_return co_await std::move(last);
}

}  // namespace kiv_request::cardo
