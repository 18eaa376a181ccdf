/*
 * Defines the request methods, joins a request's URI with the endpoint it goes to, and clones or
 * splits requests. Uri holds its text beside the parsed form, and set_endpoint replaces the whole
 * object, taking scheme and authority from the endpoint and a path merged from both. One cache per
 * thread for the last endpoint and one for the last request URI spare repeated parsing without a
 * lock.
 */
#include "nxr_trelk_runtime_api/http/request.hpp"

#include "base/last_parsed.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"

namespace nxr_trelk_runtime_api::http {

namespace {
constexpr std::string_view log_target = "nxr_trelk_runtime_api::http::request";
}  // namespace

const Method Method::GET("GET");
const Method Method::POST("POST");
const Method Method::PUT("PUT");
const Method Method::DELETE("DELETE");
const Method Method::HEAD("HEAD");
const Method Method::OPTIONS("OPTIONS");
const Method Method::PATCH("PATCH");
const Method Method::CONNECT("CONNECT");
const Method Method::TRACE("TRACE");

std::optional<Method> Method::from_text(std::string_view text) {
  // The text is not compared with the constants above: another method name passes as long as it is
  // a token, and its case is kept.
  if (!headers::is_token(text)) return std::nullopt;
  return Method(std::string(text));
}

std::expected<Uri, HttpError> Uri::parse(std::string_view text) {
  auto parsed = HttpUri::parse(text);
  if (!parsed) return std::unexpected(HttpError::invalid_uri(base::BoxError(parsed.error())));
  return Uri(std::move(*parsed));
}

// Takes one '/' off each side of the join and puts one back: "/v1/" and "/items?a=1" give
// "/v1/items?a=1", and "/v1" with "/" gives "/v1/". The request's query is kept, the endpoint's is
// left out.
std::string merge_paths(const HttpUri& endpoint, const HttpUri& request, std::string_view target) {
  if (auto query = endpoint.query()) {
    // Asked first so that the query is copied into a log field only when warnings are enabled.
    if (base::log::enabled(target, base::log::Level::Warn)) {
      base::log::Field fields[] = {{"query", std::string(*query)}};
      base::log::emit(base::log::Level::Warn, target, "query specified in endpoint will be ignored during endpoint resolution",
                      fields, __FILE__, __LINE__);
    }
  }
  std::string_view endpoint_path = endpoint.path();
  if (endpoint_path.empty() && endpoint.scheme()) endpoint_path = "/";
  std::string_view request_part = request.path_and_query() ? std::string_view(*request.path_and_query()) : "";
  // An endpoint in authority form has no path to add, so the request's part is returned untouched.
  if (endpoint_path.empty()) return std::string(request_part);
  if (endpoint_path.ends_with('/')) endpoint_path.remove_suffix(1);
  if (request_part.starts_with('/')) request_part.remove_prefix(1);
  std::string out;
  out.reserve(endpoint_path.size() + 1 + request_part.size());
  out += endpoint_path;
  out += '/';
  out += request_part;
  return out;
}

namespace {
// The endpoint parsed last on this thread: the calls of a client mostly go to one endpoint,
// whose text is then parsed once per thread rather than once per attempt.
thread_local base::LastParsed<HttpUri> t_last_endpoint;

std::expected<HttpUri, UriError> parse_endpoint(std::string_view endpoint) {
  return t_last_endpoint.get(endpoint, [](std::string_view text) { return HttpUri::parse(text); });
}
}  // namespace

std::expected<void, HttpError> Uri::set_endpoint(std::string_view endpoint) {
  auto parsed = parse_endpoint(endpoint);
  if (!parsed) return std::unexpected(HttpError::invalid_uri(base::BoxError(parsed.error())));
  // The order matters for the message: "/path" lacks both parts and reports the authority, while
  // "localhost:8080" parses as an authority alone and reports the scheme.
  if (!parsed->authority()) return std::unexpected(HttpError::missing_authority());
  if (!parsed->scheme()) return std::unexpected(HttpError::missing_scheme());
  // Has to run before the move below, as it reads the path of the parsed endpoint.
  std::string merged = merge_paths(*parsed, parsed_, log_target);
  // The endpoint's scheme and authority were checked by its parse: only the merged path is.
  auto uri = std::move(*parsed).with_path_and_query(merged);
  // The merged path can fail even if both URIs were valid, for example by passing the length
  // limit. Up to here this Uri is unchanged, so a failed call leaves it as it was.
  if (!uri) return std::unexpected(HttpError::invalid_uri_parts(base::BoxError(uri.error())));
  *this = Uri(std::move(*uri));
  return {};
}

void Uri::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Uri").field("as_string", as_string_).field("parsed", parsed_).finish();
}

namespace {
// The request URI parsed last on this thread: a client sending one request after another to the
// same URI has its text parsed once per thread.
thread_local base::LastParsed<Uri> t_last_request_uri;
}  // namespace

std::expected<void, HttpError> Request::set_uri(std::string_view text) {
  auto uri = t_last_request_uri.get(text, [](std::string_view t) { return Uri::parse(t); });
  // Text that does not parse leaves the old URI in place.
  if (!uri) return std::unexpected(std::move(uri).error());
  uri_ = std::move(*uri);
  return {};
}

// Hands over the URI, headers and body; the method and the extensions do not go into the parts.
RequestParts Request::into_parts() && { return RequestParts{std::move(uri_), std::move(headers_), std::move(body_)}; }

std::optional<Request> Request::try_clone() const {
  std::optional<Request> copy;
  try_clone_into(copy);
  return copy;
}

bool Request::try_clone_into(std::optional<Request>& out) const {
  // The reset below would destroy this very request before its body could be cloned.
  if (out && &*out == this) base::panic("a request cannot be cloned into itself");
  // Emptied before the body is tried, so a false result never leaves an earlier request in out.
  out.reset();
  auto body = body_.try_clone();
  if (!body) return false;
  out.emplace(CloneOf(*this), std::move(*body));
  return true;
}

void Request::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Request")
      .field("body", body_)
      .field("uri", uri_)
      .field("method", method_)
      .field("extensions", extensions_)
      .field("headers", headers_)
      .finish();
}

}  // namespace nxr_trelk_runtime_api::http
