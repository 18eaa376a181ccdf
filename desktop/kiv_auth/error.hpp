#pragma once
// The one error of the log-in: the failures of the three OIDC operations, of the database and
// the secret store, of the stored JSON forms, the ones the browser log-in detects itself, and a
// few general ones.
//
// A variant that wraps another error is transparent: its text is the wrapped error's text and
// its cause is the wrapped error's own cause (never the wrapped error itself). The variants
// with a fixed text of their own have no cause.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/utf8.hpp"
#include "kiv_settings/error.hpp"
#include "kiv_util/directories.hpp"
#include "nxr_sdk_oidc/error_meta.hpp"
#include "nxr_sdk_oidc/operation/create_token/error.hpp"
#include "nxr_sdk_oidc/operation/register_client/error.hpp"
#include "nxr_sdk_oidc/operation/start_device_authorization/error.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"

namespace kiv_auth::error {

template <class E>
using SdkError = nxr_trelk_runtime_api::client::result::SdkError<E, nxr_trelk_runtime_api::http::Response>;
using RegisterClientSdkError = SdkError<nxr_sdk_oidc::operation::register_client::RegisterClientError>;
using CreateTokenSdkError = SdkError<nxr_sdk_oidc::operation::create_token::CreateTokenError>;
using StartDeviceAuthorizationSdkError =
    SdkError<nxr_sdk_oidc::operation::start_device_authorization::StartDeviceAuthorizationError>;

// A date-time component outside its range: "<name> must be in the range <min>..=<max>", then a
// blank and the explanation when there is one.
struct ComponentRange {
  std::string name;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  std::int64_t value = 0;
  std::optional<std::string> explanation;

  std::string message() const;
  // ComponentRange { name: "year", minimum: .., maximum: .., value: .., conditional_range: .. }
  void fmt_debug(base::DebugFormatter& f) const;
};

// Bytes that are not UTF-8, with the bytes themselves.
struct FromUtf8Error {
  std::vector<std::uint8_t> bytes;
  base::utf8::Utf8Error error;

  // The text of `error`.
  std::string message() const { return error.message(); }
  // FromUtf8Error { bytes: [..], error: Utf8Error { .. } }
  void fmt_debug(base::DebugFormatter& f) const;
};

// The UTF-8 failure of a text view.
struct Utf8Error {
  base::utf8::Utf8Error error;
  std::string message() const { return error.message(); }
  // Utf8Error { valid_up_to: 3, error_len: Some(1) }
  void fmt_debug(base::DebugFormatter& f) const;
};

// The kept failure to open the database: "Failed to open database: " and its message.
class DbOpenError {
 public:
  explicit DbOpenError(std::string message) : message_(std::move(message)) {}
  // From the settings error of a failed open (its text without the prefix).
  static DbOpenError from_settings(const kiv_settings::Error& e);
  const std::string& text() const { return message_; }
  std::string message() const { return "Failed to open database: " + message_; }
  // DbOpenError("...")
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("DbOpenError").field(message_).finish(); }

 private:
  std::string message_;
};

class Error {
 public:
  enum class Kind {
    Oidc,
    SdkRegisterClient,
    SdkCreateToken,
    SdkStartDeviceAuthorization,
    Io,
    TimeComponentRange,
    Directories,
    Json,
    Security,
    StringFromUtf8,
    StrFromUtf8,
    DbOpenError,
    Setting,
    NoToken,
    OAuthStateMismatch,
    OAuthInvalidQueryParams,
    OAuthTimeout,
    OAuthMissingCode,
    OAuthCustomError,
  };

  // The wrapping conversions: each error goes unchanged into its variant.
  Error(nxr_sdk_oidc::error_meta::Error e);
  Error(RegisterClientSdkError e);
  Error(CreateTokenSdkError e);
  Error(StartDeviceAuthorizationSdkError e);
  Error(base::IoError e);
  Error(ComponentRange e);
  Error(kiv_util::directories::DirectoryError e);
  Error(kiv_settings::JsonError e);
  Error(FromUtf8Error e);
  Error(Utf8Error e);
  Error(DbOpenError e);
  // A settings error; one of the kind DbOpenError goes into DbOpenError.
  Error(kiv_settings::Error e);

  static Error security(std::string text);
  static Error no_token() { return Error(Kind::NoToken); }
  static Error oauth_state_mismatch(std::string actual, std::string expected);
  static Error oauth_invalid_query_params() { return Error(Kind::OAuthInvalidQueryParams); }
  static Error oauth_timeout() { return Error(Kind::OAuthTimeout); }
  static Error oauth_missing_code() { return Error(Kind::OAuthMissingCode); }
  static Error oauth_custom_error(std::string text);

  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;

  Kind kind() const { return kind_; }
  // The wrapped error when the variant wraps one of type E, else null.
  template <class E>
  const E* as() const {
    return wrapped_ ? wrapped_->downcast_ref<E>() : nullptr;
  }
  // The texts of Security and OAuthCustomError, the message of DbOpenError.
  const std::string& text() const { return text_; }
  // OAuthStateMismatch's values.
  const std::string& actual() const { return text_; }
  const std::string& expected() const { return expected_; }

  std::string message() const;
  std::string to_string() const { return message(); }
  // The wrapped error's own cause, or null.
  const base::DynError* source() const;
  // For the OIDC failures: the text with every cause after ": ", then " (", the payload's debug
  // form and ")". For every other variant the plain text.
  std::string to_verbose_string() const;
  // Name, then the payload's debug form in parentheses; OAuthStateMismatch { actual: "..",
  // expected: ".." }; unit variants by their bare names.
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit Error(Kind kind) : kind_(kind) {}
  Error(Kind kind, base::BoxError wrapped) : kind_(kind), wrapped_(std::move(wrapped)) {}

  Kind kind_;
  std::optional<base::BoxError> wrapped_;
  std::string text_;
  std::string expected_;
};

// "Oidc", "SdkRegisterClient", ...
std::string_view kind_name(Error::Kind kind);

}  // namespace kiv_auth::error

namespace kiv_auth {
using error::Error;
}  // namespace kiv_auth

BASE_FMT_DISPLAY(kiv_auth::error::Error);
