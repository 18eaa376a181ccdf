#pragma once
// The identity-pool client: one shared handle to its Config and its client-level plugins, from
// which every operation starts. Client::from_conf throws std::logic_error "Invalid client
// configuration: …" for a configuration without a behaviour version or with plugins that fail
// validation (programming errors).
//
//   auto client = Client::from_conf(config::Builder().behavior_version(v).region(r).build());
//   auto id = co_await client.get_id().identity_pool_id(pool).send();
//   auto creds = co_await client.get_credentials_for_identity().identity_id(*id->identity_id).send();

#include "nxr_sdk_pelvaneidentity/config.hpp"
#include "nxr_sdk_pelvaneidentity/operation/get_credentials_for_identity.hpp"
#include "nxr_sdk_pelvaneidentity/operation/get_id.hpp"

namespace nxr_sdk_pelvaneidentity {

class Client : public nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS> {
 public:
  using Base = nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS>;
  static Client from_conf(const config::Config& conf) { return Client(Base::from_conf(conf)); }

  operation::get_id::GetIdFluentBuilder get_id() const { return operation::get_id::GetIdFluentBuilder(handle()); }
  operation::get_credentials_for_identity::GetCredentialsForIdentityFluentBuilder get_credentials_for_identity() const {
    return operation::get_credentials_for_identity::GetCredentialsForIdentityFluentBuilder(handle());
  }

 private:
  explicit Client(Base base) : Base(std::move(base)) {}
};

}  // namespace nxr_sdk_pelvaneidentity
