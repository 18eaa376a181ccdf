#include "kiv_desktop/standins/install.hpp"

namespace kiv_install {

base::awaitable<std::expected<bool, Error>> update(kiv_os_shim::ContextArc, std::optional<StatusCallback>,
                                                   UpdateOptions) {
  co_return false;
}

}  // namespace kiv_install
