#pragma once
// The user's home directory, for the files the SDK keeps under it (the shared configuration
// files, the single sign-on token cache).

#include <optional>
#include <string>

#include "nxr_types/os_shim_internal.hpp"

namespace nxr_runtime::fs_util {

// The operating-system family the home directory is looked up for.
class Os {
 public:
  static Os windows() { return Os(true); }
  static Os not_windows() { return Os(false); }
  // The family this program is built for: never Windows.
  static Os real() { return not_windows(); }
  bool is_windows() const { return windows_; }

 private:
  explicit Os(bool windows) : windows_(windows) {}
  bool windows_;
};

// "HOME", when it is set to an absolute path. An unset, empty or relative "HOME" gives no home
// directory: a file found from it would depend on the working directory, which is not the user's
// to choose here (a profile there could name a command to run). On Windows, "USERPROFILE", else
// "HOMEDRIVE" followed by "HOMEPATH".
std::optional<std::string> home_dir(const nxr_types::os_shim_internal::Env& env, Os os);

}  // namespace nxr_runtime::fs_util
