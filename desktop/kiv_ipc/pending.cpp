/*
 * Builds the desktop socket path from the environment on each call; it always yields a path.
 */
#include "kiv_ipc/pending.hpp"

#include <cstdlib>
#include <string_view>

namespace kiv_ipc::pending {

std::expected<std::filesystem::path, DirectoryError> desktop_socket_path() {
  std::filesystem::path runtime = "/tmp";
  // A relative XDG_RUNTIME_DIR counts as unset, and TMPDIR is tried next.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && std::string_view(xdg).starts_with('/')) {
    runtime = xdg;
  } else if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr) {
    runtime = tmp;
  }
  return runtime / "syrun" / "desktop.sock";
}

}  // namespace kiv_ipc::pending
