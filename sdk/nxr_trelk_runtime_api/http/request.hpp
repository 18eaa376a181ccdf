#pragma once
// Request: the SDK's own HTTP request, with its Uri, method, headers, body and extensions.
//
//   Request req(SdkBody(std::move(json)));
//   req.set_method(Method::POST);
//   KIV_TRY(req.uri_mut().set_endpoint("https://service.example/base/"));
//   auto checkpoint = req.try_clone();     // nothing when the body cannot be replayed

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/http/error.hpp"
#include "nxr_trelk_runtime_api/http/extensions.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_runtime_api/http/http_uri.hpp"
#include "nxr_trelk_types/body.hpp"

namespace nxr_trelk_runtime_api::http {

using nxr_trelk_types::body::SdkBody;

// A request method: a token such as "GET".
class Method {
 public:
  static const Method GET, POST, PUT, DELETE, HEAD, OPTIONS, PATCH, CONNECT, TRACE;
  // A method token; nothing when `text` is not one.
  static std::optional<Method> from_text(std::string_view text);

  std::string_view as_str() const { return name_; }
  bool operator==(const Method&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.write(name_); }

 private:
  explicit Method(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// The URI of a request: its text and its parsed form, always replaced together.
class Uri {
 public:
  // "/".
  Uri() : as_string_("/") {}
  explicit Uri(HttpUri parsed) : as_string_(parsed.to_string()), parsed_(std::move(parsed)) {}
  // InvalidUri when `text` is not a URI.
  static std::expected<Uri, HttpError> parse(std::string_view text);

  const std::string& as_string() const { return as_string_; }
  const HttpUri& parsed() const { return parsed_; }
  HttpUri into_parsed() && { return std::move(parsed_); }
  std::string_view path() const { return parsed_.path(); }
  std::optional<std::string_view> query() const { return parsed_.query(); }

  // Points the URI at `endpoint`: its scheme and authority, and its path joined in front of
  // this URI's path and query (an endpoint query is dropped with a warning). Nothing changes
  // on failure: InvalidUri, MissingAuthority (tested before) MissingScheme, InvalidUriParts.
  std::expected<void, HttpError> set_endpoint(std::string_view endpoint);

  // Uri { as_string: "https://host/", parsed: "https://host/" }
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const Uri& o) const { return as_string_ == o.as_string_; }

 private:
  std::string as_string_;
  HttpUri parsed_;
};

// The path and query of `request` joined behind the path of `endpoint`: the endpoint's path
// (empty only for an endpoint with neither scheme nor path, then the request's text is the
// result) without one trailing "/", then "/", then the request's path and query ("" for an
// authority-only URI) without one leading "/". An endpoint query is dropped with one warning
// event in `log_target`.
std::string merge_paths(const HttpUri& endpoint, const HttpUri& request, std::string_view log_target);

struct RequestParts;

class Request {
 public:
  // GET "/" with an empty body.
  Request() = default;
  explicit Request(SdkBody body) : body_(std::move(body)) {}

  const Uri& uri() const { return uri_; }
  Uri& uri_mut() { return uri_; }
  void set_uri(HttpUri uri) { uri_ = Uri(std::move(uri)); }
  // InvalidUri when `text` is not a URI; the request keeps its URI then.
  std::expected<void, HttpError> set_uri(std::string_view text);

  const Method& method() const { return method_; }
  void set_method(Method method) { method_ = std::move(method); }

  const Headers& headers() const { return headers_; }
  Headers& headers_mut() { return headers_; }

  const SdkBody& body() const { return body_; }
  SdkBody& body_mut() { return body_; }
  // Moves the body out, leaving a taken body behind.
  SdkBody take_body() { return std::exchange(body_, SdkBody::taken()); }

  const Extensions& extensions() const { return extensions_; }
  Extensions& extensions_mut() { return extensions_; }
  template <class T>
  void add_extension(T value) {
    extensions_.insert(std::move(value));
  }

  // URI, headers and body; the method and extensions are dropped.
  RequestParts into_parts() &&;

  // A copy with a body from the start and no extensions; nothing when the body cannot be
  // replayed.
  std::optional<Request> try_clone() const;
  // The same copy built in `out`, which first lets go of what it holds (it must not hold this
  // request); false and `out` empty when the body cannot be replayed.
  bool try_clone_into(std::optional<Request>& out) const;

  // The copy try_clone makes, built in place (for std::optional's in-place construction).
  class CloneOf {
    friend class Request;
    explicit CloneOf(const Request& from) : from(from) {}
    const Request& from;
  };
  Request(CloneOf of, SdkBody body)
      : body_(std::move(body)), uri_(of.from.uri_), method_(of.from.method_), headers_(of.from.headers_) {}

  // Request { body: ..., uri: ..., method: GET, extensions: ..., headers: ... }; sensitive
  // header values read Sensitive.
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  SdkBody body_;
  Uri uri_;
  Method method_ = Method::GET;
  Extensions extensions_;
  Headers headers_;
};

struct RequestParts {
  Uri uri;
  Headers headers;
  SdkBody body;
};

}  // namespace nxr_trelk_runtime_api::http
