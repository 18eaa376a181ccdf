#include "nxr_config/env_service_config.hpp"

#include "nxr_runtime/env_config/value.hpp"

namespace nxr_config::env_service_config {

namespace {

const std::shared_ptr<const EnvConfigSections>& empty_sections() {
  static const auto* empty = new std::shared_ptr<const EnvConfigSections>(std::make_shared<const EnvConfigSections>());
  return *empty;
}

}  // namespace

EnvServiceConfig::EnvServiceConfig(nxr_types::os_shim_internal::Env env, std::shared_ptr<const EnvConfigSections> sections)
    : env_(std::move(env)), sections_(sections ? std::move(sections) : empty_sections()) {}

std::optional<std::string> EnvServiceConfig::load_config(const nxr_types::service_config::ServiceConfigKey& key) const {
  auto found = nxr_runtime::env_config::value::EnvConfigValue()
                   .env(key.env())
                   .profile(key.profile())
                   .service_id(key.service_id())
                   .load(env_, sections_.get());
  if (!found) return std::nullopt;
  return std::move(found->value).into_string();
}

void EnvServiceConfig::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("EnvServiceConfig").field("env", env_).field("env_config_sections", *sections_).finish();
}

}  // namespace nxr_config::env_service_config
