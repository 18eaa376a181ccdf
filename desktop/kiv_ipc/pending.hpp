#pragma once
// STAND-IN until kiv_util::directories lands on main.
//
// Everything kiv_ipc needs from that component goes through this file, so that the switch to the
// real functions is one edit here (and the `Dir` payload of error.hpp). Replace, then delete.

#include <expected>
#include <filesystem>
#include <string>

#include "base/debug.hpp"

namespace kiv_ipc::pending {

// Stands for kiv_util::directories::DirectoryError (only the variant the socket paths can give).
class DirectoryError {
 public:
  enum class Kind { NoRuntimeDirectory };
  Kind kind() const { return Kind::NoRuntimeDirectory; }
  std::string message() const {
    return "runtime directory not found: neither XDG_RUNTIME_DIR nor TMPDIR were found";
  }
  void fmt_debug(base::DebugFormatter& f) const { f.write("NoRuntimeDirectory"); }
};

// Stands for kiv_util::directories::desktop_socket_path: the runtime directory ("XDG_RUNTIME_DIR"
// when it is absolute, else "TMPDIR" as it stands, else "/tmp") / "syrun" / "desktop.sock".
std::expected<std::filesystem::path, DirectoryError> desktop_socket_path();

}  // namespace kiv_ipc::pending
