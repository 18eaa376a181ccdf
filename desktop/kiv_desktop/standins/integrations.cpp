#include "kiv_desktop/standins/integrations.hpp"

namespace kiv_integrations::ssh {

std::expected<SshIntegration, base::Error> SshIntegration::create() {
  return std::unexpected(base::Error("ssh integration not available"));
}

base::awaitable<std::expected<void, base::Error>> SshIntegration::reinstall() const {
  co_return std::expected<void, base::Error>{};
}

}  // namespace kiv_integrations::ssh
