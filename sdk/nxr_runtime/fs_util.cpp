/*
 * Derives the home directory from variables alone, returning at the first source that answers and
 * logging which one it was, not the path.
 */
#include "nxr_runtime/fs_util.hpp"

#include "base/log.hpp"

namespace nxr_runtime::fs_util {

namespace {
constexpr std::string_view log_target = "nxr_runtime::fs_util";
}

std::optional<std::string> home_dir(const nxr_types::os_shim_internal::Env& env, Os os) {
  if (auto home = env.get("HOME")) {
    if (!home->empty() && home->front() == '/') {
      KIV_DEBUG({{"src", "HOME"}}, "loaded home directory");
      return std::move(*home);
    }
    KIV_DEBUG("ignoring HOME: it is not an absolute path");
  }
  // A refused HOME gets here too, so on Windows it falls through to the variables below.
  if (!os.is_windows()) return std::nullopt;
  if (auto profile = env.get("USERPROFILE")) {
    KIV_DEBUG({{"src", "USERPROFILE"}}, "loaded home directory");
    return std::move(*profile);
  }
  auto drive = env.get("HOMEDRIVE");
  auto path = env.get("HOMEPATH");
  if (drive && path) {
    KIV_DEBUG({{"src", "HOMEDRIVE/HOMEPATH"}}, "loaded home directory");
    // Joined without a separator: `C:` and `\Users\me` give `C:\Users\me`.
    return *drive + *path;
  }
  return std::nullopt;
}

}  // namespace nxr_runtime::fs_util
