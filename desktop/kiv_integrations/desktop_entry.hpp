#pragma once
// Desktop-entry files and the two integrations built on them: the program's launcher in
// "~/.local/share/applications" (derived from the entry shipped in the AppImage, with a local
// copy of its icon) and the autostart link in "~/.config/autostart".
//
//   auto entry = kiv_integrations::desktop_entry::EntryContents(text);
//   entry.set_field("Name", "Orvane Tavi");
//   write(entry.to_string());
//
// Every file-system call goes through the context's shim.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/awaitable.hpp"
#include "kiv_integrations/lib.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_settings/fwd.hpp"

namespace kiv_integrations::desktop_entry {

inline constexpr std::string_view kEntryFileName = "orvane-tavi.desktop";
inline constexpr std::string_view kIconFileName = "tavi-desktop.png";

// A desktop-entry file edited line by line: every line survives a rewrite untouched except the
// lines whose keys are set. Keys are those of the "[Desktop Entry]" group (and of lines before
// any group): a line that starts with an ASCII capital letter and holds "=", the key being the
// text before the first "=", untrimmed; the last occurrence wins. Other groups (desktop
// actions) are left alone.
class EntryContents {
 public:
  explicit EntryContents(std::string text);
  // The file through the shim; Io without a path when it cannot be read as UTF-8.
  static base::awaitable<std::expected<EntryContents, Error>> from_path(const kiv_os_shim::fs::Fs& fs,
                                                                         std::filesystem::path path);

  // The text after the key line's first "=", untrimmed.
  std::optional<std::string_view> get_field(std::string_view key) const;
  // Replaces the key's line in place, or adds "key=value" at the end of the group.
  void set_field(std::string_view key, std::string_view value);
  // The lines joined by "\n", without a final line break.
  std::string to_string() const;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::unordered_map<std::string, std::size_t> fields_;
  // Where a new key goes: after the group's last line that is not blank.
  std::size_t insert_at_ = 0;
};

// The Exec value that starts `program` with the field codes (%u, %U, %f, ...) of `exec`, an
// existing Exec value: the path double-quoted and escaped as desktop entries want it.
std::string exec_value(const std::filesystem::path& program, std::string_view exec);
// The program an Exec value starts: its first argument, unquoted and unescaped.
std::optional<std::string> exec_program(std::string_view exec);

// "~/.local/share/applications/orvane-tavi.desktop"; Dir without a home directory.
std::expected<std::filesystem::path, Error> local_entry_path(kiv_os_shim::ContextRef ctx);
// "~/.config/autostart/orvane-tavi.desktop".
std::expected<std::filesystem::path, Error> local_autostart_path(kiv_os_shim::ContextRef ctx);
// "/usr/share/applications/orvane-tavi.desktop" as the shim sees it.
std::filesystem::path global_entry_path(kiv_os_shim::ContextRef ctx);
// The data directory (as the shim sees it) joined with "tavi-desktop.png".
std::expected<std::filesystem::path, Error> local_icon_path(kiv_os_shim::ContextRef ctx);
// Makes sure the directory that will hold `path` exists.
base::awaitable<std::expected<void, Error>> create_parent(const kiv_os_shim::fs::Fs& fs, std::filesystem::path path);

// The launcher: installed when the local entry's Exec starts `exec_path` (when given), its Icon
// is the local icon and the local icon exists.
class DesktopEntryIntegration : public Integration {
 public:
  DesktopEntryIntegration(kiv_os_shim::ContextArc ctx, std::optional<std::filesystem::path> entry_path,
                          std::optional<std::filesystem::path> icon_path, std::optional<std::filesystem::path> exec_path)
      : entry_path(std::move(entry_path)), icon_path(std::move(icon_path)), exec_path(std::move(exec_path)),
        ctx(std::move(ctx)) {}

  // The source entry, the source icon and the executable the entry must start (the AppImage).
  std::optional<std::filesystem::path> entry_path;
  std::optional<std::filesystem::path> icon_path;
  std::optional<std::filesystem::path> exec_path;
  kiv_os_shim::ContextArc ctx;

  // The key's value equals `expected` as a path (component by component); for "Exec" the
  // value's program is compared. ImproperInstallation otherwise.
  static std::expected<void, Error> validate_field_path(const EntryContents& contents, std::string_view key,
                                                        const std::filesystem::path& expected);

  std::string describe() const override;
  // Writes the local entry (the existing one edited, else the source) with Exec, Name and Icon
  // set, and copies the icon unless a local one exists; Custom without all three paths.
  base::awaitable<Result> install() const override;
  // Deletes the local entry and the local icon.
  base::awaitable<Result> uninstall() const override;
  base::awaitable<Result> is_installed() const override;
  // The same as install.
  base::awaitable<Result> migrate() const override;
};

// The autostart link, pointing to `target`.
class AutostartIntegration : public Integration {
 public:
  // The local entry in an AppImage ("APPIMAGE" set), else the system-wide one.
  static std::expected<AutostartIntegration, Error> create(kiv_os_shim::ContextArc ctx);
  // Pointing to the system-wide entry.
  static AutostartIntegration to_global(kiv_os_shim::ContextArc ctx);
  AutostartIntegration(std::filesystem::path target, kiv_os_shim::ContextArc ctx)
      : target(std::move(target)), ctx(std::move(ctx)) {}

  std::filesystem::path target;
  kiv_os_shim::ContextArc ctx;

  std::string describe() const override;
  // Replaces whatever is at the autostart path with the link.
  base::awaitable<Result> install() const override;
  // Deletes whatever is at the autostart path.
  base::awaitable<Result> uninstall() const override;
  // A link at the autostart path that resolves and names `target`.
  base::awaitable<Result> is_installed() const override;
  // The same as install.
  base::awaitable<Result> migrate() const override;
};

// Whether the program should start at log-in: the setting "app.launchOnStartup" (default true)
// and, in an AppImage, the state key "appimage.manageDesktopEntry" too (default false).
bool should_install_autostart_entry(kiv_os_shim::ContextRef ctx, const kiv_settings::settings::Settings& settings,
                                    const kiv_settings::state::State& state);

}  // namespace kiv_integrations::desktop_entry
