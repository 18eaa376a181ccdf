#include "kiv_desktop/standins/gnome_extension.hpp"

namespace kiv_desktop::install {

base::awaitable<std::expected<void, base::Error>> install_gnome_shell_extension(kiv_os_shim::ContextArc) {
  co_return std::expected<void, base::Error>{};
}

}  // namespace kiv_desktop::install
