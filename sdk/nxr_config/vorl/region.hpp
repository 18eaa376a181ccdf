#pragma once
// The region of the compute instance, from the metadata service's placement document. Never
// fails: disabled ("NXR_KV7_METADATA_DISABLED"), unreachable or answering an error, it answers
// none.

#include <optional>

#include "nxr_config/meta/region.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_config/vorl/client.hpp"

namespace nxr_config::vorl::region {

class VorlRegionProvider final : public meta::region::ProvideRegion {
 public:
  class Builder;
  static Builder builder();

  VorlRegionProvider(client::Client client, provider_config::Env env) : client_(std::move(client)), env_(std::move(env)) {}
  // Inside the debug span "vorl_load_region".
  meta::region::future::ProvideRegion region() const override;
  // VorlRegionProvider { client: "VORL client truncated for readability", env: Env(Real) }
  void fmt_debug(base::DebugFormatter& f) const override;

 private:
  client::Client client_;
  provider_config::Env env_;
};

class VorlRegionProvider::Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& config) && {
    config_ = config;
    return std::move(*this);
  }
  Builder vorl_client(client::Client client) && {
    client_ = std::move(client);
    return std::move(*this);
  }
  // Sends nothing.
  VorlRegionProvider build() && {
    auto config = config_ ? std::move(*config_) : provider_config::ProviderConfig::default_();
    auto client = client_ ? std::move(*client_) : client::Client::builder().configure(config).build();
    return VorlRegionProvider(std::move(client), config.env());
  }

 private:
  std::optional<provider_config::ProviderConfig> config_;
  std::optional<client::Client> client_;
};

inline VorlRegionProvider::Builder VorlRegionProvider::builder() { return Builder(); }

}  // namespace nxr_config::vorl::region
