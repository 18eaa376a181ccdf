#include "orvn_sayloom_client/config.hpp"

namespace orvn_sayloom_client::config {

Builder Builder::from(const nxr_types::sdk_config::SdkConfig& sdk) {
  Builder b;
  b.parts_.fill_common_from(sdk);
  b.set_token_provider(sdk.token_provider());
  b.set_app_name(sdk.app_name());
  return b;
}

}  // namespace orvn_sayloom_client::config
