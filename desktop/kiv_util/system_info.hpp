#pragma once
// Facts about the machine and the running program. The cached ones are computed once per
// process, on first use, under a one-time initialisation; a failure is kept as absent (or false)
// and never retried.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/debug.hpp"
#include "kiv_util/error.hpp"
#include "kiv_util/system_info/linux.hpp"

namespace kiv_util::system_info {

struct OSVersion {
  // The kernel release (uname), invalid UTF-8 replaced.
  std::string kernel_version;
  std::optional<linux::OsRelease> os_release;

  // "Linux 6.8.0-45-generic - Ubuntu 24.04.1 LTS" (the pretty name, else the name, else nothing).
  std::string to_string() const;
  void fmt_debug(base::DebugFormatter& f) const;
};

// Cached.
const std::optional<OSVersion>& os_version();
const std::optional<std::string>& get_system_id();
bool in_wsl();
bool in_tarnshell();

// The machine-id file's whole text ("/var/lib/dbus/machine-id", else "/etc/machine-id"),
// trailing newline included; HwidNotFound when neither exists, IoError when it cannot be read.
std::expected<std::string, Error> raw_system_id();
// The canonical absolute path of the running executable.
std::expected<std::filesystem::path, Error> current_exe_origin();

// The macOS application bundle of the running executable: its third ancestor when the three
// components before the file name are "Orvane Tavi.app" / "Contents" / "MacOS", otherwise
// (and when the executable cannot be found) "/Applications/Orvane Tavi.app".
std::filesystem::path app_bundle_path();
// The same rule for a given executable path.
std::filesystem::path app_bundle_path_for(const std::filesystem::path& exe);

namespace detail {
// How many cached facts have been computed in this process (tests).
std::size_t fact_computations();
void count_fact_computation();
// The WSL rule over a kernel release text.
bool is_wsl_release(std::string_view release);
}  // namespace detail

}  // namespace kiv_util::system_info

BASE_FMT_DISPLAY(kiv_util::system_info::OSVersion);
