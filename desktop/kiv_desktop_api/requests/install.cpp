#include "kiv_desktop_api/requests/install.hpp"

#include <vector>

#include "base/log.hpp"
#include "base/parse_int.hpp"
#include "base/utf8.hpp"
#include "dbus/gnome_shell.hpp"
#include "kiv_integrations/desktop_entry.hpp"
#include "kiv_integrations/gnome_extension.hpp"
#include "kiv_integrations/shell/mod.hpp"
#include "kiv_integrations/ssh/mod.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_desktop_api::requests::install {

namespace {

constexpr std::string_view log_target = "kiv_desktop_api::requests::install";

using ::kiv::InstallResponse;
using Action = ::kiv::InstallAction;

RequestResult status_reply(InstallResponse::InstallationStatus status) {
  ::kiv::ServerOriginatedMessage reply;
  reply.mutable_install_response()->set_installation_status(status);
  return reply;
}

// Writes a state flag; a failure is only logged.
void set_flag(std::string_view key, bool value) {
  if (auto stored = kiv_settings::state::set_value(key, value); !stored) {
    KIV_ERROR({{"err", stored.error()}}, "unable to set `{}`", key);
  }
}

// Runs the action on one integration and answers it.
base::awaitable<RequestResult> act(Action action, const kiv_integrations::Integration& integration) {
  switch (action) {
    case ::kiv::INSTALL_ACTION_STATUS: co_return co_await integration_status(integration);
    case ::kiv::INSTALL_ACTION_UNINSTALL: {
      auto removing = integration.uninstall();
      auto removed = co_await std::move(removing);
      co_return integration_result(removed);
    }
    default: {
      auto installing = integration.install();
      auto installed = co_await std::move(installing);
      co_return integration_result(installed);
    }
  }
}

base::awaitable<kiv_integrations::Result> run(Action action, const kiv_integrations::Integration& integration) {
  switch (action) {
    case ::kiv::INSTALL_ACTION_STATUS: co_return co_await integration.is_installed();
    case ::kiv::INSTALL_ACTION_UNINSTALL: co_return co_await integration.uninstall();
    default: co_return co_await integration.install();
  }
}

// Every shell's start-up files, each failure an entry; no failure stops the others.
base::awaitable<RequestResult> dotfiles(Action action, kiv_os_shim::ContextArc context) {
  std::vector<std::string> errors;
  for (auto shell : kiv_util::shell::Shell::all) {
    auto integrations = kiv_integrations::shell::get_shell_integrations(shell, context->env());
    if (!integrations) {
      errors.push_back(std::string(kiv_util::shell::Shell(shell).as_str()) + ": " + verbose_text(integrations.error()));
      continue;
    }
    for (const auto& integration : *integrations) {
      auto running = run(action, *integration);
      auto outcome = co_await std::move(running);
      if (!outcome) errors.push_back(integration->to_string() + ": " + verbose_text(outcome.error()));
    }
  }
  if (action == ::kiv::INSTALL_ACTION_STATUS) {
    co_return status_reply(errors.empty() ? InstallResponse::INSTALLATION_STATUS_INSTALLED
                                          : InstallResponse::INSTALLATION_STATUS_NOT_INSTALLED);
  }
  if (errors.empty()) co_return integration_result(kiv_integrations::Result{});
  std::string joined;
  for (const auto& e : errors) {
    if (!joined.empty()) joined += "\n\n";
    joined += e;
  }
  co_return integration_result(std::move(joined));
}

base::awaitable<RequestResult> desktop_entry(Action action, kiv_os_shim::ContextArc context) {
  if (!context->env().in_appimage()) {
    co_return integration_result(std::string("Desktop entry installation is only supported for AppImage bundles."));
  }
  auto exec = context->env().get("APPIMAGE");
  if (!exec) co_return std::unexpected(Error::from_std(exec.error()));
  auto entry = kiv_util::directories::appimage_desktop_entry_path(*context);
  if (!entry) co_return std::unexpected(Error::from_std(entry.error()));
  auto icon = kiv_util::directories::appimage_desktop_entry_icon_path(*context);
  if (!icon) co_return std::unexpected(Error::from_std(icon.error()));
  kiv_integrations::desktop_entry::DesktopEntryIntegration integration(context, std::move(*entry), std::move(*icon),
                                                                       std::filesystem::path(*exec));
  if (action == ::kiv::INSTALL_ACTION_INSTALL) set_flag(MANAGE_DESKTOP_ENTRY_KEY, true);
  if (action == ::kiv::INSTALL_ACTION_UNINSTALL) set_flag(MANAGE_DESKTOP_ENTRY_KEY, false);
  co_return co_await act(action, integration);
}

}  // namespace

RequestResult integration_result(const kiv_integrations::Result& outcome) {
  if (!outcome) return integration_result(outcome.error().message());
  ::kiv::ServerOriginatedMessage reply;
  reply.mutable_install_response()->mutable_result()->set_result(::kiv::Result::RESULT_OK);
  return reply;
}

RequestResult integration_result(std::string error_text) {
  ::kiv::ServerOriginatedMessage reply;
  auto* result = reply.mutable_install_response()->mutable_result();
  result->set_result(::kiv::Result::RESULT_ERROR);
  result->set_error(std::move(error_text));
  return reply;
}

base::awaitable<RequestResult> integration_status(const kiv_integrations::Integration& integration) {
  auto checking = integration.is_installed();
  auto installed = co_await std::move(checking);
  co_return status_reply(installed ? InstallResponse::INSTALLATION_STATUS_INSTALLED
                                   : InstallResponse::INSTALLATION_STATUS_NOT_INSTALLED);
}

