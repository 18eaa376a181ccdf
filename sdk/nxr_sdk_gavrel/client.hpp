#pragma once
// The token-service client: one shared handle to its Config and its client-level plugins, from
// which every operation starts. Client::from_conf throws std::logic_error "Invalid client
// configuration: …" for a configuration without a behaviour version or with plugins that fail
// validation (programming errors).
//
//   auto client = Client::from_conf(config::Builder::from(sdk_config).build());

#include "nxr_sdk_gavrel/config.hpp"
#include "nxr_sdk_gavrel/operation/assume_role.hpp"
#include "nxr_sdk_gavrel/operation/assume_role_with_web_identity.hpp"

namespace nxr_sdk_gavrel {

class Client : public nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS> {
  using Base = nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>;

 public:
  static Client from_conf(const config::Config& conf) { return Client(Base::from_conf(conf)); }

  // A new call with an empty input and no override.
  operation::assume_role::AssumeRoleFluentBuilder assume_role() const {
    return operation::assume_role::AssumeRoleFluentBuilder(handle());
  }
  operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityFluentBuilder assume_role_with_web_identity() const {
    return operation::assume_role_with_web_identity::AssumeRoleWithWebIdentityFluentBuilder(handle());
  }

 private:
  explicit Client(Base base) : Base(std::move(base)) {}
};

}  // namespace nxr_sdk_gavrel
