#include "kiv_desktop/standins/install.hpp"

#include "base/log.hpp"
#include "kiv_settings/state.hpp"

namespace kiv_desktop::install {

base::awaitable<std::expected<void, base::Error>> install_appimage_binaries(kiv_os_shim::ContextArc) {
  co_return std::expected<void, base::Error>{};
}

std::expected<void, base::Error> set_previous_version(std::string_view version) {
  auto stored = kiv_settings::state::set_value(PREVIOUS_VERSION_KEY, std::string(version));
  if (!stored) return std::unexpected(base::Error::from(stored.error()));
  return {};
}

}  // namespace kiv_desktop::install
