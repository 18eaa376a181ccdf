#pragma once
// Loading the profile set: read the shared files (env_config::source::load), choose the profile
// ("NXR_PROFILE", else "default", unless an override is given), then parse and normalise them.
// A read failure and a parse failure are both an EnvConfigFileLoadError.
//
//   auto sections = co_await load(env, fs, EnvConfigFiles::default_files(), std::nullopt);

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

#include "nxr_runtime/env_config/error.hpp"
#include "nxr_runtime/env_config/file.hpp"
#include "nxr_runtime/env_config/section.hpp"
#include "nxr_types/os_shim_internal.hpp"

namespace nxr_config::profile::parser {

using nxr_runtime::env_config::error::EnvConfigFileLoadError;
using nxr_runtime::env_config::file::EnvConfigFiles;
using nxr_runtime::env_config::section::EnvConfigSections;

boost::asio::awaitable<std::expected<EnvConfigSections, EnvConfigFileLoadError>> load(
    nxr_types::os_shim_internal::Env env, nxr_types::os_shim_internal::Fs fs, EnvConfigFiles files,
    std::optional<std::string> selected_profile_override);

}  // namespace nxr_config::profile::parser
