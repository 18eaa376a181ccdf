#pragma once
// The failures of a service call: SdkError, what every operation returns, and ConnectorError,
// the HTTP connector's failure.
//
// Every error here displays its own text only (never its source's); the causes are reached
// through `source()`, as links of a base::BoxError chain.

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime_api/client/connection.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_runtime_api::client::result {

using connection::ConnectionMetadata;

// What is known of the connection of a failed request. Every constructor of ConnectorError
// sets Unknown.
class ConnectionStatus {
 public:
  enum class Kind { NeverConnected, Unknown, Connected };
  static ConnectionStatus never_connected() { return ConnectionStatus(Kind::NeverConnected, std::nullopt); }
  static ConnectionStatus unknown() { return ConnectionStatus(Kind::Unknown, std::nullopt); }
  static ConnectionStatus connected(ConnectionMetadata metadata) {
    return ConnectionStatus(Kind::Connected, std::move(metadata));
  }
  Kind kind() const { return kind_; }
  const ConnectionMetadata* metadata() const { return metadata_ ? &*metadata_ : nullptr; }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  ConnectionStatus(Kind kind, std::optional<ConnectionMetadata> m) : kind_(kind), metadata_(std::move(m)) {}
  Kind kind_;
  std::optional<ConnectionMetadata> metadata_;
};

class ConnectorError {
 public:
  enum class Kind { Timeout, User, Io, Other };

  static ConnectorError timeout(::base::BoxError source) { return ConnectorError(Kind::Timeout, std::nullopt, std::move(source)); }
  static ConnectorError user(::base::BoxError source) { return ConnectorError(Kind::User, std::nullopt, std::move(source)); }
  static ConnectorError io(::base::BoxError source) { return ConnectorError(Kind::Io, std::nullopt, std::move(source)); }
  static ConnectorError other(::base::BoxError source, std::optional<nxr_trelk_types::retry::ErrorKind> kind) {
    return ConnectorError(Kind::Other, kind, std::move(source));
  }

  Kind kind() const { return kind_; }
  bool is_timeout() const { return kind_ == Kind::Timeout; }
  bool is_io() const { return kind_ == Kind::Io; }
  bool is_user() const { return kind_ == Kind::User; }
  bool is_other() const { return kind_ == Kind::Other; }
  // The retry kind an Other error carries, if any.
  std::optional<nxr_trelk_types::retry::ErrorKind> as_other() const {
    return kind_ == Kind::Other ? other_kind_ : std::nullopt;
  }
  const ConnectionStatus& connection() const { return connection_; }

  // The source; the connection status is released.
  ::base::BoxError into_source() && { return std::move(source_); }

  // "timeout", "user error", "io error" or "other".
  std::string message() const;
  const ::base::DynError* source() const { return source_.get(); }
  // ConnectorError { kind: .., source: .., connection: .. }
  void fmt_debug(::base::DebugFormatter& f) const;
  std::string to_string() const { return message(); }

 private:
  ConnectorError(Kind kind, std::optional<nxr_trelk_types::retry::ErrorKind> other, ::base::BoxError source)
      : kind_(kind), other_kind_(other), source_(std::move(source)), connection_(ConnectionStatus::unknown()) {}

  Kind kind_;
  std::optional<nxr_trelk_types::retry::ErrorKind> other_kind_;
  ::base::BoxError source_;
  ConnectionStatus connection_;
};

// The records of SdkError's variants, each named like its variant.
struct ConstructionFailure {
  ::base::BoxError source;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("ConstructionFailure").field("source", source).finish(); }
};
struct TimeoutError {
  ::base::BoxError source;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("TimeoutError").field("source", source).finish(); }
};
struct DispatchFailure {
  ::base::TypedBoxError<ConnectorError> source;
  const ConnectorError& as_connector_error() const { return *source; }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("DispatchFailure").field("source", source).finish(); }
};
template <class R>
struct ResponseError {
  ::base::BoxError source;
  R raw;
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("ResponseError").field("source", source).field("raw", raw).finish();
  }
};
template <class E, class R>
struct ServiceError {
  ::base::TypedBoxError<E> source;
  R raw;
  const E& err() const { return *source; }
  const R& raw_response() const { return raw; }
  // The modelled error; the raw response is released.
  E into_err() && { return std::move(source).into_inner(); }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("ServiceError").field("source", source).field("raw", raw).finish();
  }
};

// The failure of an operation call, over its modelled error E and raw response R.
template <class E, class R>
class SdkError {
 public:
  using Variant = std::variant<ConstructionFailure, TimeoutError, DispatchFailure, ResponseError<R>, ServiceError<E, R>>;

