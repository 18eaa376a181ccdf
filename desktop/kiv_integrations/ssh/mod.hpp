#pragma once
// The SSH client integration: an inner file in the data directory whose `Match exec` block
// asks the command-line tool for per-host settings on every connection, and a block at the
// bottom of "~/.ssh/config" that includes the inner file for all hosts.
//
//   auto ssh = kiv_integrations::ssh::SshIntegration::create();
//   if (ssh) co_await ssh->reinstall();   // refreshes the inner file when it is installed
//
// It works on the real file system.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/awaitable.hpp"
#include "kiv_integrations/file.hpp"
#include "kiv_integrations/lib.hpp"

namespace re2 {
class RE2;
}  // namespace re2

namespace kiv_integrations::ssh {

class SshIntegration : public Integration {
 public:
  // For the configuration file "~/.ssh/config"; Dir without a home directory.
  static std::expected<SshIntegration, Error> create();
  explicit SshIntegration(std::filesystem::path config_path) : path(std::move(config_path)) {}

  // The SSH client configuration file.
  std::filesystem::path path;

  // The inner file: "ssh" in the data directory.
  static std::expected<std::filesystem::path, Error> get_integration_path();
  // The whole-file integration of the inner file (mode 0600).
  static std::expected<file::FileIntegration, Error> get_file_integration();
  // The inner file's path as the configuration names it: "~/<below home>" in double quotes;
  // StripPrefix when the data directory is outside the home directory.
  static std::expected<std::string, Error> path_text();
  // The block appended to the configuration file.
  static std::expected<std::string, Error> source_text();
  // The block, with or without its header and with any white space in its Include line.
  static std::expected<std::unique_ptr<re2::RE2>, Error> source_regex();

  std::string describe() const override;
  // The inner file (always written afresh when it differs), then the block unless it is there:
  // the configuration is backed up, cleaned of old blocks and the block appended after a
  // blank line. A new "~/.ssh" is 0700, a new configuration file 0600.
  base::awaitable<Result> install() const override;
  // The inner file, the block and the generated file "ssh_inner", removed concurrently; the
  // first failure in that order.
  base::awaitable<Result> uninstall() const override;
  // The inner file holds its text and the configuration includes it.
  base::awaitable<Result> is_installed() const override;
  // The same as install.
  base::awaitable<Result> migrate() const override;
  // Rewrites the inner file when it exists and differs; the configuration is not touched.
  base::awaitable<Result> reinstall() const;

 private:
  // Removes every block from the configuration file, which is then trimmed and ends with one
  // line break; a missing file is success.
  Result uninstall_ssh_config() const;
};

}  // namespace kiv_integrations::ssh
