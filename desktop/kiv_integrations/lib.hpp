#pragma once
// The interface of every integration: something the program places on the user's machine
// outside its own data directory (shell start-up blocks and scripts, whole files, the SSH
// include, desktop entries, the GNOME Shell extension).
//
//   auto list = kiv_integrations::shell::get_shell_integrations(Shell::Bash, ctx->env());
//   for (const auto& integration : *list) {
//     if (auto r = co_await integration->install(); !r) show(r.error().verbose_message());
//   }
//
// Integrations are small values built on demand from fixed paths; they keep no state between
// calls, so every operation reads the disk afresh. The asynchronous operations borrow the
// integration: it must outlive the awaited task.

#include <expected>
#include <string>

#include "base/awaitable.hpp"
#include "kiv_integrations/error.hpp"

namespace kiv_integrations {

using Result = std::expected<void, Error>;

class Integration {
 public:
  virtual ~Integration() = default;

  // A one-line description, built on each call.
  virtual std::string describe() const = 0;
  // Installs the integration; does nothing when is_installed already succeeds.
  virtual base::awaitable<Result> install() const = 0;
  virtual base::awaitable<Result> uninstall() const = 0;
  // Success when the integration is installed as it should be; otherwise the error says what is
  // missing or wrong.
  virtual base::awaitable<Result> is_installed() const = 0;
  // Brings an earlier edition's form up to date.
  virtual base::awaitable<Result> migrate() const = 0;
};

}  // namespace kiv_integrations
