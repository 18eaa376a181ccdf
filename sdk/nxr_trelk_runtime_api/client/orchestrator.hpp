/*
 * Holds a failure as one of six kinds and turns it into the error a caller sees. The factories
 * choose the kind while a call runs; at the end into_sdk_error consumes the failure, together with
 * the phase reached and the last response, and picks the matching result. Some kinds map the same
 * way in each phase, whereas interceptor and other errors depend on it. Message, source and debug
 * output all dispatch on the same variant, so a new kind touches each of them.
 */
#pragma once
// The failure a running call keeps in its interceptor context (OrchestratorError), and its
// conversion into the call's SdkError by the phase the call reached.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/panic.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context/phase.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/error.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"

namespace nxr_trelk_runtime_api::client::orchestrator {

using interceptors::context::Phase;
using interceptors::error::InterceptorError;
using result::ConnectorError;
using result::SdkError;

// The kinds of an OrchestratorError (not the retry ErrorKind).
namespace error_kind {
// Typed box, so as_interceptor_error can return the concrete error without a downcast.
struct Interceptor {
  ::base::TypedBoxError<InterceptorError> source;
};
template <class E>
struct Operation {
  // Held by value and not boxed, so the modelled error keeps its static type up to the final
  // service error.
  E err;
};
struct Timeout {
  ::base::BoxError source;
};
struct Connector {
  ::base::TypedBoxError<ConnectorError> source;
};
struct Response {
  ::base::BoxError source;
};
struct Other {
  ::base::BoxError source;
};
}  // namespace error_kind

// The order of the alternatives matters: message and fmt_debug use index() to pick from arrays
// listed in this order. Index 2, for instance, must stay Timeout.
template <class E>
using ErrorKind = std::variant<error_kind::Interceptor, error_kind::Operation<E>, error_kind::Timeout,
                               error_kind::Connector, error_kind::Response, error_kind::Other>;

// A move-oriented holder for exactly one failure. The conversions work on an rvalue and leave the
// source object moved from, so it should not be read afterwards.
template <class E>
class OrchestratorError {
 public:
  // From a failed hook.
  OrchestratorError(InterceptorError e) : kind_(error_kind::Interceptor{std::move(e)}) {}
  static OrchestratorError interceptor(InterceptorError e) { return OrchestratorError(std::move(e)); }
  // The operation's modelled error.
  static OrchestratorError operation(E err) { return OrchestratorError(error_kind::Operation<E>{std::move(err)}); }
  static OrchestratorError timeout(::base::BoxError source) { return OrchestratorError(error_kind::Timeout{std::move(source)}); }
  // Takes a concrete ConnectorError, so this kind becomes a dispatch failure later without any
  // type test.
  static OrchestratorError connector(ConnectorError source) {
    return OrchestratorError(error_kind::Connector{std::move(source)});
  }
  static OrchestratorError response(::base::BoxError source) {
    return OrchestratorError(error_kind::Response{std::move(source)});
  }
  // Anything else, from any error.
  static OrchestratorError other(::base::BoxError source) { return OrchestratorError(error_kind::Other{std::move(source)}); }

  // Explicit, unlike the constructor from InterceptorError, so a bare variant does not turn into
  // an error unnoticed.
  explicit OrchestratorError(ErrorKind<E> kind) : kind_(std::move(kind)) {}

  const ErrorKind<E>& kind() const { return kind_; }
  // The accessors return a pointer into this object, or null when another kind is held; it is
  // valid only while the error lives and is not moved from.
  const E* as_operation_error() const {
    const auto* op = std::get_if<error_kind::Operation<E>>(&kind_);
    return op ? &op->err : nullptr;
  }
  const InterceptorError* as_interceptor_error() const {
    const auto* k = std::get_if<error_kind::Interceptor>(&kind_);
    return k ? &*k->source : nullptr;
  }
  const ConnectorError* as_connector_error() const {
    const auto* k = std::get_if<error_kind::Connector>(&kind_);
    return k ? &*k->source : nullptr;
  }
  bool is_timeout_error() const { return std::holds_alternative<error_kind::Timeout>(kind_); }
  bool is_response_error() const { return std::holds_alternative<error_kind::Response>(kind_); }

  // The same error with an Operation kind's error passed through `f`.
  template <class F>
  auto map_operation_error(F&& f) && -> OrchestratorError<std::invoke_result_t<F, E>> {
    using E2 = std::invoke_result_t<F, E>;
    // Only the Operation alternative depends on the operation's error type. The other five are the
    // same structs in both variants and can be moved across unchanged.
    return std::visit(
        [&](auto&& k) -> OrchestratorError<E2> {
          using K = std::remove_cvref_t<decltype(k)>;
          if constexpr (std::is_same_v<K, error_kind::Operation<E>>) {
            // The callable runs only for this kind, and at most once, so it may be forwarded and
            // may consume the error.
            return OrchestratorError<E2>::operation(std::forward<F>(f)(std::move(k.err)));
          } else {
            return OrchestratorError<E2>(ErrorKind<E2>(std::move(k)));
          }
        },
        std::move(kind_));
  }

  // The call's failure for the phase it reached, with the last response when there is one.
  // Where the result keeps a response, one must be given ("phase has a response").
  template <class R>
  SdkError<E, R> into_sdk_error(Phase phase, std::optional<R> response) &&;

