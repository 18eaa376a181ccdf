#pragma once
// Uninstalling: removes from the user's account everything the program set up (the SSH and
// shell integrations, the command-line executables in ~/.local/bin, the GNOME Shell extension,
// the desktop and autostart entries, the data directories) and stops the other running desktop
// processes of this user.
//
//   auto removed = co_await kiv_install::common::uninstall(kiv_install::common::InstallComponents::all(), ctx);
//   reply(removed ? "success" : removed.error().message());
//   proxy.send(exit(0));   // this process is never stopped by the uninstall itself
//
// On success it gives the data directories it set out to remove, which this process's web views
// may still write into until it has ended.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/awaitable.hpp"
#include "kiv_install/lib.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_os_shim/sysinfo.hpp"

namespace dbus::gnome_shell {
class ShellExtensions;
}  // namespace dbus::gnome_shell

namespace kiv_install::common {

// The set of install components an uninstall covers, as bit flags. Of the seven members, the
// ones with the values 0x01 and 0x10 select nothing here.
class InstallComponents {
 public:
  static constexpr std::uint32_t EXECUTABLES = 0x02;
  static constexpr std::uint32_t SSH = 0x04;
  static constexpr std::uint32_t DESKTOP_APP = 0x08;
  static constexpr std::uint32_t DESKTOP_ENTRY = 0x20;
  static constexpr std::uint32_t GNOME_EXTENSION = 0x40;

  constexpr InstallComponents() = default;
  constexpr explicit InstallComponents(std::uint32_t bits) : bits_(bits) {}
  // Every member: 0x7F.
  static constexpr InstallComponents all() { return InstallComponents(0x7F); }

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool contains(std::uint32_t flag) const { return (bits_ & flag) == flag; }
  constexpr InstallComponents operator|(std::uint32_t flag) const { return InstallComponents(bits_ | flag); }
  constexpr bool operator==(const InstallComponents&) const = default;

 private:
  std::uint32_t bits_ = 0;
};

// The executables removed from ~/.local/bin, in order: the current tools, then their former
// names, then the eight per-shell copies of the terminal wrapper ("bash (taviterm)", ...).
std::vector<std::string> executable_names();

// In this order: the SSH integration (SSH; its failure is held back and returned last), the
// Bash, Zsh and Fish start-up integrations (always), the executables (EXECUTABLES), the GNOME
// Shell extension (GNOME_EXTENSION), the desktop and autostart entries (DESKTOP_ENTRY), the
// data and web-view data directories and then the other running desktop processes
// (DESKTOP_APP). Any other failure ends the uninstall at once; a single executable or data
// directory that cannot be removed is only logged. The calling process is never stopped: the
// caller reports the outcome and exits itself. On success, the data directories that were there
// when it began, each removed or set out to be (in that order; one that was not there is left
// out, one whose removal failed part-way is not: what is left of it is the end's to remove).
base::awaitable<Result<std::vector<std::filesystem::path>>> uninstall(InstallComponents components,
                                                                     kiv_os_shim::ContextArc ctx);

// Where the stop step finds the running processes: the real process table unless a test
// narrows it to processes of its own.
using ProcessTable = std::function<std::vector<kiv_os_shim::sysinfo::ProcessEntry>()>;
ProcessTable real_process_table();
// uninstall reading the processes to stop from `table`.
base::awaitable<Result<std::vector<std::filesystem::path>>> uninstall_with(InstallComponents components,
                                                                          kiv_os_shim::ContextArc ctx,
                                                                          ProcessTable table);

// The removal step of one executable: deleted through the operating system, "Removed binary: "
// logged; a missing file is skipped silently, another failure logged as a warning. Never fails.
base::awaitable<void> remove_binary(std::filesystem::path path);

// Asks every other running desktop process of this user to stop: the processes of `table` named
// "tavi-desktop" whose real user is `uid`, never `own_pid`, get SIGTERM (nobody waits for them
// to end). How many were signalled.
std::size_t stop_running_desktop_processes(const std::vector<kiv_os_shim::sysinfo::ProcessEntry>& table,
                                           pid_t own_pid, uid_t uid);

}  // namespace kiv_install::common

namespace kiv_install::linux {

// The GNOME Shell extension through its integration (no packaged archive or version).
base::awaitable<Result<void>> uninstall_gnome_extension(kiv_os_shim::ContextArc ctx,
                                                        std::shared_ptr<const dbus::gnome_shell::ShellExtensions> extensions);
// The user's desktop entry, then the autostart link to the system-wide entry.
base::awaitable<Result<void>> uninstall_desktop_entries(kiv_os_shim::ContextArc ctx);
// The data directory and the web-view data directory with everything below them (each failure
// a warning), then the other running desktop processes of `table`. The directories that were
// there, removed or set out to be.
base::awaitable<Result<std::vector<std::filesystem::path>>> uninstall_desktop(kiv_os_shim::ContextArc ctx);
base::awaitable<Result<std::vector<std::filesystem::path>>> uninstall_desktop_with(kiv_os_shim::ContextArc ctx,
                                                                                  common::ProcessTable table);

}  // namespace kiv_install::linux
