/*
 * Installs what the desktop program needs on a Linux machine: bundled AppImage executables, a
 * GNOME Shell extension, and desktop and autostart entries. run_install drives it through
 * run_linux_install, which hands the work to spawned tasks and returns without awaiting them. Each
 * task wraps an install function that returns std::expected and turns a failure into a log line,
 * so one failed step does not stop the others. Once the tasks are started, run_install records the
 * running version as the previous one and then refreshes the ssh integration. Settings and state
 * are shared read-only through shared_ptr.
 */
#include "kiv_desktop/install.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "base/parse_int.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "kiv_install/linux.hpp"
#include "kiv_integrations/desktop_entry.hpp"
#include "kiv_integrations/ssh/mod.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_util/directories.hpp"
#include "kiv_util/error.hpp"
#include "kiv_util/system_info/linux.hpp"

namespace kiv_desktop::install {

std::string_view program_version() { return KIV_DESKTOP_VERSION; }

// Parses the built-in version string and aborts the process if it is malformed, so callers get a
// plain value and need no error path. The input is fixed at build time, so a bad string fails on
// every call, not just on some machines.
base::semver::Version current_version() {
  auto version = base::semver::Version::parse(program_version());
  if (!version) {
    std::fprintf(stderr, "The build's version %s is no semantic version\n", KIV_DESKTOP_VERSION);
    std::abort();
  }
  return std::move(*version);
}

// Stores the version in its text form under PREVIOUS_VERSION_KEY. A failed write is returned, not
// logged, leaving the caller to decide how serious it is.
std::expected<void, kiv_settings::Error> set_previous_version(base::semver::Version version) {
  return kiv_settings::state::set_value(PREVIOUS_VERSION_KEY, version.to_string());
}

namespace {

using Fail = std::unexpected<base::Error>;

// The task yields void, so an error has nowhere to go but the log; the same holds for the other
// task wrappers below.
base::awaitable<void> appimage_task(kiv_os_shim::ContextArc ctx) {
  auto installing = install_appimage_binaries(std::move(ctx));
  auto done = co_await std::move(installing);
  if (!done) {
    KIV_ERROR({{"err", base::DisplayErrorContext(done.error())}}, "Unable to install binaries under the local bin directory");
  }
}

base::awaitable<void> gnome_shell_extension_task(kiv_os_shim::ContextArc ctx) {
  // ctx is copied here because the next statement moves it away; swapping the two would build the
  // extensions object from a moved-from context.
  auto extensions = dbus::gnome_shell::ShellExtensions::real(ctx);
  auto installing = install_gnome_shell_extension(std::move(ctx), std::move(extensions), kiv_settings::state::State());
  auto done = co_await std::move(installing);
  if (!done) KIV_ERROR({{"err", base::debug_string(done.error())}}, "Unable to install the GNOME Shell extension");
}

// Converts the extension call's error to base::Error so that both install branches can return it
// directly. The extensions object is held by reference across a suspension, so the caller must
// keep it alive until this has been awaited.
base::awaitable<std::expected<void, base::Error>> install_bundled(const dbus::gnome_shell::ShellExtensions& extensions,
                                                                  std::filesystem::path zip_path) {
  auto installing = extensions.install_bundled_extension(std::move(zip_path));
  auto installed = co_await std::move(installing);
  if (!installed) co_return std::unexpected(base::Error::from(installed.error()));
  co_return std::expected<void, base::Error>{};
}

// The autostart entry is attempted after the desktop entry, whatever became of it.
base::awaitable<void> desktop_entries_task(kiv_os_shim::ContextArc ctx,
                                           std::shared_ptr<const kiv_settings::settings::Settings> settings,
                                           std::shared_ptr<const kiv_settings::state::State> state) {
  // state is copied into this call and moved only into the next one, which is its last use here.
  auto desktop = co_await install_desktop_entry(ctx, state);
  if (!desktop) KIV_ERROR({{"err", base::debug_string(desktop.error())}}, "Unable to install desktop entry");
  auto autostart = co_await install_autostart_entry(ctx, std::move(settings), std::move(state));
  if (!autostart) KIV_ERROR({{"err", base::debug_string(autostart.error())}}, "Unable to install autostart entry");
}

}  // namespace

base::awaitable<void> run_install(kiv_os_shim::ContextArc ctx, bool /*ignore_immediate_update*/) {
  auto settings = std::make_shared<const kiv_settings::settings::Settings>();
  auto state = std::make_shared<const kiv_settings::state::State>();
  auto starting = run_linux_install(ctx, std::move(settings), std::move(state));
  co_await std::move(starting);

  // Reached whether or not the installs succeed, since run_linux_install reports no result and its
  // tasks may still be running. The stored version therefore says which build last ran this, not
  // that its files are in place.
  if (auto recorded = set_previous_version(current_version()); !recorded) {
    KIV_ERROR({{"err", recorded.error()}}, "Failed to set previous version");
  }

  // When no integration can be created the refresh is skipped without a log line; only a failed
  // reinstall is reported.
  if (auto ssh = kiv_integrations::ssh::SshIntegration::create()) {
    auto refreshing = ssh->reinstall();
    if (auto refreshed = co_await std::move(refreshing); !refreshed) {
      KIV_ERROR({{"err", refreshed.error()}}, "Failed updating ssh integration");
    }
  }
}

base::awaitable<void> run_linux_install(kiv_os_shim::ContextArc ctx,
                                        std::shared_ptr<const kiv_settings::settings::Settings> settings,
                                        std::shared_ptr<const kiv_settings::state::State> state) {
  if (ctx->env().in_appimage()) base::spawn(appimage_task(ctx), "install-appimage-binaries");

  // The lookup serves only to log an unrecognised session type and does not stop the installs.
  // Other error kinds pass silently here, but the GNOME task repeats the lookup and logs whatever
  // error it gets.
  if (auto server = kiv_util::system_info::linux::get_display_server(*ctx); !server) {
    if (server.error().kind() == kiv_util::Error::Kind::UnknownDisplayServer) {
      KIV_ERROR("Unknown value set for XDG_SESSION_TYPE: {}. This must be set to x11 or wayland.",
                server.error().text());
    }
  }

  base::spawn(gnome_shell_extension_task(ctx), "install-gnome-shell-extension");
  // Must stay the last use of ctx, settings and state, because all three are moved. The task takes
  // them by value, so its own shared_ptr copies keep the objects alive after this coroutine has
  // returned.
  base::spawn(desktop_entries_task(std::move(ctx), std::move(settings), std::move(state)), "install-desktop-entries");
  co_return;
}

// --- the AppImage's executables ------------------------------------------------------------

std::string parse_version(std::string_view output) {
  // Keeps everything from the first digit onward, then trims white space: "tool 1.4.0\n" gives
  // "1.4.0". Text after the number is kept too, so "tool 1.4.0 beta" gives "1.4.0 beta". Output
  // with no digit gives an empty string, which differs from a real version and so leads to a fresh
  // copy.
  const auto digit = output.find_first_of("0123456789");
  if (digit == std::string_view::npos) return {};
  return std::string(base::utf8::trim_white_space(output.substr(digit)));
}

// Copies bin/<name> from the mount to target in two steps, a copy to a temporary sibling and then
// a rename. name and target are taken by value because the coroutine suspends and still needs them
// afterwards.
base::awaitable<std::expected<void, base::Error>> copy_binary_from_appimage_mount(kiv_os_shim::ContextArc ctx,
                                                                                 std::string name,
                                                                                 std::filesystem::path target) {
  auto failed = [&name](const auto& cause) {
    return Fail(base::Error("Unable to copy " + name).with_source(base::Error::from(cause)));
  };
  // The process's working directory is taken as the AppImage mount, so the source is found only
  // while that directory has not been changed.
  auto mount = ctx->env().current_dir();
  if (!mount) co_return failed(mount.error());
  const auto source = *mount / ("bin/" + name);
  KIV_DEBUG("Copying {} to {}", base::utf8::lossy(source.string()), base::utf8::lossy(target.string()));

  // A running executable cannot be written (ETXTBSY), but it can be renamed over.
  const auto staged = target.parent_path() / ("." + name + ".new-" + kiv_install::linux::random_suffix());
  // The staged file sits in target's own directory because a rename cannot cross filesystems.
  // Until the rename, target still holds the old executable, so a failed copy leaves the installed
  // program usable.
  auto copying = ctx->fs().copy(source, staged);
  auto copied = co_await std::move(copying);
  if (!copied) {
    // Clears away a partly written file. The result of the removal is ignored so that the caller
    // sees the copy error, which is the real cause.
    auto removing = ctx->fs().remove_file(staged);
    (void)co_await std::move(removing);
    co_return failed(copied.error());
  }
  auto renaming = ctx->fs().rename(staged, target);
  auto renamed = co_await std::move(renaming);
  if (!renamed) {
    auto removing = ctx->fs().remove_file(staged);
    (void)co_await std::move(removing);
    co_return failed(renamed.error());
  }
  co_return std::expected<void, base::Error>{};
}

base::awaitable<std::expected<void, base::Error>> install_appimage_binaries(kiv_os_shim::ContextArc ctx) {
  // Supplies the running program's version and the standard time limit. The version is copied into
  // a std::string so that the coroutine owns its text.
  auto installing = install_appimage_binaries_for(std::move(ctx), std::string(program_version()),
                                                  std::chrono::duration_cast<std::chrono::milliseconds>(VERSION_PROBE_LIMIT));
  co_return co_await std::move(installing);
}

// Brings each bundled binary in the local bin directory to app_version: a missing one is copied,
// one reporting a different version is replaced, and one that cannot be probed is logged and left
// alone. A failed copy ends the loop at once, so the binaries after it are not handled in that
// run.
base::awaitable<std::expected<void, base::Error>> install_appimage_binaries_for(kiv_os_shim::ContextArc ctx,
                                                                               std::string app_version,
                                                                               std::chrono::milliseconds probe_limit) {
  auto local_bin = kiv_util::directories::home_local_bin_ctx(*ctx);
  if (!local_bin) co_return Fail(base::Error::from(local_bin.error()));
  if (!ctx->fs().exists(*local_bin)) {
    auto creating = ctx->fs().create_dir_all(*local_bin);
    auto created = co_await std::move(creating);
    if (!created) co_return Fail(base::Error::from(created.error()));
  }

  for (std::string_view binary : APPIMAGE_BINARIES) {
    const std::string name(binary);
    auto dir = kiv_util::directories::home_local_bin_ctx(*ctx);
    if (!dir) co_return Fail(base::Error::from(dir.error()));
    const auto target = *dir / name;

    if (!ctx->fs().exists(target)) {
      auto copying = copy_binary_from_appimage_mount(ctx, name, target);
      if (auto copied = co_await std::move(copying); !copied) co_return copied;
      continue;
    }

    // The installed version, from what it prints; its exit status does not matter. A program
    // that does not answer in time is killed with its process group and treated as unrunnable.
    base::process::Command probe(target.string());
    // With null stdin a program that tries to read input meets end of file instead of waiting. The
    // separate process group lets a timeout also reach children the program has started.
    probe.arg("--version").set_stdin(base::process::Stdio::Null).new_process_group();
    // At most 64 * 1024 = 65536 bytes of output are collected, so a program that prints without
    // end cannot fill memory.
    auto probing = base::timeout(probe_limit, base::process::output_capped(std::move(probe), 64 * 1024));
    auto probed = co_await std::move(probing);
    // The order of the tests matters: the outer result covers the timeout and the inner one the
    // run itself, and both must hold before the output bytes can be read.
    if (!probed || !*probed || !base::utf8::is_valid((*probed)->output.stdout_bytes)) {
      KIV_ERROR("Unable to parse the version of the binary at: {}", base::utf8::lossy(target.string()));
      continue;
    }
    const std::string installed = parse_version((*probed)->output.stdout_bytes);
    // Compares text for equality, not order. With app_version "1.4.0", an installed "1.3.9" and an
    // installed "1.5.0" are both replaced, so running an older AppImage also puts its older
    // binaries back.
    if (installed == app_version) continue;

    KIV_INFO("Installed version {} for binary {} is different than application version {}", installed,
             base::utf8::lossy(target.string()), app_version);
    auto copying = copy_binary_from_appimage_mount(ctx, name, target);
    if (auto copied = co_await std::move(copying); !copied) co_return copied;
  }
  co_return std::expected<void, base::Error>{};
}

// Acts only on Wayland and with the user's stored permission; otherwise it returns success without
// touching anything. After that it compares the bundled extension with what GNOME Shell reports
// and installs, enables or merely logs. Failed lookups and failed installs come back as errors,
// while states that need the user to act are logged and count as success.
base::awaitable<std::expected<void, base::Error>> install_gnome_shell_extension(
    kiv_os_shim::ContextArc ctx, dbus::gnome_shell::ShellExtensions extensions, kiv_settings::state::State state) {
  using Kind = dbus::gnome_shell::ExtensionInstallationStatus::Kind;
  using Fail = std::unexpected<base::Error>;
  auto server = kiv_util::system_info::linux::get_display_server(*ctx);
  if (!server) co_return Fail(base::Error::from(server.error()));
  if (*server != kiv_util::system_info::linux::DisplayServer::Wayland) {
    KIV_DEBUG("Detected non-Wayland display server: `{}`. Not installing the extension.",
              base::debug_string(*server));
    co_return std::expected<void, base::Error>{};
  }
  // The default is false, so a permission that was never recorded counts as refused.
  if (!state.get_bool_or("desktop.gnomeExtensionInstallationPermissionGranted", false)) {
    KIV_DEBUG("Permission is not granted to install GNOME extension, doing nothing.");
    co_return std::expected<void, base::Error>{};
  }

  auto choosing = extensions.extension_uuid();
  auto uuid = co_await std::move(choosing);
  if (!uuid) co_return Fail(base::Error::from(uuid.error()));
  auto version_path = kiv_util::directories::bundled_gnome_extension_version_path(*ctx, *uuid);
  if (!version_path) co_return Fail(base::Error::from(version_path.error()));
  auto reading = ctx->fs().read_to_string(*version_path);
  auto version_text = co_await std::move(reading);
  if (!version_text) co_return Fail(base::Error::from(version_text.error()));
  // The bundled version file must hold an unsigned 32-bit number; this value is what the installed
  // extension is checked against.
  auto packaged = base::parse_u32(*version_text);
  if (!packaged) co_return Fail(base::Error::from(packaged.error()));
  // Resolved before the status is known, although just two branches use it, so a failure here ends
  // the function even when the extension is already enabled.
  auto zip_path = kiv_util::directories::bundled_gnome_extension_zip_path(*ctx, *uuid);
  if (!zip_path) co_return Fail(base::Error::from(zip_path.error()));

  auto checking = dbus::gnome_shell::get_extension_status(ctx, extensions, *packaged);
  auto status = co_await std::move(checking);
  if (!status) co_return Fail(base::Error::from(status.error()));

  switch (status->kind()) {
    case Kind::GnomeShellNotRunning:
      KIV_INFO("GNOME Shell is not running, not installing the extension.");
      break;
    case Kind::NotInstalled: {
      KIV_INFO("Extension {} not installed, installing now.", *uuid);
      auto installing = install_bundled(extensions, *zip_path);
      co_return co_await std::move(installing);
    }
    case Kind::Errored:
      KIV_ERROR("Extension {} is in an errored state. It must be manually uninstalled, and the current desktop "
                "session must be restarted.",
                *uuid);
      break;
    case Kind::RequiresReboot:
      KIV_INFO("Extension {} already installed but not loaded. User must reboot their machine.", *uuid);
      break;
    case Kind::UnexpectedVersion: {
      KIV_INFO("Installed extension {} has version {} but the bundled extension has version {}. Installing now.",
               *uuid, status->installed_version(), *packaged);
      // The bundled zip is installed over the existing extension with no uninstall first, and no
      // enable call follows in this run.
      auto installing = install_bundled(extensions, *zip_path);
      co_return co_await std::move(installing);
    }
    case Kind::NotEnabled: {
      KIV_INFO("Extension {} is installed but not enabled. Enabling now.", *uuid);
      auto enabling = extensions.enable_extension();
      auto enabled = co_await std::move(enabling);
      // Three outcomes are told apart: the call failed, it succeeded and reported true, or it
      // succeeded but reported false. None of them changes the return value, so the caller sees
      // success even when enabling failed.
      if (!enabled) {
        KIV_ERROR("Error occurred enabling the extension: {}", base::debug_string(enabled.error()));
      } else if (*enabled) {
        KIV_INFO("Extension enabled.");
      } else {
        KIV_ERROR("Something went wrong trying to enable the extension.");
      }
      break;
    }
    case Kind::Enabled:
      KIV_INFO("Extension {} is already installed and enabled.", *uuid);
      break;
  }
  co_return std::expected<void, base::Error>{};
}

base::awaitable<std::expected<void, base::Error>> install_desktop_entry(kiv_os_shim::ContextArc ctx,
                                                                        std::shared_ptr<const kiv_settings::state::State> state) {
  using Fail = std::unexpected<base::Error>;
  // Checked before the environment is read, so a run outside an AppImage with this setting off
  // returns success instead of failing on a missing APPIMAGE variable.
  if (!state->get_bool_or("appimage.manageDesktopEntry", false)) co_return std::expected<void, base::Error>{};
  // The AppImage runtime sets APPIMAGE to the path of the image file itself. The entry is built
  // from that path and not from the mount, which disappears when the program exits.
  auto appimage = ctx->env().get("APPIMAGE");
  if (!appimage) co_return Fail(base::Error::from(appimage.error()));
  auto entry = kiv_util::directories::appimage_desktop_entry_path(*ctx);
  if (!entry) co_return Fail(base::Error::from(entry.error()));
  auto icon = kiv_util::directories::appimage_desktop_entry_icon_path(*ctx);
  if (!icon) co_return Fail(base::Error::from(icon.error()));
  kiv_integrations::desktop_entry::DesktopEntryIntegration integration(ctx, std::move(*entry), std::move(*icon),
                                                                       std::filesystem::path(*appimage));
  auto installed = co_await integration.install();
  if (!installed) co_return Fail(base::Error::from(installed.error()));
  co_return std::expected<void, base::Error>{};
}

// Leaves the decision to should_install_autostart_entry, which weighs the context, settings and
// state; a negative answer is success, not an error. The integration object lives in this
// coroutine's frame, so it outlasts the awaited install.
base::awaitable<std::expected<void, base::Error>> install_autostart_entry(
    kiv_os_shim::ContextArc ctx, std::shared_ptr<const kiv_settings::settings::Settings> settings,
    std::shared_ptr<const kiv_settings::state::State> state) {
  using Fail = std::unexpected<base::Error>;
  if (!kiv_integrations::desktop_entry::should_install_autostart_entry(*ctx, *settings, *state)) {
    co_return std::expected<void, base::Error>{};
  }
  auto integration = kiv_integrations::desktop_entry::AutostartIntegration::create(ctx);
  if (!integration) co_return Fail(base::Error::from(integration.error()));
  auto installed = co_await integration->install();
  if (!installed) co_return Fail(base::Error::from(installed.error()));
  co_return std::expected<void, base::Error>{};
}

}  // namespace kiv_desktop::install
