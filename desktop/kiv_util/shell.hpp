#pragma once
// The shells whose start-up files the integrations edit.

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "kiv_os_shim/env.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_util::shell {

class Shell {
 public:
  enum Value { Bash, Zsh, Fish, Nu };
  static constexpr std::array<Value, 4> all = {Bash, Zsh, Fish, Nu};

  constexpr Shell(Value v) : value_(v) {}  // NOLINT: implicit on purpose
  constexpr operator Value() const { return value_; }

  // "bash", "zsh", "fish", "nu".
  std::string_view as_str() const;
  std::string to_string() const { return std::string(as_str()); }
  void fmt_debug(base::DebugFormatter& f) const;

  // The directory holding the shell's configuration files. The variables come from `env`; the
  // home and configuration fallbacks always from the process environment.
  //   Bash: home. Zsh: "ZDOTDIR" (whatever its value), else "TAVI_ZDOTDIR", else home.
  //   Fish: "__fish_config_dir", else home/.config/fish. Nu: configuration dir/nushell.
  std::expected<std::filesystem::path, directories::DirectoryError> get_config_directory(
      const kiv_os_shim::env::Env& env) const;

 private:
  Value value_;
};

}  // namespace kiv_util::shell

BASE_FMT_DISPLAY(kiv_util::shell::Shell);
