#pragma once
// The window icon of both windows.
//
//   WindowAttributes{.icon = kiv_desktop::utils::icon()}
//
// Taken from "icons/hicolor/512x512/apps/kiv.png" in the first XDG data directory that has it
// (else the same file under /usr/share), or, when that cannot be read, from the image built into
// the program.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "webview_shell/window.hpp"

namespace kiv_desktop::utils {

class IconError {
 public:
  enum class Kind {
    Decode,  // the file cannot be opened or is no image
    Make,    // the pixels do not make an icon
  };
  IconError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  std::string message() const { return detail_; }
  std::string to_string() const { return detail_; }

 private:
  Kind kind_;
  std::string detail_;
};

// The installed icon, or the built-in one. Ends the process when the built-in image cannot be
// decoded ("Failed to open icon path") or made into an icon ("Failed to open icon").
webview_shell::Icon icon();

// A PNG file or PNG bytes as an icon, converted to RGBA with 8 bits a channel.
std::expected<webview_shell::Icon, IconError> icon_from_file(const std::filesystem::path& path);
std::expected<webview_shell::Icon, IconError> icon_from_png(std::span<const std::uint8_t> bytes);

// The 512 x 512 RGBA PNG built into the program.
std::span<const std::uint8_t> builtin_icon_png();

}  // namespace kiv_desktop::utils
