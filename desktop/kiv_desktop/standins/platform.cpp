#include "kiv_desktop/standins/platform.hpp"

namespace kiv_desktop::platform::linux::ibus {

base::awaitable<std::expected<void, base::Error>> launch_ibus_connection(event::Proxy,
                                                                         std::shared_ptr<PlatformStateImpl>) {
  co_return std::unexpected(
      base::Error("no IBus connection could be made").with_source(base::Error("IBus is not available")));
}

}  // namespace kiv_desktop::platform::linux::ibus
