#pragma once
// The Linux installers: the AppImage swap for the full build, and the replacement of the
// command-line executables in ~/.local/bin for the minimal build.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/url.hpp"
#include "kiv_install/index.hpp"
#include "kiv_install/lib.hpp"
#include "kiv_os_shim/context.hpp"

namespace kiv_install::linux {

// Six random letters and digits, for the temporary names of files about to be renamed into place.
std::string random_suffix();

// Runs the installer of the build's variant: update_full for Full, update_minimal for Minimal,
// UnsupportedVariant otherwise. `interactive` and `relaunch_dashboard` mean nothing here.
base::awaitable<Result<void>> update(index::UpdatePackage package, StatusSender tx, bool interactive,
                                     bool relaunch_dashboard);

// update_full_ctx on the real system; on success the process ends with exit code 0 (through
// the exit hook) and this never returns.
base::awaitable<Result<void>> update_full(index::UpdatePackage package, StatusSender tx, bool interactive,
                                          bool relaunch_dashboard);

// Downloads the package next to the running AppImage ("APPIMAGE"), into a file created
// exclusively in the AppImage's own directory, checks its SHA-256, makes it 0755, renames it
// over the AppImage, starts the new AppImage with --allow-multiple and removes the update lock.
// Sends "Downloading...", the download's statuses, "Installing update...", "Relaunching..." and
// Exit. Any failure before the rename leaves the AppImage untouched and removes the download.
base::awaitable<Result<void>> update_full_ctx(kiv_os_shim::ContextArc ctx, index::UpdatePackage package, StatusSender tx,
                                              bool interactive, bool relaunch_dashboard);

// The names in a download URL's last path segment: tool-x86_64-linux.tar.zst gives file_name
// "tool-x86_64-linux.tar.zst", base_name "tool-x86_64-linux", parts "tool", "x86_64", "linux".
struct ArchiveParser {
  std::string file_name;
  std::string base_name;
  std::string first_part;
  std::optional<std::string> second_part;
  std::optional<std::string> third_part;

  static Result<ArchiveParser> from_url(const base::Url& url);
};

// Unpacks a zstd-compressed tar into `destination`: existing files overwritten, times and
// permission bits restored without setuid, setgid and sticky bits, no owners or extended
// attributes; entries that would land outside the destination (absolute paths, "..", links
// pointing out) are left out. Blocking.
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);

// Replaces every executable of ~/.local/bin that `new_bins` holds a file of: each is copied to a
// temporary name in ~/.local/bin first, and only when every copy succeeded are they renamed
// over the old ones; a failed copy or listing leaves the old executables in place.
base::awaitable<Result<void>> replace_bins(std::filesystem::path new_bins);
// The same into `local_bin`.
base::awaitable<Result<void>> replace_bins_in(std::filesystem::path new_bins, std::filesystem::path local_bin);

// The installer of the minimal build: the running executable must be ~/.local/bin/tavi. Downloads
// the archive into a private temporary directory, checks its SHA-256, unpacks it and replaces
// the executables of its <first part>/bin directory.
base::awaitable<Result<void>> update_minimal(index::UpdatePackage package, StatusSender tx);
// The same for the executable at `current_exe` (canonical) and the local bin directory
// `local_bin`.
base::awaitable<Result<void>> update_minimal_from(std::filesystem::path current_exe, std::filesystem::path local_bin,
                                                  index::UpdatePackage package, StatusSender tx);

}  // namespace kiv_install::linux
