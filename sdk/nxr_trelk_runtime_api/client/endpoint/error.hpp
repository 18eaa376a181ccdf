#pragma once
// The failure of applying a resolved endpoint to a request URI.

#include <memory>
#include <string>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace nxr_trelk_runtime_api::client::endpoint::error {

class InvalidEndpointError {
 public:
  struct EndpointMustHaveScheme {};
  struct FailedToConstructAuthority {
    std::string authority;
    std::shared_ptr<const ::base::BoxError> source;
  };
  struct FailedToConstructUri {
    ::base::BoxError source;
  };
  using Kind = std::variant<EndpointMustHaveScheme, FailedToConstructAuthority, FailedToConstructUri>;

  static InvalidEndpointError endpoint_must_have_scheme() { return InvalidEndpointError(EndpointMustHaveScheme{}); }
  static InvalidEndpointError failed_to_construct_authority(std::string authority, ::base::BoxError source) {
    return InvalidEndpointError(FailedToConstructAuthority{std::move(authority),
                                                           std::make_shared<const ::base::BoxError>(std::move(source))});
  }
  static InvalidEndpointError failed_to_construct_uri(::base::BoxError source) {
    return InvalidEndpointError(FailedToConstructUri{std::move(source)});
  }

  const Kind& kind() const { return kind_; }

  std::string message() const;
  const ::base::DynError* source() const;
  // InvalidEndpointError { kind: EndpointMustHaveScheme } / FailedToConstructAuthority { .. }
  void fmt_debug(::base::DebugFormatter& f) const;
  std::string to_string() const { return message(); }

 private:
  explicit InvalidEndpointError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

}  // namespace nxr_trelk_runtime_api::client::endpoint::error
