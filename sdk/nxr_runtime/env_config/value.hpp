#pragma once
// One setting looked up in its four places, in this order of precedence: the service-specific
// environment variable, the global environment variable, the services section of the selected
// profile, the plain key of the selected profile. Any environment value, even an empty one, beats
// any profile value; the place is chosen before the value is validated.
//
//   auto v = EnvConfigValue().env("NXR_ENDPOINT_URL").profile("endpoint_url").service_id("Gavrel")
//                .validate(env, sections, nxr_config::environment::parse_url);
//
// Trace lines name the place of every lookup; they never show the value (it may be a secret key).

#include <fmt/format.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/cow_str.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_runtime/env_config/section.hpp"
#include "nxr_types/origin.hpp"
#include "nxr_types/os_shim_internal.hpp"

namespace nxr_runtime::env_config::value {

// Where a value was found.
class EnvConfigSource {
 public:
  enum class Location { Environment, Profile };
  enum class Scope { Global, Service };

  static EnvConfigSource global_from_env(std::string key) {
    return EnvConfigSource(std::move(key), Location::Environment, {}, Scope::Global, {});
  }
  static EnvConfigSource service_from_env(std::string key, std::string service_id) {
    return EnvConfigSource(std::move(key), Location::Environment, {}, Scope::Service, std::move(service_id));
  }
  static EnvConfigSource global_from_profile(std::string key, std::string profile_name) {
    return EnvConfigSource(std::move(key), Location::Profile, std::move(profile_name), Scope::Global, {});
  }
  static EnvConfigSource service_from_profile(std::string key, std::string profile_name, std::string service_id) {
    return EnvConfigSource(std::move(key), Location::Profile, std::move(profile_name), Scope::Service,
                           std::move(service_id));
  }

  // The variable actually read, or the profile key.
  const std::string& key() const { return key_; }
  Location location() const { return location_; }
  // The selected profile's name (Profile only).
  const std::string& profile_name() const { return profile_name_; }
  Scope scope() const { return scope_; }
  // The service id as given (Service only).
  const std::string& service_id() const { return service_id_; }

  // "global environment variable key: `NXR_USE_FIPS_ENDPOINT`",
  // "service-specific (`Gavrel`) profile (`dev`) key: `endpoint_url`".
  std::string to_string() const;
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const EnvConfigSource&) const = default;

 private:
  EnvConfigSource(std::string key, Location location, std::string profile_name, Scope scope, std::string service_id)
      : key_(std::move(key)),
        location_(location),
        profile_name_(std::move(profile_name)),
        scope_(scope),
        service_id_(std::move(service_id)) {}

  std::string key_;
  Location location_;
  std::string profile_name_;
  Scope scope_;
  std::string service_id_;
};

// A value found in the environment or the profile, that its validator rejected.
template <class E>
class EnvConfigError {
 public:
  EnvConfigError(std::string property_source, E err) : property_source_(std::move(property_source)), err_(std::move(err)) {}

  const std::string& property_source() const { return property_source_; }
  const E& err() const { return err_; }

  // "{err}. source: {property_source}"
  std::string message() const { return std::string(err_.message()) + ". source: " + property_source_; }
  std::string to_string() const { return message(); }
  // The cause of `err`, not `err` itself.
  const base::DynError* source() const {
    if constexpr (requires(const E& e) { { e.source() } -> std::convertible_to<const base::DynError*>; }) {
      return err_.source();
    } else {
      return nullptr;
    }
  }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("EnvConfigError").field("property_source", property_source_).field("err", err_).finish();
  }

 private:
  std::string property_source_;
  E err_;
};

struct Found {
  // Owned when read from the environment, borrowed from the sections otherwise.
  base::CowStr value;
  EnvConfigSource source;
};

template <class T, class E>
using ValidateResult = std::expected<std::optional<T>, EnvConfigError<E>>;

class EnvConfigValue {
 public:
  EnvConfigValue() = default;

  EnvConfigValue& env(std::string_view name) {
    environment_variable_ = std::string(name);
    return *this;
  }
  EnvConfigValue& profile(std::string_view key) {
    profile_key_ = std::string(key);
    return *this;
  }
  EnvConfigValue& service_id(std::string_view id) {
    service_id_ = std::string(id);
    return *this;
  }

  // The value and where it came from, or nothing. `sections` is null when the profile could not
  // be loaded.
  std::optional<Found> load(const nxr_types::os_shim_internal::Env& env,
                            const section::EnvConfigSections* sections) const;

  // Nothing found: no value; found: the validator's value, or its error with the place.
  template <class F>
  auto validate(const nxr_types::os_shim_internal::Env& env, const section::EnvConfigSections* sections,
                F&& validator) const {
    using R = std::invoke_result_t<F, std::string_view>;
    using T = typename R::value_type;
    using E = typename R::error_type;
    auto found = load(env, sections);
    if (!found) return ValidateResult<T, E>(std::optional<T>());
    R r = validator(found->value.view());
    if (!r) return ValidateResult<T, E>(std::unexpect, found->source.to_string(), std::move(r.error()));
    return ValidateResult<T, E>(std::optional<T>(std::move(*r)));
  }

  // The same with the origin of the value (Unknown when nothing is found).
  template <class F>
  auto validate_and_return_origin(const nxr_types::os_shim_internal::Env& env,
                                  const section::EnvConfigSections* sections, F&& validator) const {
    using R = std::invoke_result_t<F, std::string_view>;
    using T = typename R::value_type;
    using E = typename R::error_type;
    using Out = std::expected<std::pair<std::optional<T>, nxr_types::origin::Origin>, EnvConfigError<E>>;
    auto found = load(env, sections);
    if (!found) return Out(std::pair<std::optional<T>, nxr_types::origin::Origin>{std::nullopt, {}});
    R r = validator(found->value.view());
    if (!r) return Out(std::unexpect, found->source.to_string(), std::move(r.error()));
    return Out(std::pair<std::optional<T>, nxr_types::origin::Origin>{std::move(*r), origin_of(found->source)});
  }

  static nxr_types::origin::Origin origin_of(const EnvConfigSource& source);

 private:
  std::optional<std::string> environment_variable_;
  std::optional<std::string> profile_key_;
  std::optional<std::string> service_id_;
};

}  // namespace nxr_runtime::env_config::value

BASE_FMT_DISPLAY(nxr_runtime::env_config::value::EnvConfigSource);
