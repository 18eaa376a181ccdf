#pragma once
// STAND-IN for the system integrations (kiv_integrations), which are not built yet. The SSH
// integration cannot be created, so start-up skips its refresh (as it does whenever creation
// fails). Replaced by the real component when it lands.

#include <expected>

#include "base/awaitable.hpp"
#include "base/error.hpp"

namespace kiv_integrations::ssh {

class SshIntegration {
 public:
  // Here: always the error "ssh integration not available".
  static std::expected<SshIntegration, base::Error> create();

  // Rewrites the integration file when one is installed; nothing otherwise.
  base::awaitable<std::expected<void, base::Error>> reinstall() const;

 private:
  SshIntegration() = default;
};

}  // namespace kiv_integrations::ssh
