#include "nxr_config/profile/parser.hpp"

#include "nxr_runtime/env_config/source.hpp"

namespace nxr_config::profile::parser {

boost::asio::awaitable<std::expected<EnvConfigSections, EnvConfigFileLoadError>> load(
    nxr_types::os_shim_internal::Env env, nxr_types::os_shim_internal::Fs fs, EnvConfigFiles files,
    std::optional<std::string> selected_profile_override) {
  auto source = co_await nxr_runtime::env_config::source::load(env, fs, files);
  if (!source) co_return std::unexpected(std::move(source).error());
  if (selected_profile_override) source->profile = std::move(*selected_profile_override);
  auto sections = EnvConfigSections::parse(*source);
  if (!sections) co_return std::unexpected(EnvConfigFileLoadError(std::move(sections).error()));
  co_return std::move(*sections);
}

}  // namespace nxr_config::profile::parser
