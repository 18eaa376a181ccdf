#pragma once
// Facts about the machine and the running program.

#include <filesystem>

namespace kiv_util::system_info {

// The macOS application bundle of the running executable: its third ancestor when the three
// components before the file name are "Orvane Tavi.app" / "Contents" / "MacOS", otherwise
// (and when the executable cannot be found) "/Applications/Orvane Tavi.app".
std::filesystem::path app_bundle_path();
// The same rule for a given executable path.
std::filesystem::path app_bundle_path_for(const std::filesystem::path& exe);

}  // namespace kiv_util::system_info
