/*
 * Takes the program's installed pieces out of the user's account and signals its other desktop
 * processes. uninstall_with runs the steps in a fixed order, handing the GNOME extension, the
 * desktop entries and the data directories to the functions in kiv_install::linux. Nothing is
 * rolled back: when a step returns an error, what earlier steps removed stays removed. The process
 * table travels down as a function and is read only once the data directories have been dealt
 * with.
 */
#include "kiv_install/common.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "dbus/gnome_shell.hpp"
#include "kiv_integrations/desktop_entry.hpp"
#include "kiv_integrations/gnome_extension.hpp"
#include "kiv_integrations/shell/mod.hpp"
#include "kiv_integrations/ssh/mod.hpp"
#include "kiv_os_shim/sysinfo.hpp"
#include "kiv_util/directories.hpp"
#include "kiv_util/shell.hpp"

namespace kiv_install::common {

namespace {

constexpr std::string_view log_target = "kiv_install::common";

// The desktop process's name in the process table.
constexpr std::string_view DESKTOP_PROCESS_NAME = "tavi-desktop";

using Fail = std::unexpected<Error>;

}  // namespace

// Each shell adds one name per wrapper, for example "bash (taviterm)" and "bash (syterm)"; the
// space and the parentheses are part of the file name. Five plain names and eight copies make 13.
std::vector<std::string> executable_names() {
  std::vector<std::string> names = {"tavi", "tavichat", "taviterm", "sy", "syterm"};
  for (kiv_util::shell::Shell shell : kiv_util::shell::Shell::all) {
    for (std::string_view wrapper : {"taviterm", "syterm"}) {
      names.push_back(std::string(shell.as_str()) + " (" + std::string(wrapper) + ")");
    }
  }
  return names;
}

base::awaitable<void> remove_binary(std::filesystem::path path) {
  // unlink can block, so it runs off the coroutine. errno belongs to the thread that made the
  // call, so it has to be read inside the lambda and carried back as the result. On a symbolic
  // link, unlink removes the link and leaves its target.
  auto removing = base::spawn_blocking([path]() -> int { return ::unlink(path.c_str()) == 0 ? 0 : errno; });
  const int code = co_await std::move(removing);
  if (code == 0) {
    KIV_INFO("Removed binary: {}", base::debug_string(path));
  } else if (code != ENOENT) {
    KIV_WARN({{"err", base::IoError::from_errno(code).message()}}, "Failed to remove binary: {}",
             base::debug_string(path));
  }
}

// Gives back a function and not a snapshot, so the processes are listed when the stop step calls
// it, not when the uninstall begins.
ProcessTable real_process_table() {
  return [] { return kiv_os_shim::sysinfo::process_table(); };
}

std::size_t stop_running_desktop_processes(const std::vector<kiv_os_shim::sysinfo::ProcessEntry>& table,
                                           pid_t own_pid, uid_t uid) {
  std::size_t signalled = 0;
  for (const auto& process : table) {
    if (process.name != DESKTOP_PROCESS_NAME || process.pid == own_pid) continue;
    // A process whose owner is unknown is passed over just like one of another user.
    if (!process.user_id || *process.user_id != uid) continue;
    if (::kill(process.pid, SIGTERM) == 0) {
      ++signalled;
    } else if (errno != ESRCH) {
      KIV_WARN("Failed to quit running Kiv app: {}", base::IoError::last_os_error().message());
    }
  }
  return signalled;
}

base::awaitable<Result<std::vector<std::filesystem::path>>> uninstall(InstallComponents components,
                                                                     kiv_os_shim::ContextArc ctx) {
  auto running = uninstall_with(components, std::move(ctx), real_process_table());
  co_return co_await std::move(running);
}

base::awaitable<Result<std::vector<std::filesystem::path>>> uninstall_with(InstallComponents components,
                                                                          kiv_os_shim::ContextArc ctx,
                                                                          ProcessTable table) {
  // 1. The SSH integration; its failure waits until everything else has been removed.
  Result<void> ssh_result;
  if (components.contains(InstallComponents::SSH)) {
    auto ssh = kiv_integrations::ssh::SshIntegration::create();
    // Only a failed removal is held back; failing to create the integration ends the uninstall
    // here, before any other step has run.
    if (!ssh) co_return Fail(Error(std::move(ssh.error())));
    auto removing = ssh->uninstall();
    auto removed = co_await std::move(removing);
    if (!removed) ssh_result = Fail(Error(std::move(removed.error())));
  }

  // 2. The shell start-up integrations, whatever the set says.
  for (kiv_util::shell::Shell shell : {kiv_util::shell::Shell::Bash, kiv_util::shell::Shell::Zsh,
                                       kiv_util::shell::Shell::Fish}) {
    // The first error returns from the whole uninstall: if Zsh fails, Bash is already done, while
    // Fish and steps 3 to 6 are not reached.
    auto integrations = kiv_integrations::shell::get_shell_integrations(shell, ctx->env());
    if (!integrations) co_return Fail(Error(std::move(integrations.error())));
    for (const auto& integration : *integrations) {
      auto removing = integration->uninstall();
      auto removed = co_await std::move(removing);
      if (!removed) co_return Fail(Error(std::move(removed.error())));
    }
  }

  // 3. The command-line executables, one after the other.
  if (components.contains(InstallComponents::EXECUTABLES)) {
    auto local_bin = kiv_util::directories::home_local_bin();
    if (!local_bin) co_return Fail(Error(std::move(local_bin.error())));
    for (const auto& name : executable_names()) {
      // remove_binary gives no result, so one name that cannot be removed does not keep the loop
      // from going on to the next.
      auto removing = remove_binary(*local_bin / name);
      co_await std::move(removing);
    }
  }

  // 4. The GNOME Shell extension.
  if (components.contains(InstallComponents::GNOME_EXTENSION)) {
    // The extension client gets the context as a weak pointer, which does not keep it alive; the
    // `ctx` held by this coroutine does so while the removal is awaited.
    auto extensions = std::make_shared<const dbus::gnome_shell::ShellExtensions>(
        dbus::gnome_shell::ShellExtensions::real(std::weak_ptr<const kiv_os_shim::Context>(ctx)));
    auto removing = linux::uninstall_gnome_extension(ctx, std::move(extensions));
    auto removed = co_await std::move(removing);
    if (!removed) co_return Fail(std::move(removed.error()));
  }

  // 5. The desktop entry and the autostart entry.
  if (components.contains(InstallComponents::DESKTOP_ENTRY)) {
    auto removing = linux::uninstall_desktop_entries(ctx);
    auto removed = co_await std::move(removing);
    if (!removed) co_return Fail(std::move(removed.error()));
  }

  // 6. The data directories, then the other running desktop processes.
  std::vector<std::filesystem::path> removed_directories;
  if (components.contains(InstallComponents::DESKTOP_APP)) {
    // The table function is moved away here, its last use in this coroutine.
    auto removing = linux::uninstall_desktop_with(ctx, std::move(table));
    auto removed = co_await std::move(removing);
    if (!removed) co_return Fail(std::move(removed.error()));
    removed_directories = std::move(*removed);
  }

  // A held-back SSH error outranks the success of the later steps: the caller then gets the error
  // and no directory list, even though the directories may already be gone.
  if (!ssh_result) co_return Fail(std::move(ssh_result.error()));
  co_return removed_directories;
}

}  // namespace kiv_install::common

