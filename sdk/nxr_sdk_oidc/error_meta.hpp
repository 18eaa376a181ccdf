#pragma once
// The OIDC service's error as a whole: one variant per shape of the service, then Unhandled.
// Each operation error converts into it. Display as the operation errors; the modelled variants
// have no source (a chain prints the shape's text once), Unhandled has its cause.

#include <string>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_sdk_oidc/error.hpp"
#include "nxr_sdk_oidc/operation/create_token/error.hpp"
#include "nxr_sdk_oidc/operation/register_client/error.hpp"
#include "nxr_sdk_oidc/operation/start_device_authorization/error.hpp"
#include "nxr_sdk_oidc/types/error.hpp"

namespace nxr_sdk_oidc::error_meta {

class Error final : public nxr_trelk_types::error::metadata::ProvideErrorMetadata {
 public:
  using Kind = std::variant<types::error::AccessDeniedException, types::error::AuthorizationPendingException,
                            types::error::ExpiredTokenException, types::error::InternalServerException,
                            types::error::InvalidClientException, types::error::InvalidClientMetadataException,
                            types::error::InvalidGrantException, types::error::InvalidRedirectUriException,
                            types::error::InvalidRequestException, types::error::InvalidRequestRegionException,
                            types::error::InvalidScopeException, types::error::SlowDownException,
                            types::error::UnauthorizedClientException, types::error::UnsupportedGrantTypeException,
                            error::Unhandled>;

  explicit Error(Kind kind) : kind_(std::move(kind)) {}
  Error(operation::create_token::CreateTokenError e);
  Error(operation::register_client::RegisterClientError e);
  Error(operation::start_device_authorization::StartDeviceAuthorizationError e);

  const Kind& kind() const { return kind_; }
  const nxr_trelk_types::error::metadata::ErrorMetadata& meta() const override;
  std::string message() const;
  std::string to_string() const { return message(); }
  const ::base::DynError* source() const;
  // SlowDownException(SlowDownException { .. }) / Unhandled(Unhandled { .. })
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  Kind kind_;
};

}  // namespace nxr_sdk_oidc::error_meta