  // A short text of the kind; the payload is the source.
  std::string message() const {
    // Must list the texts in the order of the variant's alternatives, since the index selects one
    // directly.
    static constexpr std::string_view kTexts[] = {"interceptor error", "operation error", "timeout error",
                                                  "connector error", "response error", "other error"};
    return std::string(kTexts[kind_.index()]);
  }
  const ::base::DynError* source() const {
    return std::visit(
        [](const auto& k) -> const ::base::DynError* {
          using K = std::remove_cvref_t<decltype(k)>;
          if constexpr (std::is_same_v<K, error_kind::Operation<E>>) {
            // The operation error is not required to be usable as a dynamic error here, so the
            // chain stops; callers reach it with as_operation_error.
            return nullptr;
          } else if constexpr (std::is_same_v<K, error_kind::Interceptor> || std::is_same_v<K, error_kind::Connector>) {
            // A typed box hands out its concrete type, so it has to be viewed as a dynamic error
            // first; the plain boxes below already hold one.
            return &k.source.as_dyn();
          } else {
            return k.source.get();
          }
        },
        kind_);
  }
  // OrchestratorError { kind: Operation { err: .. } }
  void fmt_debug(::base::DebugFormatter& f) const {
    // Wraps the variant in a type with its own fmt_debug, so the kind prints as a nested struct,
    // such as `Other { source: Leaf("first") }`.
    struct KindView {
      const ErrorKind<E>& kind;
      void fmt_debug(::base::DebugFormatter& f) const {
        std::visit(
            [&](const auto& k) {
              using K = std::remove_cvref_t<decltype(k)>;
              if constexpr (std::is_same_v<K, error_kind::Operation<E>>) {
                f.debug_struct("Operation").field("err", k.err).finish();
              } else {
                // Same order as the variant. The Operation entry is not reached on this branch,
                // but it keeps the later indexes aligned.
                static constexpr std::string_view kNames[] = {"Interceptor", "Operation", "Timeout",
                                                              "Connector", "Response", "Other"};
                f.debug_struct(kNames[kind.index()]).field("source", k.source).finish();
              }
            },
            kind);
      }
    };
    f.debug_struct("OrchestratorError").field("kind", KindView{kind_}).finish();
  }
  std::string to_string() const { return message(); }

 private:
  ErrorKind<E> kind_;
};

template <class E>
template <class R>
SdkError<E, R> OrchestratorError<E>::into_sdk_error(Phase phase, std::optional<R> response) && {
  // Moves the response out, so it may run only once per conversion; each path below calls it at
  // most once. A missing response is a broken precondition and panics rather than yielding an
  // error value.
  auto required = [&]() -> R {
    if (!response) ::base::panic("phase has a response");
    return std::move(*response);
  };
  // A phase in neither group, such as Deserialization, falls through to the response error and
  // therefore needs a response.
  const bool constructing = phase == Phase::BeforeSerialization || phase == Phase::Serialization;
  const bool transmitting = phase == Phase::BeforeTransmit || phase == Phase::Transmit;
  // The rule shared by the interceptor kind and the other kind (after its connector test).
  auto by_phase = [&](::base::BoxError source) -> SdkError<E, R> {
    // Nothing has been sent in these phases, so a response that was passed in is dropped.
    if (constructing) return SdkError<E, R>::construction_failure(std::move(source));
    // Tests for the response first, so that a failure during Transmit without one becomes a
    // dispatch failure and does not panic below. With a 503 response present, the same failure
    // becomes a response error holding it.
    if (transmitting && !response) {
      return SdkError<E, R>::dispatch_failure(ConnectorError::other(std::move(source), std::nullopt));
    }
    return SdkError<E, R>::response_error(std::move(source), required());
  };
  return std::visit(
      [&](auto&& k) -> SdkError<E, R> {
        using K = std::remove_cvref_t<decltype(k)>;
        if constexpr (std::is_same_v<K, error_kind::Interceptor>) {
          // The typed box is converted to a plain one, because the shared rule works on any error.
          return by_phase(::base::BoxError(std::move(k.source)));
        } else if constexpr (std::is_same_v<K, error_kind::Operation<E>>) {
          // Independent of the phase, but a response is needed even in the early ones.
          return SdkError<E, R>::service_error(std::move(k.err), required());
        } else if constexpr (std::is_same_v<K, error_kind::Timeout>) {
          // Timeout and connector errors ignore both phase and response, so they convert at any
          // point of the call.
          return SdkError<E, R>::timeout_error(std::move(k.source));
        } else if constexpr (std::is_same_v<K, error_kind::Connector>) {
          return SdkError<E, R>::dispatch_failure(std::move(k.source));
        } else if constexpr (std::is_same_v<K, error_kind::Response>) {
          return SdkError<E, R>::response_error(std::move(k.source), required());
        } else {
          if (transmitting) {
            // An error filed under Other may really be a ConnectorError. Unboxing it keeps its own
            // details in the dispatch failure, where the shared rule would wrap it in a second
            // ConnectorError or, with a response present, report a response error.
            auto connector = std::move(k.source).template downcast_boxed<ConnectorError>();
            if (connector) return SdkError<E, R>::dispatch_failure(std::move(*connector));
            // A failed downcast returns the original box, so the source is not lost and goes
            // through the shared rule.
            return by_phase(std::move(connector).error());
          }
          // Outside the transmit phases no type test is made: a ConnectorError here becomes a
          // construction failure or a response error like any other source.
          return by_phase(std::move(k.source));
        }
      },
      std::move(kind_));
}

}  // namespace nxr_trelk_runtime_api::client::orchestrator
