#pragma once
// An integration that owns one whole file: installed when the file holds exactly `contents`,
// installed by writing them, removed by deleting the file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "kiv_integrations/lib.hpp"

namespace kiv_integrations::file {

// The whole file as UTF-8 text; text that is not UTF-8 fails with InvalidData. Blocking.
std::expected<std::string, base::IoError> read_utf8_file(const std::filesystem::path& path);

class FileIntegration : public Integration {
 public:
  FileIntegration(std::filesystem::path path, std::string contents, std::optional<std::uint32_t> mode = std::nullopt)
      : path(std::move(path)), contents(std::move(contents)), mode(mode) {}

  // The file (absolute).
  std::filesystem::path path;
  // The complete text the file must hold, byte for byte.
  std::string contents;
  // The permission bits of a file that install creates (before the umask); none: 0o666.
  std::optional<std::uint32_t> mode;

  // "file <path>"; no caller asks for it.
  std::string describe() const override;
  // Writes `contents` (creating the directories) unless is_installed succeeds; an existing file
  // keeps its permission bits.
  base::awaitable<Result> install() const override;
  // Deletes the file; already gone is success. The directory stays.
  base::awaitable<Result> uninstall() const override;
  // Fails with the highest directory on the way that is missing (FileDoesNotExist) or not
  // accessible (PermissionDenied), FileDoesNotExist for the file, PermissionDenied or Io when it
  // cannot be read, ImproperInstallation when it holds anything else.
  base::awaitable<Result> is_installed() const override;
  // The same as install.
  base::awaitable<Result> migrate() const override;
};

}  // namespace kiv_integrations::file
