#include "kiv_desktop/standins/install.hpp"

#include "kiv_settings/state.hpp"

namespace kiv_install {

base::awaitable<std::expected<bool, Error>> update(kiv_os_shim::ContextArc, std::optional<StatusCallback>,
                                                   UpdateOptions) {
  co_return false;
}

}  // namespace kiv_install

namespace kiv_desktop::install {

base::awaitable<std::expected<void, base::Error>> install_appimage_binaries(kiv_os_shim::ContextArc) {
  co_return std::expected<void, base::Error>{};
}

base::awaitable<std::expected<void, base::Error>> install_desktop_entry(kiv_os_shim::ContextArc, request::Context) {
  co_return std::expected<void, base::Error>{};
}

base::awaitable<std::expected<void, base::Error>> install_autostart_entry(kiv_os_shim::ContextArc, request::Context) {
  co_return std::expected<void, base::Error>{};
}

std::expected<void, base::Error> set_previous_version(std::string_view version) {
  auto stored = kiv_settings::state::set_value(PREVIOUS_VERSION_KEY, std::string(version));
  if (!stored) return std::unexpected(base::Error::from(stored.error()));
  return {};
}

}  // namespace kiv_desktop::install
