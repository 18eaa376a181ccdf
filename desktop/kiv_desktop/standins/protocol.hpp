#pragma once
// STAND-IN for the popup's icon scheme (kiv_desktop::protocol::icons), which is not built yet: each answers with an error, which the custom-protocol wrapper
// turns into a 500 response whose body names what is missing. Replaced by the real handlers when
// they land; the names are the ones they will have.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_os_shim/context.hpp"
#include "webview_shell/http.hpp"

namespace kiv_desktop::protocol {

using Response = std::expected<webview_shell::http::Response, base::Error>;

// What the icons scheme was asked for: an icon by name, or the icon of a path.
struct AssetSpecifier {
  struct Named {
    std::string name;
  };
  struct PathBased {
    std::filesystem::path path;
  };
  std::variant<Named, PathBased> value;
};

// The kind of rendered icon bytes.
enum class AssetKind { Png, Svg };

// Rendered icon bytes, shared.
struct Asset {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  AssetKind kind = AssetKind::Png;
};

// The icon file's bytes, read on the blocking pool, by its extension SVG or PNG (this stand-in
// renders nothing and caches nothing).
base::awaitable<std::expected<Asset, base::Error>> process_asset(std::filesystem::path path);

namespace icons {
// The popup's schemes "kiv" and "icon".
base::awaitable<Response> handle(kiv_os_shim::ContextArc ctx, webview_shell::http::Request request,
                                 webview::WindowId window_id);
}  // namespace icons

}  // namespace kiv_desktop::protocol
