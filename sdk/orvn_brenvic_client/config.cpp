#include "orvn_brenvic_client/config.hpp"

namespace orvn_brenvic_client::config {

Builder Builder::from(const nxr_types::sdk_config::SdkConfig& sdk) {
  Builder b;
  b.set_credentials_provider(sdk.credentials_provider());
  b.set_region(sdk.region());
  b.parts_.fill_common_from(sdk);
  b.set_app_name(sdk.app_name());
  return b;
}

}  // namespace orvn_brenvic_client::config
