/*
 * Defines the two error types that interceptors produce, both of which own their source error and
 * lend it out through source(). A hook error is built by a named factory that fixes its kind; its
 * message then comes from that kind and the stored name. The other type replaces the visible
 * message with a context text and keeps the original error beneath it. Neither message includes
 * the source, so a reader who wants the full story must walk the source chain.
 */
#pragma once
// Errors of interceptors: a failed hook (InterceptorError, tagged with the hook or the kind of
// invalid access) and an interceptor's own error with a context text attached.

#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace nxr_trelk_runtime_api::client::interceptors::error {

// The numeric values index the text table behind error_kind_name and message, so a new kind needs
// a row at the same position. The Invalid kinds must stay last, because the check for them is a
// single comparison with InvalidRequestAccess.
enum class ErrorKind {
  ReadBeforeExecution,
  ModifyBeforeSerialization,
  ReadBeforeSerialization,
  ReadAfterSerialization,
  ModifyBeforeRetryLoop,
  ReadBeforeAttempt,
  ModifyBeforeSigning,
  ReadBeforeSigning,
  ReadAfterSigning,
  ModifyBeforeTransmit,
  ReadBeforeTransmit,
  ReadAfterTransmit,
  ModifyBeforeDeserialization,
  ReadBeforeDeserialization,
  ReadAfterDeserialization,
  ModifyBeforeAttemptCompletion,
  ReadAfterAttempt,
  ModifyBeforeCompletion,
  ReadAfterExecution,
  InvalidRequestAccess,
  InvalidResponseAccess,
  InvalidInputAccess,
  InvalidOutputAccess,
};

// "ReadBeforeExecution", ...
std::string_view error_kind_name(ErrorKind kind);
// Lets a debug struct take an ErrorKind as a field: an enum can have no member function, so the
// formatter is a free one in the enum's namespace.
inline void fmt_debug(::base::DebugFormatter& f, ErrorKind kind) { f.write(error_kind_name(kind)); }

// Immutable through its public interface apart from assignment: the kind, name and source are
// fixed at construction and can only be read afterwards.
class InterceptorError {
 public:
  // Accepts any combination of kind, name and source. The factories below keep the usual pairing:
  // hook kinds carry a name and a source, access kinds carry neither.
  InterceptorError(ErrorKind kind, std::optional<std::string> interceptor_name, std::optional<::base::BoxError> source)
      : kind_(kind), interceptor_name_(std::move(interceptor_name)), source_(std::move(source)) {}

