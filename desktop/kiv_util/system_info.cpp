#include "kiv_util/system_info.hpp"

#include <system_error>
#include <vector>

namespace kiv_util::system_info {

namespace {
const std::filesystem::path kBundleName = "Orvane Tavi.app";
}

std::filesystem::path app_bundle_path_for(const std::filesystem::path& exe) {
  std::vector<std::filesystem::path> parts(exe.begin(), exe.end());
  if (parts.size() >= 4) {
    auto n = parts.size();
    if (parts[n - 4] == kBundleName && parts[n - 3] == "Contents" && parts[n - 2] == "MacOS") {
      return exe.parent_path().parent_path().parent_path();
    }
  }
  return std::filesystem::path("/Applications") / kBundleName;
}

std::filesystem::path app_bundle_path() {
  std::error_code ec;
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::filesystem::path("/Applications") / kBundleName;
  return app_bundle_path_for(exe);
}

}  // namespace kiv_util::system_info
