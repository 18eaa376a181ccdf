/*
 * Builds, prints and compares by kind the single error value of the log-in. A value either owns a
 * boxed error in wrapped_ or carries only its kind and up to two strings; message(), source() and
 * fmt_debug() test wrapped_ first and go by kind_ only when it is empty. The typed constructors
 * fill the box, while the named factories and the DbOpenError path fill the strings. The database
 * prefix is cut off on the way in and put back on display, so it appears once.
 */
#include "kiv_auth/error.hpp"

#include <fmt/format.h>

namespace kiv_auth::error {

std::string ComponentRange::message() const {
  std::string out = fmt::format("{} must be in the range {}..={}", name, minimum, maximum);
  if (explanation) out += " " + *explanation;
  return out;
}

// The explanation's text is not printed here: conditional_range is only true or false for whether
// there is one.
void ComponentRange::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ComponentRange")
      .field("name", name)
      .field("minimum", minimum)
      .field("maximum", maximum)
      .field("value", value)
      .field("conditional_range", explanation.has_value())
      .finish();
}

namespace {
// Shared by both UTF-8 error types, so their nested output stays the same. An absent error_len
// stays absent and prints as None.
std::string debug_utf8(const base::utf8::Utf8Error& e) {
  std::optional<unsigned> len;
  if (e.error_len) len = *e.error_len;
  std::string out;
  base::DebugFormatter f(out);
  f.debug_struct("Utf8Error").field("valid_up_to", e.valid_up_to).field("error_len", len).finish();
  return out;
}
}  // namespace

void FromUtf8Error::fmt_debug(base::DebugFormatter& f) const {
  // Widened so that the bytes print as numbers: 'a', 'b', 0xff gives [97, 98, 255].
  std::vector<unsigned> values(bytes.begin(), bytes.end());
  // The nested error is already formatted text, so it goes in raw; field() would print it as a
  // quoted string.
  f.debug_struct("FromUtf8Error").field("bytes", values).field_raw("error", debug_utf8(error)).finish();
}

void Utf8Error::fmt_debug(base::DebugFormatter& f) const { f.write(debug_utf8(error)); }

DbOpenError DbOpenError::from_settings(const kiv_settings::Error& e) {
  // The settings error's text is the prefix and the kept message.
  constexpr std::string_view prefix = "Failed to open database: ";
  std::string text = e.message();
  // Both the kind and the prefix must match before anything is cut. "Failed to open database: file
  // is not a database" becomes "file is not a database"; a text without the prefix is kept whole.
  if (e.kind() == kiv_settings::Error::Kind::DbOpenError && text.starts_with(prefix)) text.erase(0, prefix.size());
  return DbOpenError(std::move(text));
}

Error::Error(nxr_sdk_oidc::error_meta::Error e) : Error(Kind::Oidc, base::BoxError(std::move(e))) {}
Error::Error(RegisterClientSdkError e) : Error(Kind::SdkRegisterClient, base::BoxError(std::move(e))) {}
Error::Error(CreateTokenSdkError e) : Error(Kind::SdkCreateToken, base::BoxError(std::move(e))) {}
Error::Error(StartDeviceAuthorizationSdkError e)
    : Error(Kind::SdkStartDeviceAuthorization, base::BoxError(std::move(e))) {}
Error::Error(base::IoError e) : Error(Kind::Io, base::BoxError(std::move(e))) {}
Error::Error(ComponentRange e) : Error(Kind::TimeComponentRange, base::BoxError(std::move(e))) {}
Error::Error(kiv_util::directories::DirectoryError e) : Error(Kind::Directories, base::BoxError(std::move(e))) {}
Error::Error(kiv_settings::JsonError e) : Error(Kind::Json, base::BoxError(std::move(e))) {}
Error::Error(FromUtf8Error e) : Error(Kind::StringFromUtf8, base::BoxError(std::move(e))) {}
Error::Error(Utf8Error e) : Error(Kind::StrFromUtf8, base::BoxError(std::move(e))) {}
// Nothing is boxed here, so as<DbOpenError>() gives null and source() has no cause; the message is
// reachable through text().
Error::Error(DbOpenError e) : Error(Kind::DbOpenError) { text_ = e.text(); }
// The kind starts as Setting and is overwritten for a failed open, so callers find that failure
// under one kind whichever type it came in.
Error::Error(kiv_settings::Error e) : Error(Kind::Setting) {
  if (e.kind() == kiv_settings::Error::Kind::DbOpenError) {
    kind_ = Kind::DbOpenError;
    text_ = DbOpenError::from_settings(e).text();
  } else {
    wrapped_.emplace(std::move(e));
  }
}

