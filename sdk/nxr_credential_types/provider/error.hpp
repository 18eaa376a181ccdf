#pragma once
// The errors of credentials and token providers.
//
//   CredentialsError::not_loaded("environment variable not set")   a chain tries the next source
//   CredentialsError::provider_error(io_error)                       set up, and it failed
//   CredentialsError::provider_timed_out(2s)
//
// A cause is any error value, or a text (which becomes an error showing that text). The display
// texts never include the cause; print with base::DisplayErrorContext for the whole chain.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace nxr_credential_types::provider::error {

namespace detail {

// A cause as a boxed error: a text becomes a plain message error.
template <class E>
::base::BoxError into_box_error(E&& cause) {
  using D = std::remove_cvref_t<E>;
  if constexpr (std::is_same_v<D, ::base::BoxError>) {
    return std::forward<E>(cause);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return ::base::BoxError::msg(std::string(std::string_view(cause)));
  } else {
    return ::base::BoxError(std::forward<E>(cause));
  }
}

// What the two error types share: five kinds, by position, each with a cause except the
// time-out, which holds its duration.
struct ErrorTexts {
  std::string_view names[5];
  std::string_view displays[5];
  std::string_view timed_out_prefix;
};

class ProviderErrorCore {
 public:
  ProviderErrorCore(int kind, std::optional<::base::BoxError> source, std::chrono::nanoseconds timeout)
      : kind_(kind), source_(std::move(source)), timeout_(timeout) {}

  int kind() const { return kind_; }
  const ::base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  std::chrono::nanoseconds timeout() const { return timeout_; }
  std::optional<::base::BoxError> take_source() && { return std::move(source_); }

  std::string message(const ErrorTexts& texts) const;
  // Kind(Kind { source: .. }) / ProviderTimedOut(ProviderTimedOut { timeout_duration: 2.9s });
  // the not-loaded kind of credentials shows its cause as an option.
  void fmt_debug(::base::DebugFormatter& f, const ErrorTexts& texts, bool optional_not_loaded_source) const;

 private:
  int kind_;
  std::optional<::base::BoxError> source_;
  std::chrono::nanoseconds timeout_;
};

}  // namespace detail

namespace detail {

// The constructors and accessors both error types share; `Self` names its texts.
template <class Self, class KindT>
class ProviderErrorBase {
 public:
  using Kind = KindT;

  // The provider has nothing to offer here (not configured, not enabled): a chain moves on.
  template <class E>
  static Self not_loaded(E&& cause) {
    return Self(Kind(0), into_box_error(std::forward<E>(cause)));
  }
  // Loading took longer than `timeout`.
  static Self provider_timed_out(std::chrono::nanoseconds timeout) { return Self(Kind(1), std::nullopt, timeout); }
  // The provider is configured, wrongly.
  template <class E>
  static Self invalid_configuration(E&& cause) {
    return Self(Kind(2), into_box_error(std::forward<E>(cause)));
  }
  // The provider is configured and tried, and loading failed.
  template <class E>
  static Self provider_error(E&& cause) {
    return Self(Kind(3), into_box_error(std::forward<E>(cause)));
  }
  template <class E>
  static Self unhandled(E&& cause) {
    return Self(Kind(4), into_box_error(std::forward<E>(cause)));
  }

  Kind kind() const { return static_cast<Kind>(core_.kind()); }
  bool is_not_loaded() const { return core_.kind() == 0; }
  // The duration of a ProviderTimedOut; zero for the other kinds.
  std::chrono::nanoseconds timeout_duration() const { return core_.timeout(); }

  std::string message() const { return core_.message(Self::texts()); }
  std::string to_string() const { return message(); }
  // The cause; none for a time-out (and for a not-loaded credentials error made without one).
  const ::base::DynError* source() const { return core_.source(); }
  std::optional<::base::BoxError> into_source() && { return std::move(core_).take_source(); }
  void fmt_debug(::base::DebugFormatter& f) const { core_.fmt_debug(f, Self::texts(), Self::kOptionalNotLoadedSource); }

 protected:
  ProviderErrorBase(Kind kind, std::optional<::base::BoxError> source, std::chrono::nanoseconds timeout)
      : core_(static_cast<int>(kind), std::move(source), timeout) {}

 private:
  ProviderErrorCore core_;
};

}  // namespace detail

enum class CredentialsErrorKind { CredentialsNotLoaded, ProviderTimedOut, InvalidConfiguration, ProviderError, Unhandled };

// "the credential provider was not enabled", "credentials provider timed out after 2 seconds",
// "the credentials provider was not properly configured", "an error occurred while loading
// credentials", "unexpected credentials error".
class CredentialsError : public detail::ProviderErrorBase<CredentialsError, CredentialsErrorKind> {
 public:
  static CredentialsError not_loaded_no_cause() { return CredentialsError(Kind::CredentialsNotLoaded, std::nullopt); }

 private:
  friend class detail::ProviderErrorBase<CredentialsError, CredentialsErrorKind>;
  static constexpr bool kOptionalNotLoadedSource = true;
  static const detail::ErrorTexts& texts();
  CredentialsError(Kind kind, std::optional<::base::BoxError> source, std::chrono::nanoseconds timeout = {})
      : ProviderErrorBase(kind, std::move(source), timeout) {}
};

enum class TokenErrorKind { TokenNotLoaded, ProviderTimedOut, InvalidConfiguration, ProviderError, Unhandled };

// "the access token provider was not enabled", "access token provider timed out after N
// seconds", "the access token provider was not properly configured", "an error occurred while
// loading an access token", "unexpected access token providererror". A not-loaded token error
// always has its cause.
class TokenError : public detail::ProviderErrorBase<TokenError, TokenErrorKind> {
 private:
  friend class detail::ProviderErrorBase<TokenError, TokenErrorKind>;
  static constexpr bool kOptionalNotLoadedSource = false;
  static const detail::ErrorTexts& texts();
  TokenError(Kind kind, std::optional<::base::BoxError> source, std::chrono::nanoseconds timeout = {})
      : ProviderErrorBase(kind, std::move(source), timeout) {}
};

}  // namespace nxr_credential_types::provider::error

BASE_FMT_DISPLAY(nxr_credential_types::provider::error::CredentialsError);
BASE_FMT_DISPLAY(nxr_credential_types::provider::error::TokenError);
