#pragma once
// The popup's icon schemes "kiv" and "icon" (alike), which always answer with an image:
//
//   kiv://template?color=ff8000   the blank tile, recoloured
//   kiv://asset?asset=gear        a built-in icon, else the icon theme's (also "type=gear",
//                                 and the host "icon")
//   kiv://path/home/u/notes.txt   the icon of that path (folder or file)
//   anything else                 the blank tile
//
// Icon-theme files become 32 x 32 PNGs (process_asset; SVGs pass unchanged), kept two minutes in
// ASSET_CACHE.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_os_shim/context.hpp"
#include "webview_shell/http.hpp"

namespace kiv_desktop::protocol {

// What an icon request asks for: an icon by name, or the icon of a path. Debug form:
// Named("gear"), PathBased("/tmp").
struct AssetSpecifier {
  struct Named {
    std::string name;
  };
  struct PathBased {
    std::filesystem::path path;
  };
  std::variant<Named, PathBased> value;

  std::string to_string() const;
};

enum class AssetKind { Png, Svg };
// "image/png" or "image/svg+xml".
std::string_view mime(AssetKind kind);

// Icon bytes, shared and immutable, with their kind.
struct Asset {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  AssetKind kind = AssetKind::Png;
};

// The built-in icons: 19 PNGs of 32 x 32 RGBA, by name; the bytes live as long as the process.
std::optional<std::span<const std::uint8_t>> builtin_asset(std::string_view name);
// Their names, in ascending order.
std::span<const std::string_view> builtin_asset_names();

// The rendered icon of an icon file: an SVG (or a file without an extension) as it is, any
// other image scaled to fit 32 x 32 and encoded as PNG; cached ASSET_TTL by path.
base::awaitable<std::expected<Asset, base::Error>> process_asset(std::filesystem::path path);
inline constexpr std::chrono::seconds ASSET_TTL{120};
// Empties the cache (tests).
void clear_asset_cache();

// The rendering steps, on the calling thread.
struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // row by row, 4 bytes a pixel, not premultiplied
};
// Decodes an image whose format is named by a file extension ("png", "jpg", ...).
std::expected<Rgba, base::Error> decode_image(std::span<const std::uint8_t> bytes, std::string_view extension);
std::expected<std::vector<std::uint8_t>, base::Error> encode_png(const Rgba& image);
// The size that fits `width` x `height` within 32 x 32 (each side at least 1).
std::pair<std::uint32_t, std::uint32_t> fit_within_32(std::uint32_t width, std::uint32_t height);
// Resamples with the Catmull-Rom cubic filter (alpha-weighted).
Rgba resize_catmull_rom(const Rgba& image, std::uint32_t width, std::uint32_t height);
// floor(channel * factor / 256).
constexpr std::uint8_t scale_u8(std::uint8_t channel, std::uint8_t factor) {
  return static_cast<std::uint8_t>((unsigned{channel} * unsigned{factor}) >> 8);
}

namespace icons {

using Response = std::expected<webview_shell::http::Response, base::Error>;

// The platform's icon-theme lookup (PlatformState::icon_lookup); tests install their own.
using IconLookup = std::function<base::awaitable<std::optional<Asset>>(AssetSpecifier)>;
void set_icon_lookup_for_tests(IconLookup lookup);

// The schemes "kiv" and "icon". Reads only the request's URI.
base::awaitable<Response> handle(kiv_os_shim::ContextArc ctx, webview_shell::http::Request request,
                                 webview::WindowId window_id);

// The answer for an asset: built in, else from the icon theme, else the built-in `fallback`,
// else the blank tile. Never fails.
base::awaitable<webview_shell::http::Response> cached_asset_response(AssetSpecifier specifier,
                                                                     std::optional<std::string> fallback);

}  // namespace icons
}  // namespace kiv_desktop::protocol
