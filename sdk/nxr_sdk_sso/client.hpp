#pragma once
// The single-sign-on portal client: one shared handle to its Config and its client-level
// plugins, from which every operation starts. Client::from_conf throws std::logic_error
// "Invalid client configuration: …" for a configuration without a behaviour version or with
// plugins that fail validation (programming errors).
//
//   auto client = Client::from_conf(config::Builder::from(sdk_config).build());
//   auto out = co_await client.get_role_credentials().role_name(r).account_id(a).access_token(t).send();

#include "nxr_sdk_sso/config.hpp"
#include "nxr_sdk_sso/operation/get_role_credentials.hpp"

namespace nxr_sdk_sso {

class Client : public nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS> {
 public:
  using Base = nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>;
  static Client from_conf(const config::Config& conf) { return Client(Base::from_conf(conf)); }
  // The client of a shared configuration.
  static Client new_(const nxr_types::sdk_config::SdkConfig& sdk_config) {
    return from_conf(config::Builder::from(sdk_config).build());
  }

  operation::get_role_credentials::GetRoleCredentialsFluentBuilder get_role_credentials() const {
    return operation::get_role_credentials::GetRoleCredentialsFluentBuilder(handle());
  }

 private:
  explicit Client(Base base) : Base(std::move(base)) {}
};

}  // namespace nxr_sdk_sso
