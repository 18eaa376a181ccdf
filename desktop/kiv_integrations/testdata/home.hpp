#pragma once
// A temporary home directory for one test: HOME points at it and the variables that move the
// data and shell configuration directories are unset while the fixture lives.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_integrations::testing {

struct TempHome {
  // In a test_support::ReadableDir where another user is to reach the home.
  explicit TempHome(std::unique_ptr<test_support::TempDir> where = std::make_unique<test_support::TempDir>())
      : owned_dir(std::move(where)) {
    std::filesystem::create_directories(home);
  }

  std::unique_ptr<test_support::TempDir> owned_dir;
  const test_support::TempDir& dir = *owned_dir;
  std::filesystem::path home = dir / "home";
  test_support::ScopedEnv home_var{"HOME", home.string()};
  test_support::ScopedEnv data_var{"XDG_DATA_HOME", std::nullopt};
  test_support::ScopedEnv config_var{"XDG_CONFIG_HOME", std::nullopt};
  test_support::ScopedEnv zdotdir{"ZDOTDIR", std::nullopt};
  test_support::ScopedEnv tavi_zdotdir{"TAVI_ZDOTDIR", std::nullopt};
  test_support::ScopedEnv fish_dir{"__fish_config_dir", std::nullopt};

  std::filesystem::path operator/(std::string_view rel) const { return home / rel; }
  std::filesystem::path write(std::string_view rel, std::string_view content) const {
    return dir.write("home/" + std::string(rel), content);
  }
  static std::string read(const std::filesystem::path& p) { return test_support::TempDir::read(p); }
};

// Runs an integration operation on the runtime and waits for it.
template <class T>
T run(base::awaitable<T> task) {
  return base::block_on(std::move(task));
}

inline std::filesystem::file_time_type mtime(const std::filesystem::path& p) {
  return std::filesystem::last_write_time(p);
}

// Moves a file's modification time an hour into the past, so that a rewrite shows.
inline void age(const std::filesystem::path& p) {
  std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - std::chrono::hours(1));
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace kiv_integrations::testing
