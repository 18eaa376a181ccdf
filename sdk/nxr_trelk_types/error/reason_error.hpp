#pragma once
// The modelled error shapes that carry a message and an optional reason, with the response's
// error metadata (the completion service's access-denied, internal-server, throttling and
// validation errors). Each shape is its own type through its tag:
//
//   struct ThrottlingErrorTag {
//     static constexpr std::string_view name = "ThrottlingError";
//     static constexpr std::string_view code = "ThrottlingException";
//     using Reason = ThrottlingExceptionReason;
//     static constexpr std::optional<ErrorKind> retryable_kind = ErrorKind::ThrottlingError;
//   };
//   using ThrottlingError = ReasonError<ThrottlingErrorTag>;
//
//   ThrottlingError e = ...;  e.to_string();   // "ThrottlingError [ThrottlingException]: <message>"
//
// A tag may leave `code` empty (the text is then "<name>: <message>"), name its reason field
// otherwise (`reason_field`, "reason" by default), or have no reason field at all (Reason is
// NoReason).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_types/error/metadata.hpp"
#include "nxr_trelk_types/error/operation.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_types::error::reason_error {

using metadata::ErrorMetadata;

// The Reason of a shape without a reason field.
struct NoReason {
  bool operator==(const NoReason&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const { f.write("NoReason"); }
};

template <class Tag>
class ReasonErrorBuilder;

template <class Tag>
class ReasonError : public metadata::ProvideErrorMetadata {
 public:
  using Reason = typename Tag::Reason;
  using Builder = ReasonErrorBuilder<Tag>;

  static Builder builder();
  static constexpr std::string_view name() { return Tag::name; }
  static constexpr std::string_view code() { return Tag::code; }
  static constexpr std::optional<retry::ErrorKind> retryable_kind() { return Tag::retryable_kind; }

  // The message of the body's "message" (possibly empty).
  const std::string& get_message() const { return message_; }
  const std::optional<Reason>& get_reason() const { return reason_; }
  const ErrorMetadata& meta() const override { return meta_; }

  // "<name> [<code>]: <message>" ("<name>: <message>" without a code), the separator written
  // also before an empty message.
  std::string message() const {
    if (Tag::code.empty()) return std::string(Tag::name) + ": " + message_;
    return std::string(Tag::name) + " [" + std::string(Tag::code) + "]: " + message_;
  }
  std::string to_string() const { return message(); }
  // ThrottlingError { message: "..", reason: Some(..), meta: ErrorMetadata { .. } }
  void fmt_debug(::base::DebugFormatter& f) const {
    auto s = f.debug_struct(Tag::name);
    s.field("message", message_);
    if constexpr (!std::is_same_v<Reason, NoReason>) s.field(reason_field(), reason_);
    s.field("meta", meta_).finish();
  }
  bool operator==(const ReasonError&) const = default;

 private:
  friend class ReasonErrorBuilder<Tag>;
  static constexpr std::string_view reason_field() {
    if constexpr (requires { Tag::reason_field; }) {
      return Tag::reason_field;
    } else {
      return "reason";
    }
  }
  std::string message_;
  std::optional<Reason> reason_;
  ErrorMetadata meta_;
};

template <class Tag>
class ReasonErrorBuilder {
 public:
  using Reason = typename Tag::Reason;

  ReasonErrorBuilder& message(std::string v) {
    message_ = std::move(v);
    return *this;
  }
  ReasonErrorBuilder& set_message(std::optional<std::string> v) {
    message_ = std::move(v);
    return *this;
  }
  ReasonErrorBuilder& reason(Reason v) {
    reason_ = std::move(v);
    return *this;
  }
  ReasonErrorBuilder& set_reason(std::optional<Reason> v) {
    reason_ = std::move(v);
    return *this;
  }
  // Replaces the whole metadata.
  ReasonErrorBuilder& meta(ErrorMetadata v) {
    meta_ = std::move(v);
    return *this;
  }
  const std::optional<std::string>& get_message() const { return message_; }
  const std::optional<Reason>& get_reason() const { return reason_; }
  // The correction of a read shape: an unset message becomes the empty text.
  ReasonErrorBuilder& correct_errors() {
    if (!message_) message_ = std::string();
    return *this;
  }
  // Fails when the message is unset; an unset meta is empty metadata.
  std::expected<ReasonError<Tag>, operation::BuildError> build() && {
    if (!message_) {
      return std::unexpected(operation::BuildError::missing_field(
          "message", "message was not specified but it is required when building " + std::string(Tag::name)));
    }
    ReasonError<Tag> out;
    out.message_ = std::move(*message_);
    out.reason_ = std::move(reason_);
    out.meta_ = meta_ ? std::move(*meta_) : ErrorMetadata();
    return out;
  }

 private:
  std::optional<std::string> message_;
  std::optional<Reason> reason_;
  std::optional<ErrorMetadata> meta_;
};

template <class Tag>
ReasonErrorBuilder<Tag> ReasonError<Tag>::builder() {
  return ReasonErrorBuilder<Tag>();
}

}  // namespace nxr_trelk_types::error::reason_error

// One shape of a client's table, X(Type, "Code", Reason, retry kind, snake): the tag, `Type`,
// `TypeBuilder` and the correction step `snake_exception_correct_errors` (an unset message
// becomes the empty text). Expanded inside the client's types::error namespace.
#define NXR_REASON_ERROR_SHAPE(Type, code_text, ReasonType, kind, snake)                                     \
  struct Type##Tag {                                                                                      \
    static constexpr std::string_view name = #Type;                                                       \
    static constexpr std::string_view code = code_text;                                                   \
    using Reason = ReasonType;                                                                            \
    static constexpr std::optional<::nxr_trelk_types::retry::ErrorKind> retryable_kind = kind;            \
  };                                                                                                      \
  using Type = ::nxr_trelk_types::error::reason_error::ReasonError<Type##Tag>;                            \
  using Type##Builder = ::nxr_trelk_types::error::reason_error::ReasonErrorBuilder<Type##Tag>;            \
  inline Type##Builder snake##_exception_correct_errors(Type##Builder builder) {                          \
    return std::move(builder.correct_errors());                                                           \
  }

// One shape of a client's table without a retry kind or correction step, X(Type, "Code",
// Reason, "field"): the tag, `Type` and `TypeBuilder`. An empty code leaves it out of the text;
// the field name is the reason's name in the debug form (ignored for NoReason).
#define NXR_MESSAGE_ERROR_SHAPE(Type, code_text, ReasonType, field)                                  \
  struct Type##Tag {                                                                              \
    static constexpr std::string_view name = #Type;                                               \
    static constexpr std::string_view code = code_text;                                           \
    static constexpr std::string_view reason_field = field;                                       \
    using Reason = ReasonType;                                                                    \
    static constexpr std::optional<::nxr_trelk_types::retry::ErrorKind> retryable_kind = std::nullopt; \
  };                                                                                              \
  using Type = ::nxr_trelk_types::error::reason_error::ReasonError<Type##Tag>;                    \
  using Type##Builder = ::nxr_trelk_types::error::reason_error::ReasonErrorBuilder<Type##Tag>;
