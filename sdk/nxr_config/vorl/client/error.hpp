#pragma once
// The failures of the instance-metadata client: VorlError is what `Client::get` fails with;
// InnerVorlError is the operation's own error (a failing status, a body that is not UTF-8);
// BuildError is a failed endpoint resolution (an invalid endpoint mode or URI).

#include <string>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"

namespace nxr_config::vorl::client::error {

using nxr_trelk_runtime_api::http::Response;

class VorlError {
 public:
  enum class Kind { FailedToLoadToken, ErrorResponse, IoError, Unexpected };

  // The token operation's failure.
  static VorlError failed_to_load_token(base::BoxError source) { return VorlError(Kind::FailedToLoadToken, std::move(source)); }
  static VorlError error_response(Response raw);
  static VorlError io_error(base::BoxError source) { return VorlError(Kind::IoError, std::move(source)); }
  static VorlError unexpected(base::BoxError source) { return VorlError(Kind::Unexpected, std::move(source)); }

  Kind kind() const { return kind_; }
  // The inner error (the token failure of FailedToLoadToken); none for ErrorResponse.
  std::optional<base::BoxError> into_source() && { return std::move(source_); }
  // The whole answer of an ErrorResponse, else null.
  const Response* response() const { return raw_ ? &*raw_ : nullptr; }

  // "failed to load VORL session token"; "error response from VORL (code: 404). <response>";
  // "an IO error occurred communicating with VORL"; "an unexpected error occurred communicating
  // with VORL".
  std::string message() const;
  std::string to_string() const { return message(); }
  // The token failure, the inner error; none for ErrorResponse.
  const base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  // FailedToLoadToken(FailedToLoadToken { source: .. }) / ErrorResponse(ErrorResponse { raw: .. })
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  VorlError(Kind kind, base::BoxError source) : kind_(kind), source_(std::move(source)) {}
  explicit VorlError(Response raw) : kind_(Kind::ErrorResponse), raw_(std::move(raw)) {}
  Kind kind_;
  std::optional<base::BoxError> source_;
  std::optional<Response> raw_;
};

// The operation's own error.
class InnerVorlError {
 public:
  enum class Kind { BadStatus, InvalidUtf8 };
  explicit InnerVorlError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "failing status code returned from VORL" / "VORL did not return valid UTF-8"
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { f.write(kind_ == Kind::BadStatus ? "BadStatus" : "InvalidUtf8"); }

 private:
  Kind kind_;
};

// A text that names no endpoint mode.
class InvalidEndpointMode {
 public:
  explicit InvalidEndpointMode(std::string mode) : mode_(std::move(mode)) {}
  const std::string& mode() const { return mode_; }
  // `IPv5` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("InvalidEndpointMode").field("mode", mode_).finish(); }

 private:
  std::string mode_;
};

// A failed endpoint resolution: "failed to build VORL client: invalid endpoint mode" or
// "... invalid URI", with the mode error or the URI error as its cause.
class BuildError {
 public:
  enum class Kind { InvalidEndpointMode, InvalidEndpointUri };
  static BuildError invalid_endpoint_mode(InvalidEndpointMode e) { return BuildError(Kind::InvalidEndpointMode, std::move(e)); }
  static BuildError invalid_endpoint_uri(base::BoxError e) { return BuildError(Kind::InvalidEndpointUri, std::move(e)); }

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  const base::DynError* source() const { return source_.get(); }
  // BuildError { kind: InvalidEndpointMode(InvalidEndpointMode { mode: "IPv5" }) }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  BuildError(Kind kind, base::BoxError source) : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  base::BoxError source_;
};

}  // namespace nxr_config::vorl::client::error

BASE_FMT_DISPLAY(nxr_config::vorl::client::error::VorlError);
