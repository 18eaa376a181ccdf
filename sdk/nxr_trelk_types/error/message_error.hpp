#pragma once
// The modelled error shapes that carry only a message, with the response's error metadata (the
// single-sign-on portal's and the identity-pool service's exceptions). Each shape is its own type
// through its tag, and its error code is its name:
//
//   struct NotAuthorizedExceptionTag { static constexpr std::string_view name = "NotAuthorizedException"; };
//   using NotAuthorizedException = MessageError<NotAuthorizedExceptionTag>;
//
//   auto e = NotAuthorizedException::builder().message("expired").meta(metadata).build();
//   e.to_string();   // "NotAuthorizedException: expired"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_types/error/metadata.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_trelk_types::error::message_error {

using metadata::ErrorMetadata;

template <class Tag>
class MessageErrorBuilder;

template <class Tag>
class MessageError : public metadata::ProvideErrorMetadata {
 public:
  using Builder = MessageErrorBuilder<Tag>;

  static Builder builder();
  static constexpr std::string_view name() { return Tag::name; }
  static constexpr std::string_view code() { return Tag::name; }

  const std::optional<std::string>& get_message() const { return message_; }
  const ErrorMetadata& meta() const override { return meta_; }
  // None is retryable by its model (throttling is told by its code).
  static std::optional<retry::ErrorKind> retryable_kind() { return std::nullopt; }

  // "NotAuthorizedException" / "NotAuthorizedException: <message>" (an empty message too)
  std::string message() const { return message_ ? std::string(Tag::name) + ": " + *message_ : std::string(Tag::name); }
  std::string to_string() const { return message(); }
  // NotAuthorizedException { message: Some(".."), meta: ErrorMetadata { .. } }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct(Tag::name).field("message", message_).field("meta", meta_).finish();
  }

 private:
  friend class MessageErrorBuilder<Tag>;
  std::optional<std::string> message_;
  ErrorMetadata meta_;
};

template <class Tag>
class MessageErrorBuilder {
 public:
  MessageErrorBuilder& set_message(std::optional<std::string> message) {
    shape_.message_ = std::move(message);
    return *this;
  }
  MessageErrorBuilder& message(std::string message) { return set_message(std::move(message)); }
  const std::optional<std::string>& get_message() const { return shape_.message_; }
  MessageErrorBuilder& meta(ErrorMetadata meta) {
    shape_.meta_ = std::move(meta);
    return *this;
  }
  // Empty metadata when none was set; the message stays absent when none was.
  MessageError<Tag> build() && { return std::move(shape_); }

 private:
  MessageError<Tag> shape_;
};

template <class Tag>
MessageErrorBuilder<Tag> MessageError<Tag>::builder() {
  return MessageErrorBuilder<Tag>();
}

}  // namespace nxr_trelk_types::error::message_error