Error Error::security(std::string text) {
  Error e(Kind::Security);
  e.text_ = std::move(text);
  return e;
}

Error Error::oauth_state_mismatch(std::string actual, std::string expected) {
  Error e(Kind::OAuthStateMismatch);
  // text_ doubles as the actual value, which is why actual() and text() return the same string.
  e.text_ = std::move(actual);
  e.expected_ = std::move(expected);
  return e;
}

Error Error::oauth_custom_error(std::string text) {
  Error e(Kind::OAuthCustomError);
  e.text_ = std::move(text);
  return e;
}

std::string Error::message() const {
  if (wrapped_) return (*wrapped_)->message();
  switch (kind_) {
    case Kind::Security: return "Security error: " + text_;
    case Kind::DbOpenError: return "Failed to open database: " + text_;
    case Kind::NoToken: return "No token";
    case Kind::OAuthStateMismatch: return "OAuth state mismatch. Actual: " + text_ + " | Expected: " + expected_;
    case Kind::OAuthInvalidQueryParams: return "OAuth invalid query parameters";
    case Kind::OAuthTimeout: return "Timeout waiting for authentication to complete";
    case Kind::OAuthMissingCode: return "No code received on redirect";
    case Kind::OAuthCustomError: return "OAuth error: " + text_;
    // Wrapping kinds have been answered above. A new kind without a payload needs its own case, or
    // its text is empty.
    default: return {};
  }
}

// The wrapped error itself is skipped because message() already gives its text; returning it would
// repeat that text in a printed chain. The pointer is borrowed, so it must not outlive this error.
const base::DynError* Error::source() const { return wrapped_ ? (*wrapped_)->source() : nullptr; }

std::string Error::to_verbose_string() const {
  switch (kind_) {
    case Kind::Oidc:
    case Kind::SdkRegisterClient:
    case Kind::SdkCreateToken:
    case Kind::SdkStartDeviceAuthorization: {
      // These four kinds are set only by constructors that fill wrapped_, hence the dereference
      // without a test. A factory for one of them must supply a payload too.
      const base::DynError& payload = **wrapped_;
      std::string out = payload.message();
      for (const base::DynError* cause = payload.source(); cause; cause = cause->source()) {
        out += ": ";
        out += cause->message();
      }
      out += " (";
      out += base::debug_string(payload);
      out += ")";
      return out;
    }
    default: return message();
  }
}

std::string_view kind_name(Error::Kind kind) {
  using K = Error::Kind;
  // There is no default label, so compilers that check enum switches can report a kind without a
  // name. fmt_debug() prints these names.
  switch (kind) {
    case K::Oidc: return "Oidc";
    case K::SdkRegisterClient: return "SdkRegisterClient";
    case K::SdkCreateToken: return "SdkCreateToken";
    case K::SdkStartDeviceAuthorization: return "SdkStartDeviceAuthorization";
    case K::Io: return "Io";
    case K::TimeComponentRange: return "TimeComponentRange";
    case K::Directories: return "Directories";
    case K::Json: return "Json";
    case K::Security: return "Security";
    case K::StringFromUtf8: return "StringFromUtf8";
    case K::StrFromUtf8: return "StrFromUtf8";
    case K::DbOpenError: return "DbOpenError";
    case K::Setting: return "Setting";
    case K::NoToken: return "NoToken";
    case K::OAuthStateMismatch: return "OAuthStateMismatch";
    case K::OAuthInvalidQueryParams: return "OAuthInvalidQueryParams";
    case K::OAuthTimeout: return "OAuthTimeout";
    case K::OAuthMissingCode: return "OAuthMissingCode";
    case K::OAuthCustomError: return "OAuthCustomError";
  }
  return {};
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  auto name = kind_name(kind_);
  if (wrapped_) {
    f.debug_tuple(name).field(**wrapped_).finish();
    return;
  }
  switch (kind_) {
    case Kind::Security:
    case Kind::OAuthCustomError: f.debug_tuple(name).field(text_).finish(); return;
    // Wrapped again in its type for printing, which gives DbOpenError(DbOpenError("...")), the
    // same nesting as the boxed variants.
    case Kind::DbOpenError: f.debug_tuple(name).field(DbOpenError(text_)).finish(); return;
    case Kind::OAuthStateMismatch: f.debug_struct(name).field("actual", text_).field("expected", expected_).finish(); return;
    default: f.write(name); return;
  }
}

}  // namespace kiv_auth::error
