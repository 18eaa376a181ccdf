#pragma once
// The GNOME Shell extension as an integration: installed when GNOME Shell runs the packaged
// extension at the packaged version (or has it in place for its next start), installed by
// unpacking the packaged archive, removed through the extension manager.
//
//   auto manager = std::make_shared<dbus::gnome_shell::ShellExtensions>(ctx);
//   GnomeExtensionIntegration ext(ctx, manager, zip_path, packaged_version);
//   if (auto r = co_await ext.is_installed(); !r) show(r.error().verbose_message());

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/awaitable.hpp"
#include "kiv_integrations/lib.hpp"
#include "kiv_os_shim/context.hpp"

namespace dbus::gnome_shell {
class ShellExtensions;
}  // namespace dbus::gnome_shell

namespace kiv_integrations::gnome_extension {

class GnomeExtensionIntegration : public Integration {
 public:
  GnomeExtensionIntegration(kiv_os_shim::ContextArc ctx, std::shared_ptr<const dbus::gnome_shell::ShellExtensions> shell_extensions,
                            std::optional<std::filesystem::path> bundle_path, std::optional<std::uint32_t> version)
      : ctx(std::move(ctx)), shell_extensions(std::move(shell_extensions)), bundle_path(std::move(bundle_path)),
        version(version) {}

  kiv_os_shim::ContextArc ctx;
  std::shared_ptr<const dbus::gnome_shell::ShellExtensions> shell_extensions;
  // The packaged extension archive, and its version (any installed version counts without one).
  std::optional<std::filesystem::path> bundle_path;
  std::optional<std::uint32_t> version;

  // "GNOME Extension Integration".
  std::string describe() const override;
  // Unpacks the archive unless is_installed succeeds; Custom without an archive.
  base::awaitable<Result> install() const override;
  base::awaitable<Result> uninstall() const override;
  // Enabled, disabled or waiting for the shell's next start, at the packaged version; otherwise
  // why not (ExtensionsError when the check itself failed).
  base::awaitable<Result> is_installed() const override;
  // Nothing to bring up to date: success.
  base::awaitable<Result> migrate() const override;
};

}  // namespace kiv_integrations::gnome_extension
