#pragma once
// Finding and reading the shared configuration files. `load` reads each entry of the file list
// in order (a missing or unreadable default file counts as empty; an explicit path must be
// readable), checks that each is UTF-8, and picks the profile name ("NXR_PROFILE", else
// "default"). Parsing is the caller's next step. A file is read only when it is a regular file
// of at most kMaxProfileFileBytes (opened without blocking, so a FIFO cannot hold the load);
// anything else is unreadable, with the reason in the error.
//
//   auto source = co_await load(env, fs, EnvConfigFiles::default_files());

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "nxr_runtime/env_config/error.hpp"
#include "nxr_runtime/env_config/file.hpp"
#include "nxr_types/os_shim_internal.hpp"

namespace nxr_runtime::env_config::source {

// The most a shared configuration or credentials file may hold: far above any real profile set.
inline constexpr std::uint64_t kMaxProfileFileBytes = std::uint64_t{16} << 20;

// One loaded file, as handed to the parser.
struct File {
  file::EnvConfigFileKind kind = file::EnvConfigFileKind::Config;
  // The path read (invalid UTF-8 shown as U+FFFD); absent for contents given in memory. Only
  // for messages.
  std::optional<std::string> path;
  // The whole file; empty when a default file was missing, unreadable or not UTF-8.
  std::string contents;

  // The contents are never shown.
  void fmt_debug(base::DebugFormatter& f) const;
};

struct Source {
  std::vector<File> files;
  std::string profile;

  void fmt_debug(base::DebugFormatter& f) const;
};

using LoadResult = std::expected<Source, error::EnvConfigFileLoadError>;

boost::asio::awaitable<LoadResult> load(const nxr_types::os_shim_internal::Env& env,
                                        const nxr_types::os_shim_internal::Fs& fs, const file::EnvConfigFiles& files);

// `path` with a leading "~" component replaced by the home directory, rebuilt from its
// components ("~//a/./b" -> "/home/u/a/b"); any other path unchanged. Nothing when the path asks
// for the home directory and none is known (with a warning unless it is a default path): such a
// path is never read relative to the working directory.
std::optional<std::filesystem::path> expand_home(std::string_view path, bool is_default,
                                                 const std::optional<std::string>& home);

}  // namespace nxr_runtime::env_config::source