  static SdkError construction_failure(::base::BoxError source) { return SdkError(ConstructionFailure{std::move(source)}); }
  static SdkError timeout_error(::base::BoxError source) { return SdkError(TimeoutError{std::move(source)}); }
  static SdkError dispatch_failure(ConnectorError source) { return SdkError(DispatchFailure{std::move(source)}); }
  static SdkError dispatch_failure(::base::TypedBoxError<ConnectorError> source) {
    return SdkError(DispatchFailure{std::move(source)});
  }
  static SdkError response_error(::base::BoxError source, R raw) {
    return SdkError(ResponseError<R>{std::move(source), std::move(raw)});
  }
  static SdkError service_error(E source, R raw) {
    return SdkError(ServiceError<E, R>{::base::TypedBoxError<E>(std::move(source)), std::move(raw)});
  }

  explicit SdkError(Variant v) : v_(std::move(v)) {}

  const Variant& variant() const { return v_; }
  Variant into_variant() && { return std::move(v_); }
  // The record when the error is that variant, else null.
  template <class V>
  const V* as() const {
    return std::get_if<V>(&v_);
  }
  const ServiceError<E, R>* as_service_error() const { return as<ServiceError<E, R>>(); }
  const ResponseError<R>* as_response_error() const { return as<ResponseError<R>>(); }
  const DispatchFailure* as_dispatch_failure() const { return as<DispatchFailure>(); }
  const ConstructionFailure* as_construction_failure() const { return as<ConstructionFailure>(); }
  const TimeoutError* as_timeout_error() const { return as<TimeoutError>(); }
  // The raw response of a response or service error.
  const R* raw_response() const {
    if (const auto* r = as_response_error()) return &r->raw;
    if (const auto* s = as_service_error()) return &s->raw;
    return nullptr;
  }

  // The variant's inner error as an owned error (a dispatch failure's ConnectorError, a service
  // error's modelled error); a raw response is released. Every variant has one.
  ::base::BoxError into_source() && {
    return std::visit(
        [](auto&& rec) -> ::base::BoxError {
          using T = std::remove_cvref_t<decltype(rec)>;
          if constexpr (std::is_same_v<T, ConstructionFailure> || std::is_same_v<T, TimeoutError> ||
                        std::is_same_v<T, ResponseError<R>>) {
            return std::move(rec.source);
          } else {
            return ::base::BoxError(std::move(rec.source));
          }
        },
        std::move(v_));
  }

  // A service error with its modelled error passed through `f` (called once, and only for a
  // service error); every other variant as it is.
  template <class F>
  auto map_service_error(F&& f) && -> SdkError<std::invoke_result_t<F, E>, R> {
    using E2 = std::invoke_result_t<F, E>;
    using Out = SdkError<E2, R>;
    return std::visit(
        [&](auto&& rec) -> Out {
          using T = std::remove_cvref_t<decltype(rec)>;
          if constexpr (std::is_same_v<T, ServiceError<E, R>>) {
            return Out::service_error(std::forward<F>(f)(std::move(rec.source).into_inner()), std::move(rec.raw));
          } else {
            return Out(typename Out::Variant(std::move(rec)));
          }
        },
        std::move(v_));
  }

  // "failed to construct request", "request has timed out", "dispatch failure",
  // "response error" or "service error".
  std::string message() const {
    static constexpr std::string_view kTexts[] = {"failed to construct request", "request has timed out",
                                                  "dispatch failure", "response error", "service error"};
    return std::string(kTexts[v_.index()]);
  }
  // Never null: the variant's inner error.
  const ::base::DynError* source() const {
    return std::visit(
        [](const auto& rec) -> const ::base::DynError* {
          using T = std::remove_cvref_t<decltype(rec)>;
          if constexpr (std::is_same_v<T, DispatchFailure> || std::is_same_v<T, ServiceError<E, R>>) {
            return &rec.source.as_dyn();
          } else {
            return rec.source.get();
          }
        },
        v_);
  }
  // <Variant>(<Variant> { source: .., raw: .. })
  void fmt_debug(::base::DebugFormatter& f) const {
    static constexpr std::string_view kNames[] = {"ConstructionFailure", "TimeoutError", "DispatchFailure",
                                                  "ResponseError", "ServiceError"};
    std::visit([&](const auto& rec) { f.debug_tuple(kNames[v_.index()]).field(rec).finish(); }, v_);
  }
  std::string to_string() const { return message(); }

 private:
  Variant v_;
};

}  // namespace nxr_trelk_runtime_api::client::result

BASE_FMT_DISPLAY(nxr_trelk_runtime_api::client::result::ConnectorError);
