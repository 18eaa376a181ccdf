/*
 * Generates the exception types from one table and one pair of class templates. A tag struct
 * supplies the constants that differ, while the exception and its builder hold the message and
 * metadata of a single response. A reader fills the builder, and build moves the contents into the
 * exception, whose display is put together on demand from the tag's head and the stored message.
 */
#pragma once
// The token service's seven modelled exceptions. Each has an optional message and the error
// metadata of its response, a builder, and the display "<head>" or "<head>: <message>":
//
//   auto e = IdpRejectedClaimException::builder().message("bad aud").build();
//   e.to_string();   // "IdpRejectedClaimException [IDPRejectedClaimException]: bad aud"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_types/error/metadata.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_sdk_gavrel::types::error {

using nxr_trelk_types::error::metadata::ErrorMetadata;
using nxr_trelk_types::retry::ErrorKind;

// Declared ahead because Exception names the builder as a return type and as a friend before its
// definition.
template <class Tag>
class ExceptionBuilder;

// `Tag` gives the name, the error code that selects it, the display head and the retry kind.
template <class Tag>
class Exception : public nxr_trelk_types::error::metadata::ProvideErrorMetadata {
 public:
  // Only declared here: the builder is still an incomplete type, so the body follows after its
  // definition.
  static ExceptionBuilder<Tag> builder();
  static constexpr std::string_view name() { return Tag::name; }
  // The code in the response, which can differ from name(): PackedPolicyTooLargeException has the
  // code "PackedPolicyTooLarge".
  static constexpr std::string_view error_code() { return Tag::code; }
  static constexpr std::optional<ErrorKind> retryable_kind() { return Tag::retryable; }

  // The bare message, or nothing when unset; message() below always puts the display head in
  // front.
  const std::optional<std::string>& message_field() const { return message_; }
  // Changes this message only; a message held in the metadata stays as it was.
  void set_message(std::optional<std::string> message) { message_ = std::move(message); }
  const ErrorMetadata& meta() const override { return meta_; }

  // "<head>" or "<head>: <message>"
  std::string message() const { return message_ ? std::string(Tag::head) + ": " + *message_ : std::string(Tag::head); }
  std::string to_string() const { return message(); }
  // ExpiredTokenException { message: Some(".."), meta: ErrorMetadata { .. } }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct(Tag::name).field("message", message_).field("meta", meta_).finish();
  }

 private:
  // Lets build write the private members; the metadata has no public setter on the exception.
  friend class ExceptionBuilder<Tag>;
  std::optional<std::string> message_;
  ErrorMetadata meta_;
};

template <class Tag>
class ExceptionBuilder {
 public:
  ExceptionBuilder& message(std::string m) {
    message_ = std::move(m);
    return *this;
  }
  // Unlike message, this can also clear an earlier value, by passing nullopt.
  ExceptionBuilder& set_message(std::optional<std::string> m) {
    message_ = std::move(m);
    return *this;
  }
  const std::optional<std::string>& get_message() const { return message_; }
  // Replaces any earlier metadata.
  ExceptionBuilder& meta(ErrorMetadata m) {
    meta_ = std::move(m);
    return *this;
  }
  // The empty metadata when none was given.
  Exception<Tag> build() && {
    // Moves both members out, so the builder shouldn't be reused afterwards.
    Exception<Tag> e;
    e.message_ = std::move(message_);
    e.meta_ = meta_ ? std::move(*meta_) : ErrorMetadata();
    return e;
  }

 private:
  std::optional<std::string> message_;
  std::optional<ErrorMetadata> meta_;
};

template <class Tag>
ExceptionBuilder<Tag> Exception<Tag>::builder() {
  return ExceptionBuilder<Tag>();
}

// X(Type, "code", "display head", retry kind)
#define NXR_GAVREL_EXCEPTIONS(X)                                                                                      \
  X(ExpiredTokenException, "ExpiredTokenException", "ExpiredTokenException", std::nullopt)                           \
  X(IdpCommunicationErrorException, "IDPCommunicationError",                                                         \
    "IdpCommunicationErrorException [IDPCommunicationErrorException]", ErrorKind::ServerError)                       \
  X(IdpRejectedClaimException, "IDPRejectedClaim", "IdpRejectedClaimException [IDPRejectedClaimException]",          \
    std::nullopt)                                                                                                    \
  X(InvalidIdentityTokenException, "InvalidIdentityToken", "InvalidIdentityTokenException", std::nullopt)            \
  X(MalformedPolicyDocumentException, "MalformedPolicyDocument", "MalformedPolicyDocumentException", std::nullopt)   \
  X(PackedPolicyTooLargeException, "PackedPolicyTooLarge", "PackedPolicyTooLargeException", std::nullopt)            \
  X(RegionDisabledException, "RegionDisabledException", "RegionDisabledException", std::nullopt)

// Turns one table row into a tag struct and two aliases: RegionDisabledException yields
// RegionDisabledExceptionTag, RegionDisabledException and RegionDisabledExceptionBuilder. Each tag
// makes a distinct type, so overloads and type lookups can tell the exceptions apart. As the names
// are aliases, they can't be forward-declared as classes.
#define NXR_GAVREL_EXCEPTION_TYPE(Type, code_text, head_text, kind)                  \
  struct Type##Tag {                                                                 \
    static constexpr std::string_view name = #Type;                                  \
    static constexpr std::string_view code = code_text;                              \
    static constexpr std::string_view head = head_text;                              \
    static constexpr std::optional<ErrorKind> retryable = kind;                      \
  };                                                                                 \
  using Type = Exception<Type##Tag>;                                                 \
  using Type##Builder = ExceptionBuilder<Type##Tag>;
// The table macro stays defined after this header, so a new row reaches each place that expands
// it; the generating macro is removed.
NXR_GAVREL_EXCEPTIONS(NXR_GAVREL_EXCEPTION_TYPE)
#undef NXR_GAVREL_EXCEPTION_TYPE

}  // namespace nxr_sdk_gavrel::types::error
