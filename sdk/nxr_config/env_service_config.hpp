#pragma once
// Per-service settings from the environment and the selected profile: the service configuration
// every client built from an SdkConfig asks for settings of its own service (service variable,
// global variable, the profile's services section, then the profile key).
//
//   EnvServiceConfig config(env, sections);   // sections shared, never copied
//   config.load_config(ServiceConfigKey("sayloom", "endpoint_url", "NXR_ENDPOINT_URL"));

#include <memory>
#include <optional>
#include <string>

#include "base/debug.hpp"
#include "nxr_runtime/env_config/section.hpp"
#include "nxr_types/os_shim_internal.hpp"
#include "nxr_types/service_config.hpp"

namespace nxr_config::env_service_config {

using nxr_runtime::env_config::section::EnvConfigSections;

class EnvServiceConfig final : public nxr_types::service_config::LoadServiceConfig {
 public:
  // A null `sections` counts as an empty profile set.
  EnvServiceConfig(nxr_types::os_shim_internal::Env env, std::shared_ptr<const EnvConfigSections> sections);

  const nxr_types::os_shim_internal::Env& env() const { return env_; }
  const std::shared_ptr<const EnvConfigSections>& env_config_sections() const { return sections_; }

  std::optional<std::string> load_config(const nxr_types::service_config::ServiceConfigKey& key) const override;

  // EnvServiceConfig { env: Env(Real), env_config_sections: EnvConfigSections { .. } }: the
  // sections by name only, never a value.
  void fmt_debug(base::DebugFormatter& f) const override;

 private:
  nxr_types::os_shim_internal::Env env_;
  std::shared_ptr<const EnvConfigSections> sections_;
};

}  // namespace nxr_config::env_service_config