namespace kiv_install::linux {

namespace {

constexpr std::string_view log_target = "kiv_install::linux";

// Removes a directory with everything below it when it exists; a failure is only logged (what
// can be removed goes all the same). Whether the removal began: the directory itself was there,
// so that what is left of it (a removal that failed part-way; the web engine writes there until
// the web views end) is removed again once the web views have ended. A symbolic link in its place
// is refused before anything is removed, and nothing is removed through it, then or later.
base::awaitable<bool> remove_dir_if_exists(const kiv_os_shim::Context& ctx, std::filesystem::path dir,
                                           std::string_view failure) {
  // This coroutine keeps only references to `ctx` and to the text of `failure`, so both must stay
  // valid until it has finished. The callers pass a context their own frame holds and a string
  // literal.
  if (!ctx.fs().exists(dir)) co_return false;
  // The type has to be read before the removal, after which there may be nothing left to look at.
  // The result rests on it and not on `removed`: a directory whose removal failed still gives
  // true.
  auto probing = ctx.fs().symlink_type(dir);
  const auto type = co_await std::move(probing);
  auto removing = ctx.fs().remove_dir_all(dir);
  auto removed = co_await std::move(removing);
  if (!removed) KIV_WARN({{"err", base::debug_string(removed.error())}}, "{}", failure);
  co_return type == std::filesystem::file_type::directory;
}

// Without a running GNOME Shell there is nobody to ask over the bus: the extension's
// directories (under the current and the legacy UUID) are removed from the disk directly.
base::awaitable<Result<void>> remove_extension_directories(const kiv_os_shim::Context& ctx) {
  // An error for the current UUID returns at once, leaving the legacy directory untouched.
  for (std::string_view uuid : {dbus::gnome_shell::EXTENSION_UUID, dbus::gnome_shell::LEGACY_EXTENSION_UUID}) {
    auto removing = dbus::gnome_shell::remove_local_extension_directory(ctx, uuid);
    auto removed = co_await std::move(removing);
    if (!removed) {
      co_return std::unexpected(Error(kiv_integrations::Error::extensions(base::Error::from(removed.error()))));
    }
  }
  co_return Result<void>{};
}

}  // namespace

base::awaitable<Result<void>> uninstall_gnome_extension(
    kiv_os_shim::ContextArc ctx, std::shared_ptr<const dbus::gnome_shell::ShellExtensions> extensions) {
  // A fake client skips the question about a running shell and goes straight to the integration.
  if (!extensions->is_fake()) {
    auto checking = extensions->is_gnome_shell_running();
    auto running = co_await std::move(checking);
    // Only a definite "not running" takes the way over the disk. If the question itself failed,
    // `running` holds no answer and the integration below is tried instead.
    if (running && !*running) {
      auto removing = remove_extension_directories(*ctx);
      co_return co_await std::move(removing);
    }
  }
  kiv_integrations::gnome_extension::GnomeExtensionIntegration integration(ctx, std::move(extensions), std::nullopt,
                                                                          std::nullopt);
  auto removing = integration.uninstall();
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(Error(std::move(removed.error())));
  co_return Result<void>{};
}

// The two removals depend on each other's order: an error from the desktop entry returns before
// the autostart link is touched.
base::awaitable<Result<void>> uninstall_desktop_entries(kiv_os_shim::ContextArc ctx) {
  kiv_integrations::desktop_entry::DesktopEntryIntegration entry(ctx, std::nullopt, std::nullopt, std::nullopt);
  auto removing = entry.uninstall();
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(Error(std::move(removed.error())));
  auto autostart = kiv_integrations::desktop_entry::AutostartIntegration::to_global(ctx);
  auto unlinking = autostart.uninstall();
  auto unlinked = co_await std::move(unlinking);
  if (!unlinked) co_return std::unexpected(Error(std::move(unlinked.error())));
  co_return Result<void>{};
}

base::awaitable<Result<std::vector<std::filesystem::path>>> uninstall_desktop(kiv_os_shim::ContextArc ctx) {
  auto removing = uninstall_desktop_with(std::move(ctx), common::real_process_table());
  co_return co_await std::move(removing);
}

base::awaitable<Result<std::vector<std::filesystem::path>>> uninstall_desktop_with(kiv_os_shim::ContextArc ctx,
                                                                                  common::ProcessTable table) {
  std::vector<std::filesystem::path> removed;
  // Two kinds of failure are kept apart: not being able to work out a directory's path ends the
  // step with an error, while not being able to remove the directory is logged and the step goes
  // on.
  auto data_dir = kiv_util::directories::kiv_data_dir_ctx(*ctx);
  if (!data_dir) co_return std::unexpected(Error(std::move(data_dir.error())));
  auto removing = remove_dir_if_exists(*ctx, *data_dir, "Failed to remove data dir");
  // The removal worked on its own copy of the path, so the original can be moved into the list
  // now.
  if (co_await std::move(removing)) removed.push_back(std::move(*data_dir));

  auto webview_dir = kiv_util::directories::local_webview_data_dir(*ctx);
  if (!webview_dir) co_return std::unexpected(Error(std::move(webview_dir.error())));
  auto removing_webview = remove_dir_if_exists(*ctx, *webview_dir, "Failed to remove webview data dir");
  if (co_await std::move(removing_webview)) removed.push_back(std::move(*webview_dir));

  // The table is read at this point, after both removals, so a process that ended in the meantime
  // is no longer listed. The number signalled is not passed on.
  common::stop_running_desktop_processes(table(), ::getpid(), ::getuid());
  co_return removed;
}

}  // namespace kiv_install::linux
