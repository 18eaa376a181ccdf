#pragma once
// The popup's icons from the desktop's icon theme: the theme chosen at start ("autocomplete.
// iconTheme", else the GNOME "icon-theme" through gsettings, else "hicolor"), and our own lookup
// of an icon file by the freedesktop.org Icon Theme Specification.
//
//   co_await icons::init();                       // once, by the platform task
//   auto asset = co_await icons::lookup("folder");

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_desktop/protocol/icons.hpp"

namespace kiv_desktop::platform::linux::icons {

// Chooses the theme; fails only when the settings cannot be read.
base::awaitable<std::expected<void, base::Error>> init();
// Makes `name` the selected theme when it is installed (or "hicolor"); "Invalid theme" otherwise.
std::expected<void, base::Error> set_theme(const std::string& name);
std::string get_theme();

// The rendered icon of that name in the selected theme (24 px, scale 1), or none.
base::awaitable<std::optional<protocol::Asset>> lookup(std::string name);
// The platform's entry for the icons scheme: a named icon, or the icon of a path ("folder" for
// a directory, "text-x-generic-template" for a file; by its text when it does not exist).
base::awaitable<std::optional<protocol::Asset>> icon_lookup(protocol::AssetSpecifier specifier);

// The icon-theme lookup facility.
namespace theme {
// The icon base directories: ~/.icons, then "icons" under each XDG data directory.
std::vector<std::filesystem::path> base_dirs();
// The names of the installed themes: each index.theme's Name, and the theme directory's name.
std::vector<std::string> installed_names();
// The icon's file: the theme, the themes it inherits, "hicolor", then /usr/share/pixmaps.
// Names that are empty, hold "/" or NUL, or start with "." find nothing. Cached.
std::optional<std::filesystem::path> find_icon(const std::string& name, const std::string& theme, int size, int scale);
}  // namespace theme

}  // namespace kiv_desktop::platform::linux::icons
