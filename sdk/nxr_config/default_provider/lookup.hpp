#pragma once
// What the loader's setting lookups share: one setting looked up in the environment and the
// selected profile of a provider configuration, a value its validator rejects logged once at
// warn (the setting's own target and message, field "err" with the whole chain of causes) and
// treated as unset.
//
//   auto fips = co_await lookup::look_up(conf, EnvConfigValue().env("NXR_USE_FIPS_ENDPOINT").profile("use_fips_endpoint"),
//                                       environment::parse_bool, {target, "invalid value for FIPS setting"});

#include <optional>
#include <type_traits>
#include <string_view>
#include <utility>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_runtime/env_config/value.hpp"

namespace nxr_config::default_provider::lookup {

using nxr_runtime::env_config::value::EnvConfigValue;

struct Warning {
  std::string_view target;
  std::string_view message;
};

// The "err" field of a rejected value.
template <class E>
void warn(const Warning& warning, const E& error) {
  if (!base::log::enabled(warning.target, base::log::Level::Warn)) return;
  base::log::Field fields[] = {{"err", base::DisplayErrorContext(error)}};
  base::log::emit(base::log::Level::Warn, warning.target, warning.message, fields);
}

// The validated value, or none (nothing found, or a value rejected with one warning).
template <class F>
auto look_up(provider_config::ProviderConfig config, EnvConfigValue value, F validator, Warning warning)
    -> base::awaitable<std::optional<typename std::invoke_result_t<F, std::string_view>::value_type>> {
  using T = typename std::invoke_result_t<F, std::string_view>::value_type;
  auto loading = config.profile();
  provider_config::ProfileSet sections = co_await std::move(loading);
  auto found = value.validate(config.env(), sections.get(), validator);
  if (!found) {
    warn(warning, found.error());
    co_return std::optional<T>();
  }
  co_return std::move(*found);
}

}  // namespace nxr_config::default_provider::lookup
