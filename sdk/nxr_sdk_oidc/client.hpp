#pragma once
// The OIDC client: one shared, read-only handle to its configuration and client-level plugins,
// and the entries of its three operations. Client::from_conf throws std::logic_error "Invalid
// client configuration: …" for a configuration without a behaviour version or with plugins that
// fail validation (programming errors, caught where the task ends).
//
//   auto client = client::Client::new_(sdk_config);              // or from_conf(config)
//   auto token = co_await client.create_token().client_id(id).grant_type("refresh_token")
//                    .refresh_token(refresh).send();

#include <memory>

#include "nxr_sdk_oidc/client/handle.hpp"
#include "nxr_sdk_oidc/config.hpp"
#include "nxr_sdk_oidc/operation/create_token/builders.hpp"
#include "nxr_sdk_oidc/operation/register_client/builders.hpp"
#include "nxr_sdk_oidc/operation/start_device_authorization/builders.hpp"
#include "nxr_types/sdk_config.hpp"

namespace nxr_sdk_oidc::client {

class Client {
 public:
  using Inner = nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>;

  // The client-level plugins in their order (defaults, service plugin, the configuration's static
  // plugin, no-auth, metrics, the caller's), validated once.
  static Client from_conf(const config::Config& conf) { return Client(Inner::from_conf(conf)); }
  // from_conf of the shared configuration, converted.
  static Client new_(const nxr_types::sdk_config::SdkConfig& sdk) { return from_conf(config::Builder::from(sdk).build()); }

  operation::register_client::builders::RegisterClientFluentBuilder register_client() const {
    return operation::register_client::builders::RegisterClientFluentBuilder(handle());
  }
  operation::start_device_authorization::builders::StartDeviceAuthorizationFluentBuilder start_device_authorization() const {
    return operation::start_device_authorization::builders::StartDeviceAuthorizationFluentBuilder(handle());
  }
  operation::create_token::builders::CreateTokenFluentBuilder create_token() const {
    return operation::create_token::builders::CreateTokenFluentBuilder(handle());
  }

  const config::Config& config() const { return inner_.config(); }
  const nxr_runtime::generated_client::RuntimePlugins& runtime_plugins() const { return inner_.runtime_plugins(); }
  const std::shared_ptr<const Handle>& handle() const { return inner_.handle(); }
  // Client { handle: Handle { .. } }
  void fmt_debug(::base::DebugFormatter& f) const { inner_.fmt_debug(f); }

 private:
  explicit Client(Inner inner) : inner_(std::move(inner)) {}
  Inner inner_;
};

}  // namespace nxr_sdk_oidc::client
