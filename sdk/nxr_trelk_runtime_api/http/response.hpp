#pragma once
// Response: the SDK's own HTTP response, and StatusCode, a status known to lie in 100..=999.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/http/error.hpp"
#include "nxr_trelk_runtime_api/http/extensions.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_trelk_types/body.hpp"

namespace nxr_trelk_runtime_api::http {

using nxr_trelk_types::body::SdkBody;

class StatusCode {
 public:
  // InvalidStatusCode outside 100..=999.
  static std::expected<StatusCode, HttpError> try_from(std::uint16_t code);

  std::uint16_t as_u16() const { return code_; }
  bool operator==(const StatusCode&) const = default;
  // StatusCode(404)
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("StatusCode").field(code_).finish(); }

 private:
  explicit StatusCode(std::uint16_t code) : code_(code) {}
  std::uint16_t code_;
};

class Response {
 public:
  Response(StatusCode status, SdkBody body) : status_(status), body_(std::move(body)) {}
  Response(StatusCode status, Headers headers, SdkBody body)
      : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}

  StatusCode status() const { return status_; }
  void set_status(StatusCode status) { status_ = status; }
  const Headers& headers() const { return headers_; }
  Headers& headers_mut() { return headers_; }
  const SdkBody& body() const { return body_; }
  SdkBody& body_mut() { return body_; }
  SdkBody take_body() { return std::exchange(body_, SdkBody::taken()); }
  SdkBody into_body() && { return std::move(body_); }
  const Extensions& extensions() const { return extensions_; }
  Extensions& extensions_mut() { return extensions_; }
  template <class T>
  void add_extension(T value) {
    extensions_.insert(std::move(value));
  }

  // From now on the debug form shows `notice` in place of the body (an answer that carries
  // secrets, wherever it is printed: in a trace, or as the raw answer of an error); the body
  // itself is unchanged. `notice` is a constant.
  void redact_body_in_debug(std::string_view notice) { body_notice_ = notice; }
  bool body_redacted_in_debug() const { return body_notice_.has_value(); }

  // Response { status: StatusCode(200), headers: ..., body: ..., extensions: ... }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  StatusCode status_;
  Headers headers_;
  SdkBody body_;
  Extensions extensions_;
  std::optional<std::string_view> body_notice_;
};

}  // namespace nxr_trelk_runtime_api::http
