/*
 * Looks a setting up in the environment and in the selected profile, and describes the place it
 * was found in. `load` settles the two halves separately, the service-specific candidate beating
 * the global one inside its half, and chooses between the halves at the very end, so the trace
 * covers both even when the environment wins. Two small helpers spell the service id the way each
 * half needs it. The resulting EnvConfigSource feeds the trace lines through its debug form, the
 * validation errors through `to_string`, and `origin_of`, which reduces it to an Origin.
 */
#include "nxr_runtime/env_config/value.hpp"

#include "base/log.hpp"

namespace nxr_runtime::env_config::value {

namespace {

constexpr std::string_view log_target = "nxr_runtime::env_config";

using nxr_types::origin::Origin;

// What a trace line shows of a found value: its place only.
struct TracePair {
  // Held by reference, so a TracePair must not outlive the Found it points into; here it is a
  // temporary inside the trace call.
  const EnvConfigSource& source;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("").field(base::DebugRedacted{}).field(source).finish(); }
};

// Changes ASCII a-z and spaces and keeps any other byte, a hyphen included: "SSO OIDC" gives
// "SSO_OIDC".
std::string env_suffix(std::string_view service_id) {
  std::string out;
  out.reserve(service_id.size());
  for (char c : service_id) {
    if (c == ' ') {
      out.push_back('_');
    } else if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The reverse case, with a hyphen for a space: "SSO OIDC" gives "sso-oidc", the spelling looked
// for inside a services section.
std::string profile_service_name(std::string_view service_id) {
  std::string out;
  out.reserve(service_id.size());
  for (char c : service_id) {
    if (c == ' ') {
      out.push_back('-');
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string EnvConfigSource::to_string() const {
  std::string out = scope_ == Scope::Global ? std::string("global") : "service-specific (`" + service_id_ + "`)";
  out += location_ == Location::Environment ? std::string(" environment variable") : " profile (`" + profile_name_ + "`)";
  out += " key: `" + key_ + "`";
  return out;
}

void EnvConfigSource::fmt_debug(base::DebugFormatter& f) const {
  auto s = f.debug_struct("EnvConfigSource");
  s.field("key", key_);
  if (location_ == Location::Environment) {
    s.field("location", base::DebugRaw{"Environment"});
  } else {
    struct ProfileLocation {
      const std::string& name;
      void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Profile").field("name", name).finish(); }
    };
    s.field("location", ProfileLocation{profile_name_});
  }
  if (scope_ == Scope::Global) {
    s.field("scope", base::DebugRaw{"Global"});
  } else {
    struct ServiceScope {
      const std::string& id;
      void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("Service").field("service_id", id).finish(); }
    };
    s.field("scope", ServiceScope{service_id_});
  }
  s.finish();
}

std::optional<Found> EnvConfigValue::load(const nxr_types::os_shim_internal::Env& env,
                                          const section::EnvConfigSections* sections) const {
  std::optional<Found> from_env;
  if (environment_variable_) {
    const std::string& name = *environment_variable_;
    std::optional<Found> service;
    if (service_id_) {
      // "NXR_ENDPOINT_URL" with "Gavrel" gives "NXR_ENDPOINT_URL_GAVREL". The source records this
      // composed name as its key, next to the service id as the caller spelled it.
      std::string composed = name + "_" + env_suffix(*service_id_);
      if (auto v = env.get(composed)) {
        service = Found{base::CowStr::owned(std::move(*v)), EnvConfigSource::service_from_env(composed, *service_id_)};
      }
    }
    std::optional<Found> global;
    if (auto v = env.get(name)) global = Found{base::CowStr::owned(std::move(*v)), EnvConfigSource::global_from_env(name)};
    if (service) {
      from_env = std::move(service);
      // Reads the source through `from_env`, because `service` has just been moved from. The line
      // starts with the base name; the composed one shows up as the key inside the source.
      KIV_TRACE("(service env) {} = {}", name, base::debug_string(TracePair{from_env->source}));
    } else if (global) {
      from_env = std::move(global);
      KIV_TRACE("(global env) {} = {}", name, base::debug_string(TracePair{from_env->source}));
    } else {
      KIV_TRACE("(env) no value set for {}", name);
    }
  }

  std::optional<Found> from_profile;
  if (profile_key_ && sections != nullptr) {
    const std::string& key = *profile_key_;
    std::optional<Found> service;
    if (service_id_) {
      // The profile's `services` key names the section to search: `services = local` leads to
      // section `local`, sub-section `gavrel`, then the key. Without that key, or without a match
      // under it, the plain key below still applies.
      if (auto services = sections->get("services")) {
        property::PropertiesKey pk("services", std::string(*services), profile_service_name(*service_id_), key);
        if (auto v = sections->other_sections().get(pk)) {
          service = Found{base::CowStr::borrowed(*v),
                          EnvConfigSource::service_from_profile(key, sections->selected_profile(), *service_id_)};
        }
      }
    }
    std::optional<Found> global;
    // The value borrows from `sections`, which must therefore outlive the returned Found.
    if (auto v = sections->get(key)) {
      global = Found{base::CowStr::borrowed(*v), EnvConfigSource::global_from_profile(key, sections->selected_profile())};
    }
    if (service) {
      from_profile = std::move(service);
      KIV_TRACE("(service profile) {} = {}", key, base::debug_string(TracePair{from_profile->source}));
    } else if (global) {
      from_profile = std::move(global);
      KIV_TRACE("(global profile) {} = {}", key, base::debug_string(TracePair{from_profile->source}));
    } else {
      // This label is used for a miss even when no service id was set.
      KIV_TRACE("(service profile) no value set for {}", key);
    }
  }

  if (from_env) return from_env;
  return from_profile;
}

Origin EnvConfigValue::origin_of(const EnvConfigSource& source) {
  bool service = source.scope() == EnvConfigSource::Scope::Service;
  if (source.location() == EnvConfigSource::Location::Environment) {
    return service ? Origin::service_environment_variable() : Origin::shared_environment_variable();
  }
  return service ? Origin::service_profile_file() : Origin::shared_profile_file();
}

}  // namespace nxr_runtime::env_config::value
