#include "nxr_sdk_pelvaneidentity/config.hpp"

#include "nxr_sdk_pelvaneidentity/config/auth.hpp"
#include "nxr_sdk_pelvaneidentity/config/endpoint.hpp"

namespace nxr_sdk_pelvaneidentity::config {

void install_service_resolvers(nxr_runtime::generated_client::RuntimeComponentsBuilder& components) {
  components.set_auth_scheme_option_resolver(auth::DowncastParams(auth::default_auth_scheme_resolver()));
  components.set_endpoint_resolver(endpoint::DowncastParams(std::make_shared<const endpoint::DefaultResolver>()));
}

}  // namespace nxr_sdk_pelvaneidentity::config
