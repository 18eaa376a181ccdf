/*
 * Finds the user's cookie file by way of the home directory, and turns a missing home into an
 * error value.
 */
#include "kiv_request/pending.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kiv_request::pending {

namespace {
std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // getpwuid_r stores the strings of pw in buf, so pw_dir points into it; returning it builds a
  // path, which copies the text before buf goes away.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr && out->pw_dir != nullptr &&
      *out->pw_dir != '\0') {
    return out->pw_dir;
  }
  return std::nullopt;
}
}  // namespace

std::expected<std::filesystem::path, DirectoryError> cardo_cookie_path() {
  auto home = home_dir();
  if (!home) return std::unexpected(DirectoryError{});
  return *home / ".cardo" / "cookie";
}

std::expected<std::optional<std::string>, SettingsError> state_get_string(std::string_view) {
  return std::optional<std::string>{};
}

}  // namespace kiv_request::pending
