#include "kiv_desktop/install.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_desktop/standins/install.hpp"
#include "base/parse_int.hpp"
#include "kiv_integrations/ssh/mod.hpp"
#include "kiv_integrations/desktop_entry.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_util/directories.hpp"
#include "kiv_util/error.hpp"
#include "kiv_util/system_info/linux.hpp"

namespace kiv_desktop::install {

std::string_view program_version() { return KIV_DESKTOP_VERSION; }

namespace {

base::awaitable<void> appimage_task(kiv_os_shim::ContextArc ctx) {
  auto done = co_await install_appimage_binaries(std::move(ctx));
  if (!done) KIV_ERROR({{"err", done.error()}}, "Unable to install binaries under the local bin directory");
}

base::awaitable<void> gnome_shell_extension_task(kiv_os_shim::ContextArc ctx) {
  auto extensions = dbus::gnome_shell::ShellExtensions::real(ctx);
  auto installing = install_gnome_shell_extension(std::move(ctx), std::move(extensions), kiv_settings::state::State());
  auto done = co_await std::move(installing);
  if (!done) KIV_ERROR({{"err", base::debug_string(done.error())}}, "Unable to install the GNOME Shell extension");
}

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
  auto desktop = co_await install_desktop_entry(ctx, state);
  if (!desktop) KIV_ERROR({{"err", base::debug_string(desktop.error())}}, "Unable to install desktop entry");
  auto autostart = co_await install_autostart_entry(ctx, std::move(settings), std::move(state));
  if (!autostart) KIV_ERROR({{"err", base::debug_string(autostart.error())}}, "Unable to install autostart entry");
}

}  // namespace

base::awaitable<void> run_install(kiv_os_shim::ContextArc ctx, bool /*ignore_immediate_update*/) {
  co_await run_linux_install(std::move(ctx));
}

base::awaitable<void> run_linux_install(kiv_os_shim::ContextArc ctx) {
  if (ctx->env().in_appimage()) base::spawn(appimage_task(ctx), "install-appimage-binaries");

  if (auto server = kiv_util::system_info::linux::get_display_server(*ctx); !server) {
    if (server.error().kind() == kiv_util::Error::Kind::UnknownDisplayServer) {
      KIV_ERROR("Unknown value set for XDG_SESSION_TYPE: {}. This must be set to x11 or wayland.",
                server.error().text());
    }
  }

  base::spawn(gnome_shell_extension_task(ctx), "install-gnome-shell-extension");
  auto settings = std::make_shared<const kiv_settings::settings::Settings>();
  auto state = std::make_shared<const kiv_settings::state::State>();
  base::spawn(desktop_entries_task(ctx, std::move(settings), std::move(state)), "install-desktop-entries");

  if (auto recorded = set_previous_version(program_version()); !recorded) {
    KIV_ERROR({{"err", recorded.error()}}, "Failed to set previous version");
  }

  if (auto ssh = kiv_integrations::ssh::SshIntegration::create()) {
    if (auto refreshed = co_await ssh->reinstall(); !refreshed) {
      KIV_ERROR({{"err", refreshed.error()}}, "Failed updating ssh integration");
    }
  }
}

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
  auto packaged = base::parse_u32(*version_text);
  if (!packaged) co_return Fail(base::Error::from(packaged.error()));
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
      auto installing = install_bundled(extensions, *zip_path);
      co_return co_await std::move(installing);
    }
    case Kind::NotEnabled: {
      KIV_INFO("Extension {} is installed but not enabled. Enabling now.", *uuid);
      auto enabling = extensions.enable_extension();
      auto enabled = co_await std::move(enabling);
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
  if (!state->get_bool_or("appimage.manageDesktopEntry", false)) co_return std::expected<void, base::Error>{};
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