  // One constructor per hook: the failing interceptor's name and the hook's error.
#define NXR_INTERCEPTOR_ERROR_CTOR(fn, Kind)                                             \
  static InterceptorError fn(std::string_view interceptor_name, ::base::BoxError source) { \
    return InterceptorError(ErrorKind::Kind, std::string(interceptor_name), std::move(source)); \
  }
  // This line expands to a static read_before_execution(interceptor_name, source) that builds an
  // error of kind ReadBeforeExecution. The name is copied into a string, so the caller's view need
  // not outlive the call. The macro ties function and enumerator by hand, so each pair must be
  // kept matched.
  NXR_INTERCEPTOR_ERROR_CTOR(read_before_execution, ReadBeforeExecution)
  NXR_INTERCEPTOR_ERROR_CTOR(modify_before_serialization, ModifyBeforeSerialization)
  NXR_INTERCEPTOR_ERROR_CTOR(read_before_serialization, ReadBeforeSerialization)
  NXR_INTERCEPTOR_ERROR_CTOR(read_after_serialization, ReadAfterSerialization)
  NXR_INTERCEPTOR_ERROR_CTOR(modify_before_retry_loop, ModifyBeforeRetryLoop)
  NXR_INTERCEPTOR_ERROR_CTOR(read_before_attempt, ReadBeforeAttempt)
  NXR_INTERCEPTOR_ERROR_CTOR(modify_before_signing, ModifyBeforeSigning)
  NXR_INTERCEPTOR_ERROR_CTOR(read_before_signing, ReadBeforeSigning)
  NXR_INTERCEPTOR_ERROR_CTOR(read_after_signing, ReadAfterSigning)
  NXR_INTERCEPTOR_ERROR_CTOR(modify_before_transmit, ModifyBeforeTransmit)
  NXR_INTERCEPTOR_ERROR_CTOR(read_before_transmit, ReadBeforeTransmit)
  NXR_INTERCEPTOR_ERROR_CTOR(read_after_transmit, ReadAfterTransmit)
  NXR_INTERCEPTOR_ERROR_CTOR(modify_before_deserialization, ModifyBeforeDeserialization)
  NXR_INTERCEPTOR_ERROR_CTOR(read_before_deserialization, ReadBeforeDeserialization)
  NXR_INTERCEPTOR_ERROR_CTOR(read_after_deserialization, ReadAfterDeserialization)
  NXR_INTERCEPTOR_ERROR_CTOR(modify_before_attempt_completion, ModifyBeforeAttemptCompletion)
  NXR_INTERCEPTOR_ERROR_CTOR(read_after_attempt, ReadAfterAttempt)
  NXR_INTERCEPTOR_ERROR_CTOR(modify_before_completion, ModifyBeforeCompletion)
  NXR_INTERCEPTOR_ERROR_CTOR(read_after_execution, ReadAfterExecution)
#undef NXR_INTERCEPTOR_ERROR_CTOR

  // An access to a part of the context that does not exist in the current phase.
  static InterceptorError invalid_request_access() { return InterceptorError(ErrorKind::InvalidRequestAccess, {}, {}); }
  // No name or source is stored, so source() returns null and the message is the fixed text alone.
  static InterceptorError invalid_response_access() { return InterceptorError(ErrorKind::InvalidResponseAccess, {}, {}); }
  static InterceptorError invalid_input_access() { return InterceptorError(ErrorKind::InvalidInputAccess, {}, {}); }
  static InterceptorError invalid_output_access() { return InterceptorError(ErrorKind::InvalidOutputAccess, {}, {}); }

  ErrorKind kind() const { return kind_; }
  // Empty for the access errors; a hook error made by a factory has a value, even when that name
  // is an empty string.
  const std::optional<std::string>& interceptor_name() const { return interceptor_name_; }

  // The name (for a hook kind) and the kind's fixed text; never the source.
  std::string message() const;
  // The error keeps ownership. The pointer is null when no source was given and must not be used
  // after this object is gone.
  const ::base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  void fmt_debug(::base::DebugFormatter& f) const;
  std::string to_string() const { return message(); }

 private:
  ErrorKind kind_;
  std::optional<std::string> interceptor_name_;
  // Optional because an access error has no underlying cause, while a failed hook passes one on.
  std::optional<::base::BoxError> source_;
};

// An interceptor's own error with a context text; displays the context alone.
class ContextAttachedError {
 public:
  // Takes both arguments by value and moves them in, so the new error owns the context and the
  // original error.
  ContextAttachedError(std::string context, ::base::BoxError source)
      : context_(std::move(context)), source_(std::move(source)) {}

  std::string message() const { return context_; }
  // A source is a required constructor argument, so there is no empty case to test for here as
  // there is in InterceptorError.
  const ::base::DynError* source() const { return source_.get(); }
  // Shows context and source together, which the message does not.
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("ContextAttachedError").field("context", context_).field("source", source_).finish();
  }
  std::string to_string() const { return message(); }

 private:
  std::string context_;
  ::base::BoxError source_;
};

}  // namespace nxr_trelk_runtime_api::client::interceptors::error

BASE_FMT_DISPLAY(nxr_trelk_runtime_api::client::interceptors::error::InterceptorError);
BASE_FMT_DISPLAY(nxr_trelk_runtime_api::client::interceptors::error::ContextAttachedError);
