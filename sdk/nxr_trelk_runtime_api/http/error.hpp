#pragma once
// HttpError: the one error of the SDK's HTTP types (header names and values, URIs and
// endpoints, status codes, extensions).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"

namespace nxr_trelk_runtime_api::http {

// A header value that is not UTF-8.
class NonUtf8Header {
 public:
  NonUtf8Header(std::string name, std::string value, base::utf8::Utf8Error error)
      : error_(error), value_(std::move(value)), name_(std::move(name)) {}
  static NonUtf8Header new_missing_name(std::string value, base::utf8::Utf8Error error) {
    return NonUtf8Header(std::move(value), error);
  }

  const base::utf8::Utf8Error& error() const { return error_; }
  // The raw value bytes.
  const std::string& value() const { return value_; }
  const std::optional<std::string>& name() const { return name_; }

  // "header `x=f\u{FFFD}` contains non-UTF8 octet at index 1"; the value of a sensitive
  // header (authorization, cookies, security tokens) reads "Sensitive".
  std::string message() const;
  // NonUtf8Header { error: Utf8Error { valid_up_to: 1, error_len: Some(1) }, value: b"f\xff",
  // name: Some("x") }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  NonUtf8Header(std::string value, base::utf8::Utf8Error error) : error_(error), value_(std::move(value)) {}

  base::utf8::Utf8Error error_;
  std::string value_;
  std::optional<std::string> name_;
};

class HttpError {
 public:
  enum class Kind {
    InvalidExtensions,
    InvalidHeaderName,
    InvalidHeaderValue,
    InvalidStatusCode,
    InvalidUri,
    InvalidUriParts,
    MissingAuthority,
    MissingScheme,
    NonUtf8Header,
  };

  static HttpError invalid_extensions() { return HttpError(Kind::InvalidExtensions); }
  static HttpError invalid_header_name(base::BoxError source) {
    return HttpError(Kind::InvalidHeaderName, std::move(source));
  }
  static HttpError invalid_header_value(base::BoxError source) {
    return HttpError(Kind::InvalidHeaderValue, std::move(source));
  }
  static HttpError invalid_status_code() { return HttpError(Kind::InvalidStatusCode); }
  static HttpError invalid_uri(base::BoxError source) { return HttpError(Kind::InvalidUri, std::move(source)); }
  static HttpError invalid_uri_parts(base::BoxError source) {
    return HttpError(Kind::InvalidUriParts, std::move(source));
  }
  static HttpError missing_authority() { return HttpError(Kind::MissingAuthority); }
  static HttpError missing_scheme() { return HttpError(Kind::MissingScheme); }
  static HttpError non_utf8_header(NonUtf8Header header);

  Kind kind() const { return kind_; }
  // The record of a NonUtf8Header error, or null.
  const NonUtf8Header* non_utf8_header() const { return header_ ? &*header_ : nullptr; }
  // The underlying error, or null (never for NonUtf8Header).
  const base::DynError* source() const { return source_ ? source_->get() : nullptr; }

  std::string message() const;
  std::string to_string() const { return message(); }
  // HttpError { kind: InvalidHeaderName, source: Some(...) }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit HttpError(Kind kind) : kind_(kind) {}
  HttpError(Kind kind, base::BoxError source)
      : kind_(kind), source_(std::make_shared<const base::BoxError>(std::move(source))) {}

  Kind kind_;
  std::shared_ptr<const base::BoxError> source_;  // shared: copies of the error share it
  std::optional<NonUtf8Header> header_;
};

// The name of a kind: "InvalidHeaderName", ...
std::string_view kind_name(HttpError::Kind kind);

}  // namespace nxr_trelk_runtime_api::http

BASE_FMT_DISPLAY(nxr_trelk_runtime_api::http::HttpError);
