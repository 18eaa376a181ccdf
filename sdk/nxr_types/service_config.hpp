#pragma once
// Per-service settings looked up by key: the source a client asks for a setting of its own
// service (the environment and the selected profile, through nxr_config's EnvServiceConfig).
//
//   ServiceConfigKey key("sayloom", "endpoint_url", "NXR_ENDPOINT_URL");
//   std::optional<std::string> v = config.load_config(key);

#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_types::service_config {

// The three names of one service setting: the service's identifier, the profile key and the
// environment variable.
class ServiceConfigKey {
 public:
  ServiceConfigKey(std::string service_id, std::string profile_key, std::string env)
      : service_id_(std::move(service_id)), profile_key_(std::move(profile_key)), env_(std::move(env)) {}

  const std::string& service_id() const { return service_id_; }
  const std::string& profile() const { return profile_key_; }
  const std::string& env() const { return env_; }

  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("ServiceConfigKey")
        .field("service_id", service_id_)
        .field("profile_key", profile_key_)
        .field("env", env_)
        .finish();
  }

 private:
  std::string service_id_;
  std::string profile_key_;
  std::string env_;
};

// A source of per-service settings.
class LoadServiceConfig {
 public:
  virtual ~LoadServiceConfig() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  // The setting's value, or none.
  virtual std::optional<std::string> load_config(const ServiceConfigKey& key) const = 0;
};

}  // namespace nxr_types::service_config
