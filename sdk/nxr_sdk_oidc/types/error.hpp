#pragma once
// The modelled error shapes of the OIDC service: the OAuth 2.0 error members ("error",
// "error_description"), the service's "Message" and, for two shapes, a "reason", with the
// response's error metadata. Each shape is its own type:
//
//   auto shape = SlowDownException::builder().message("wait").meta(metadata).build();
//   shape.to_string();            // "SlowDownException: wait"
//
// Display: the shape's name, then ": " and the message when there is one.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/debug.hpp"
#include "nxr_sdk_oidc/types.hpp"
#include "nxr_trelk_types/error/metadata.hpp"

namespace nxr_sdk_oidc::types::error {

using nxr_trelk_types::error::metadata::ErrorMetadata;

template <class Tag>
class ShapeBuilder;

// A shape's display text: "SlowDownException", or "SlowDownException: <message>".
inline std::string display_text(std::string_view name, const std::optional<std::string>& message) {
  return message ? std::string(name) + ": " + *message : std::string(name);
}

// A shape whose `Tag` gives its name and its reason enumeration (void for none).
template <class Tag>
class Shape : public nxr_trelk_types::error::metadata::ProvideErrorMetadata {
 public:
  static constexpr bool has_reason = !std::is_void_v<typename Tag::Reason>;
  using Reason = std::conditional_t<has_reason, typename Tag::Reason, std::monostate>;

  static ShapeBuilder<Tag> builder();
  static constexpr std::string_view name() { return Tag::name; }

  const std::optional<std::string>& get_error() const { return error_; }
  const std::optional<Reason>& get_reason() const
    requires has_reason
  {
    return reason_;
  }
  const std::optional<std::string>& get_error_description() const { return error_description_; }
  const std::optional<std::string>& get_message() const { return message_; }
  const ErrorMetadata& meta() const override { return meta_; }

  // "SlowDownException" / "SlowDownException: <message>"
  std::string message() const { return display_text(Tag::name, message_); }
  std::string to_string() const { return message(); }
  // SlowDownException { error: None, error_description: None, message: None, meta: ErrorMetadata { .. } }
  void fmt_debug(::base::DebugFormatter& f) const {
    auto s = f.debug_struct(Tag::name);
    s.field("error", error_);
    if constexpr (has_reason) s.field("reason", reason_);
    s.field("error_description", error_description_).field("message", message_).field("meta", meta_);
    s.finish();
  }

 private:
  friend class ShapeBuilder<Tag>;
  std::optional<std::string> error_;
  [[no_unique_address]] std::conditional_t<has_reason, std::optional<Reason>, std::monostate> reason_;
  std::optional<std::string> error_description_;
  std::optional<std::string> message_;
  ErrorMetadata meta_;
};

template <class Tag>
class ShapeBuilder {
 public:
  using Reason = typename Shape<Tag>::Reason;

  ShapeBuilder& error(std::optional<std::string> v) {
    shape_.error_ = std::move(v);
    return *this;
  }
  ShapeBuilder& reason(std::optional<Reason> v)
    requires Shape<Tag>::has_reason
  {
    shape_.reason_ = std::move(v);
    return *this;
  }
  ShapeBuilder& error_description(std::optional<std::string> v) {
    shape_.error_description_ = std::move(v);
    return *this;
  }
  ShapeBuilder& message(std::optional<std::string> v) {
    shape_.message_ = std::move(v);
    return *this;
  }
  ShapeBuilder& meta(ErrorMetadata v) {
    shape_.meta_ = std::move(v);
    return *this;
  }
  const std::optional<std::string>& get_message() const { return shape_.message_; }
  // Empty metadata when none was set.
  Shape<Tag> build() && { return std::move(shape_); }

