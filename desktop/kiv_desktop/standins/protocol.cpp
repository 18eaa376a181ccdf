#include "kiv_desktop/standins/protocol.hpp"

#include <fstream>
#include <iterator>

#include "base/runtime.hpp"

namespace kiv_desktop::protocol {

namespace {
base::awaitable<Response> not_available(std::string what) {
  co_return std::unexpected(base::Error(what + " are not available in this build"));
}
}  // namespace

base::awaitable<Response> icons::handle(kiv_os_shim::ContextArc, webview_shell::http::Request, webview::WindowId) {
  return not_available("Icons");
}

base::awaitable<std::expected<Asset, base::Error>> process_asset(std::filesystem::path path) {
  auto read = [path]() -> std::expected<Asset, base::Error> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(base::Error::from(base::IoError::last_os_error()));
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
    return Asset{std::move(bytes), path.extension() == ".svg" ? AssetKind::Svg : AssetKind::Png};
  };
  co_return co_await base::spawn_blocking(std::move(read));
}

}  // namespace kiv_desktop::protocol