base::awaitable<RequestResult> install_gnome_extension(::kiv::InstallAction action, kiv_os_shim::ContextArc context,
                                                       std::shared_ptr<const dbus::gnome_shell::ShellExtensions> extensions) {
  auto asking = extensions->gnome_shell_version();
  auto version = co_await std::move(asking);
  if (!version) co_return std::unexpected(Error::from_std(version.error()));
  const std::string_view uuid =
      version->major <= 44 ? dbus::gnome_shell::LEGACY_EXTENSION_UUID : dbus::gnome_shell::EXTENSION_UUID;

  auto version_path = kiv_util::directories::bundled_gnome_extension_version_path(*context, uuid);
  if (!version_path) co_return std::unexpected(Error::from_std(version_path.error()));
  auto reading = context->fs().read_to_string(*version_path);
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(Error::from_std(text.error()));
  auto packaged = base::parse_u32(base::utf8::trim_white_space(*text));
  if (!packaged) co_return std::unexpected(Error::from_std(packaged.error()));
  auto zip_path = kiv_util::directories::bundled_gnome_extension_zip_path(*context, uuid);
  if (!zip_path) co_return std::unexpected(Error::from_std(zip_path.error()));

  kiv_integrations::gnome_extension::GnomeExtensionIntegration integration(context, std::move(extensions),
                                                                           std::move(*zip_path), *packaged);
  // The start-up set-up installs the extension only with this permission: the user's install
  // grants it and the user's removal withdraws it, or the next start would put it back.
  if (action == ::kiv::INSTALL_ACTION_INSTALL) set_flag(GNOME_EXTENSION_PERMISSION_KEY, true);
  if (action == ::kiv::INSTALL_ACTION_UNINSTALL) set_flag(GNOME_EXTENSION_PERMISSION_KEY, false);
  co_return co_await act(action, integration);
}

base::awaitable<RequestResult> install(::kiv::InstallRequest request, kiv_os_shim::ContextArc context) {
  if (!::kiv::InstallComponent_IsValid(request.component())) {
    co_return RequestResultImpl::error("Unknown install component " + std::to_string(int(request.component())));
  }
  if (!::kiv::InstallAction_IsValid(request.action())) {
    co_return RequestResultImpl::error("Unknown install action " + std::to_string(int(request.action())));
  }
  const Action action = request.action();
  switch (request.component()) {
    case ::kiv::INSTALL_COMPONENT_DOTFILES: co_return co_await dotfiles(action, std::move(context));
    case ::kiv::INSTALL_COMPONENT_IBUS: co_return integration_result(std::string("IBus install is legacy"));
    case ::kiv::INSTALL_COMPONENT_ACCESSIBILITY:
      co_return integration_result(std::string("Accessibility permissions cannot be queried"));
    case ::kiv::INSTALL_COMPONENT_INPUT_METHOD:
      switch (action) {
        case ::kiv::INSTALL_ACTION_STATUS: co_return status_reply(InstallResponse::INSTALLATION_STATUS_NOT_SUPPORTED);
        case ::kiv::INSTALL_ACTION_UNINSTALL:
          co_return integration_result(std::string("Input method uninstall is only supported on macOS"));
        default: co_return integration_result(std::string("Input method install is only supported on macOS"));
      }
    case ::kiv::INSTALL_COMPONENT_SSH: {
      auto ssh = kiv_integrations::ssh::SshIntegration::create();
      if (!ssh) co_return integration_result(ssh.error().message());
      co_return co_await act(action, *ssh);
    }
    case ::kiv::INSTALL_COMPONENT_DESKTOP_ENTRY: co_return co_await desktop_entry(action, std::move(context));
    case ::kiv::INSTALL_COMPONENT_AUTOSTART_ENTRY: {
      auto autostart = kiv_integrations::desktop_entry::AutostartIntegration::create(context);
      if (!autostart) co_return std::unexpected(Error::from_std(autostart.error()));
      co_return co_await act(action, *autostart);
    }
    case ::kiv::INSTALL_COMPONENT_GNOME_EXTENSION: {
      auto extensions = std::make_shared<const dbus::gnome_shell::ShellExtensions>(
          dbus::gnome_shell::ShellExtensions::real(std::weak_ptr<const kiv_os_shim::Context>(context)));
      co_return co_await install_gnome_extension(action, std::move(context), std::move(extensions));
    }
    default: break;
  }
  co_return RequestResultImpl::error("Unknown install component " + std::to_string(int(request.component())));
}

std::string verbose_text(const kiv_integrations::Error& error) {
  auto verbose = error.verbose_message();
  std::string text = verbose.title + "\n";
  if (verbose.details) text += "\n" + *verbose.details + "\n\n";
  return strip_ansi_escapes(text);
}

std::string strip_ansi_escapes(std::string_view text) {
  constexpr char ESC = '\x1b';
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (text[i] != ESC) {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 >= n) break;  // a lone ESC at the end
    const char kind = text[i + 1];
    if (kind == '[') {
      // CSI: parameter and intermediate bytes, then one final byte in @..~.
      i += 2;
      while (i < n && !(text[i] >= '@' && text[i] <= '~')) ++i;
      if (i < n) ++i;
    } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
      // A string: up to BEL or the string terminator ESC "\".
      i += 2;
      while (i < n) {
        if (text[i] == '\x07') {
          ++i;
          break;
        }
        if (text[i] == ESC && i + 1 < n && text[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else {
      // Two bytes: ESC and one more (intermediate bytes first, as in "ESC ( B").
      i += 1;
      while (i < n && text[i] >= ' ' && text[i] <= '/') ++i;
      if (i < n) ++i;
    }
  }
  return out;
}

}  // namespace kiv_desktop_api::requests::install