 private:
  Shape<Tag> shape_;
};

template <class Tag>
ShapeBuilder<Tag> Shape<Tag>::builder() {
  return ShapeBuilder<Tag>();
}

struct AccessDeniedExceptionTag {
  static constexpr std::string_view name = "AccessDeniedException";
  using Reason = types::AccessDeniedExceptionReason;
};
using AccessDeniedException = Shape<AccessDeniedExceptionTag>;
using AccessDeniedExceptionBuilder = ShapeBuilder<AccessDeniedExceptionTag>;

struct AuthorizationPendingExceptionTag {
  static constexpr std::string_view name = "AuthorizationPendingException";
  using Reason = void;
};
using AuthorizationPendingException = Shape<AuthorizationPendingExceptionTag>;
using AuthorizationPendingExceptionBuilder = ShapeBuilder<AuthorizationPendingExceptionTag>;

struct ExpiredTokenExceptionTag {
  static constexpr std::string_view name = "ExpiredTokenException";
  using Reason = void;
};
using ExpiredTokenException = Shape<ExpiredTokenExceptionTag>;
using ExpiredTokenExceptionBuilder = ShapeBuilder<ExpiredTokenExceptionTag>;

struct InternalServerExceptionTag {
  static constexpr std::string_view name = "InternalServerException";
  using Reason = void;
};
using InternalServerException = Shape<InternalServerExceptionTag>;
using InternalServerExceptionBuilder = ShapeBuilder<InternalServerExceptionTag>;

struct InvalidClientExceptionTag {
  static constexpr std::string_view name = "InvalidClientException";
  using Reason = void;
};
using InvalidClientException = Shape<InvalidClientExceptionTag>;
using InvalidClientExceptionBuilder = ShapeBuilder<InvalidClientExceptionTag>;

struct InvalidClientMetadataExceptionTag {
  static constexpr std::string_view name = "InvalidClientMetadataException";
  using Reason = void;
};
using InvalidClientMetadataException = Shape<InvalidClientMetadataExceptionTag>;
using InvalidClientMetadataExceptionBuilder = ShapeBuilder<InvalidClientMetadataExceptionTag>;

struct InvalidGrantExceptionTag {
  static constexpr std::string_view name = "InvalidGrantException";
  using Reason = void;
};
using InvalidGrantException = Shape<InvalidGrantExceptionTag>;
using InvalidGrantExceptionBuilder = ShapeBuilder<InvalidGrantExceptionTag>;

struct InvalidRedirectUriExceptionTag {
  static constexpr std::string_view name = "InvalidRedirectUriException";
  using Reason = void;
};
using InvalidRedirectUriException = Shape<InvalidRedirectUriExceptionTag>;
using InvalidRedirectUriExceptionBuilder = ShapeBuilder<InvalidRedirectUriExceptionTag>;

struct InvalidRequestExceptionTag {
  static constexpr std::string_view name = "InvalidRequestException";
  using Reason = types::InvalidRequestExceptionReason;
};
using InvalidRequestException = Shape<InvalidRequestExceptionTag>;
using InvalidRequestExceptionBuilder = ShapeBuilder<InvalidRequestExceptionTag>;

struct InvalidScopeExceptionTag {
  static constexpr std::string_view name = "InvalidScopeException";
  using Reason = void;
};
using InvalidScopeException = Shape<InvalidScopeExceptionTag>;
using InvalidScopeExceptionBuilder = ShapeBuilder<InvalidScopeExceptionTag>;

struct SlowDownExceptionTag {
  static constexpr std::string_view name = "SlowDownException";
  using Reason = void;
};
using SlowDownException = Shape<SlowDownExceptionTag>;
using SlowDownExceptionBuilder = ShapeBuilder<SlowDownExceptionTag>;

struct UnauthorizedClientExceptionTag {
  static constexpr std::string_view name = "UnauthorizedClientException";
  using Reason = void;
};
using UnauthorizedClientException = Shape<UnauthorizedClientExceptionTag>;
using UnauthorizedClientExceptionBuilder = ShapeBuilder<UnauthorizedClientExceptionTag>;

struct UnsupportedGrantTypeExceptionTag {
  static constexpr std::string_view name = "UnsupportedGrantTypeException";
  using Reason = void;
};
using UnsupportedGrantTypeException = Shape<UnsupportedGrantTypeExceptionTag>;
using UnsupportedGrantTypeExceptionBuilder = ShapeBuilder<UnsupportedGrantTypeExceptionTag>;

// Raised by none of this client's operations; it exists inside the service-wide error only.
class InvalidRequestRegionException : public nxr_trelk_types::error::metadata::ProvideErrorMetadata {
 public:
  InvalidRequestRegionException(std::optional<std::string> error, std::optional<std::string> error_description,
                                std::optional<std::string> endpoint, std::optional<std::string> region,
                                std::optional<std::string> message, ErrorMetadata meta)
      : error_(std::move(error)),
        error_description_(std::move(error_description)),
        endpoint_(std::move(endpoint)),
        region_(std::move(region)),
        message_(std::move(message)),
        meta_(std::move(meta)) {}
  static constexpr std::string_view name() { return "InvalidRequestRegionException"; }
  const std::optional<std::string>& get_error() const { return error_; }
  const std::optional<std::string>& get_error_description() const { return error_description_; }
  const std::optional<std::string>& get_endpoint() const { return endpoint_; }
  const std::optional<std::string>& get_region() const { return region_; }
  const std::optional<std::string>& get_message() const { return message_; }
  const ErrorMetadata& meta() const override { return meta_; }
  std::string message() const { return display_text(name(), message_); }
  std::string to_string() const { return message(); }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct(name())
        .field("error", error_)
        .field("error_description", error_description_)
        .field("endpoint", endpoint_)
        .field("region", region_)
        .field("message", message_)
        .field("meta", meta_)
        .finish();
  }

 private:
  std::optional<std::string> error_;
  std::optional<std::string> error_description_;
  std::optional<std::string> endpoint_;
  std::optional<std::string> region_;
  std::optional<std::string> message_;
  ErrorMetadata meta_;
};

}  // namespace nxr_sdk_oidc::types::error
