/*
 * Renders HTTP errors as text, as a one-line message and as a structured debug form, and builds
 * the error for a header value that is not UTF-8. That error carries a record of the header, and
 * both HttpError renderers hand over to the record when it is present. The record's own two
 * renderers use the same name check, so a sensitive header's value is masked in either form.
 */
#include "nxr_trelk_runtime_api/http/error.hpp"

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"

namespace nxr_trelk_runtime_api::http {

std::string NonUtf8Header::message() const {
  // The name is optional, so it is tested before it is dereferenced. Only the name decides whether
  // the value is masked.
  bool sensitive = name_ && headers::is_sensitive_name(*name_);
  return fmt::format("header `{}={}` contains non-UTF8 octet at index {}", name_ ? *name_ : "<unknown>",
                     sensitive ? std::string("Sensitive") : base::utf8::lossy(value_), error_.valid_up_to);
}

void NonUtf8Header::fmt_debug(base::DebugFormatter& f) const {
  std::string error;
  base::DebugFormatter ef(error, f.alternate());
  ef.debug_struct("Utf8Error").field("valid_up_to", error_.valid_up_to).field("error_len", error_.error_len).finish();
  auto s = f.debug_struct("NonUtf8Header");
  s.field_raw("error", error);
  if (name_ && headers::is_sensitive_name(*name_)) {
    s.field_raw("value", "Sensitive");
  } else {
    s.field("value", base::Bytes::copy_from(std::string_view(value_)));
  }
  s.field("name", name_).finish();
}

// Only this factory fills header_, and it leaves source_ empty: the record takes the place of an
// underlying error.
HttpError HttpError::non_utf8_header(NonUtf8Header header) {
  HttpError e(Kind::NonUtf8Header);
  e.header_.emplace(std::move(header));
  return e;
}

std::string_view kind_name(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::InvalidExtensions: return "InvalidExtensions";
    case HttpError::Kind::InvalidHeaderName: return "InvalidHeaderName";
    case HttpError::Kind::InvalidHeaderValue: return "InvalidHeaderValue";
    case HttpError::Kind::InvalidStatusCode: return "InvalidStatusCode";
    case HttpError::Kind::InvalidUri: return "InvalidUri";
    case HttpError::Kind::InvalidUriParts: return "InvalidUriParts";
    case HttpError::Kind::MissingAuthority: return "MissingAuthority";
    case HttpError::Kind::MissingScheme: return "MissingScheme";
    case HttpError::Kind::NonUtf8Header: return "NonUtf8Header";
  }
  // Reached only for a value that is no enumerator. Without a default label, compilers that check
  // enum switches can report a kind added later.
  return "Unknown";
}

std::string HttpError::message() const {
  switch (kind_) {
    case Kind::InvalidExtensions:
      return "Extensions were provided during initialization. This prevents the request format from being converted.";
    case Kind::InvalidHeaderName: return "invalid header name";
    case Kind::InvalidHeaderValue: return "invalid header value";
    case Kind::InvalidStatusCode: return "invalid HTTP status code";
    case Kind::InvalidUri: return "endpoint is not a valid URI";
    case Kind::InvalidUriParts: return "endpoint parts are not valid";
    case Kind::MissingAuthority: return "endpoint must contain authority";
    case Kind::MissingScheme: return "endpoint must contain scheme";
    case Kind::NonUtf8Header: return header_ ? header_->message() : "header contains non-UTF8 octets";
  }
  return "invalid HTTP value";
}

void HttpError::fmt_debug(base::DebugFormatter& f) const {
  std::string kind;
  base::DebugFormatter kf(kind, f.alternate());
  // The presence of the record, not kind_, picks the tuple form; other kinds print as a bare name.
  if (header_) {
    kf.debug_tuple("NonUtf8Header").field(*header_).finish();
  } else {
    kf.write(kind_name(kind_));
  }
  auto s = f.debug_struct("HttpError");
  s.field_raw("kind", kind);
  if (source_) {
    s.field_raw("source", "Some(" + base::debug_string(*source_) + ")");
  } else {
    s.field("source", std::nullopt);
  }
  s.finish();
}

}  // namespace nxr_trelk_runtime_api::http
