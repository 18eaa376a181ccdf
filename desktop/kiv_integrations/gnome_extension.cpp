/*
 * Checks, installs and removes a GNOME Shell extension by awaiting calls on the D-Bus side and
 * translating their results into integration errors. is_installed() folds the reported states into
 * success or one of three error kinds, and install() unpacks the bundle only when that check
 * fails. Failures of the calls themselves keep their text through wrap().
 */
#include "kiv_integrations/gnome_extension.hpp"

#include "dbus/gnome_shell.hpp"

namespace kiv_integrations::gnome_extension {

namespace {

using dbus::gnome_shell::ExtensionInstallationStatus;
using dbus::gnome_shell::ExtensionsError;

constexpr std::string_view kDescription = "GNOME Extension Integration";

Error wrap(const ExtensionsError& e) { return Error::extensions(base::Error::from(e)); }

}  // namespace

std::string GnomeExtensionIntegration::describe() const { return std::string(kDescription); }

base::awaitable<Result> GnomeExtensionIntegration::is_installed() const {
  auto checking = dbus::gnome_shell::get_extension_status(ctx, *shell_extensions, version);
  auto status = co_await std::move(checking);
  if (!status) co_return std::unexpected(wrap(status.error()));
  using Kind = ExtensionInstallationStatus::Kind;
  switch (status->kind()) {
    case Kind::GnomeShellNotRunning:
      // The state is unknown here, which is still a failure, so install() goes on to unpack the
      // bundle.
      co_return std::unexpected(Error::custom("GNOME Shell is not running, cannot determine installation status"));
    case Kind::NotInstalled:
    // Another version counts as not installed, so install() proceeds with the bundle.
    case Kind::UnexpectedVersion: co_return std::unexpected(Error::not_installed(std::string(kDescription)));
    case Kind::Errored:
      co_return std::unexpected(Error::improper_installation(
          "The extension is in an errored state, please manually remove it and restart your current session."));
    // Being in place is enough: an extension that is disabled or waits for a restart is not
    // unpacked again.
    case Kind::RequiresReboot:
    case Kind::NotEnabled:
    case Kind::Enabled: break;
  }
  co_return Result{};
}

base::awaitable<Result> GnomeExtensionIntegration::install() const {
  if (auto installed = co_await is_installed(); installed) co_return installed;
  // Checked only after the status, so an extension already in place succeeds without a bundle
  // path.
  if (!bundle_path) co_return std::unexpected(Error::custom("Extension bundle path is required for installation."));
  auto unpacking = shell_extensions->install_bundled_extension(*bundle_path);
  auto unpacked = co_await std::move(unpacking);
  if (!unpacked) co_return std::unexpected(wrap(unpacked.error()));
  co_return Result{};
}

base::awaitable<Result> GnomeExtensionIntegration::uninstall() const {
  auto removing = shell_extensions->uninstall_extension();
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(wrap(removed.error()));
  co_return Result{};
}

// Succeeds without looking at the extension, so an outdated one is replaced by install(), not
// here.
base::awaitable<Result> GnomeExtensionIntegration::migrate() const { co_return Result{}; }

}  // namespace kiv_integrations::gnome_extension
