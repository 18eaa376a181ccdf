#pragma once
// The page resource scheme "tavicliresource": a window's own files below the resources
// directory, with a single-page fallback to the folder's "index.html" for routes that name no
// file, and a guard that keeps every answer inside the window's folder.
//
//   tavicliresource://localhost/             -> <resources>/dashboard/index.html
//   tavicliresource://localhost/settings     -> <resources>/dashboard/index.html (a route)
//   tavicliresource://localhost/app.js?v=2   -> <resources>/dashboard/app.js
//   tavicliresource://localhost/../x         -> 400

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_desktop/webview/window_id.hpp"
#include "kiv_os_shim/context.hpp"
#include "webview_shell/http.hpp"

namespace kiv_desktop::protocol {

using Response = std::expected<webview_shell::http::Response, base::Error>;

namespace resource {

// The page sets, by their folder below the resources directory.
struct Dashboard {
  static constexpr std::string_view FOLDER = "dashboard";
};
struct Autocomplete {
  static constexpr std::string_view FOLDER = "autocomplete";
};

// Any method is answered alike; the window id is not used (the folder comes from `Pages`).
template <class Pages>
base::awaitable<Response> handle(kiv_os_shim::ContextArc ctx, webview_shell::http::Request request,
                                 webview::WindowId window_id);

// The file of `path` (the URL's path, not percent-decoded) below `folder`, or the answer.
base::awaitable<Response> serve(const std::filesystem::path& folder, std::string_view host, std::string_view path);

// The host and the path of a URI, both as written: no percent-decoding, no query or fragment.
struct UriParts {
  std::optional<std::string> host;
  std::string path;
};
UriParts split_uri(std::string_view uri);

// A file name's extension: after its last dot; none without a dot or for a dot-file name.
std::optional<std::string> extension(const std::filesystem::path& path);

// The content type of a file by its extension, else by its leading bytes, else
// "application/octet-stream".
std::string content_type(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The media type whose signature the leading bytes match first, none when none does.
std::optional<std::string_view> sniff_media_type(std::span<const std::uint8_t> bytes);

}  // namespace resource
}  // namespace kiv_desktop::protocol
