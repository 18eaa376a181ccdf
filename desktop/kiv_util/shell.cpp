/*
 * Turns a shell value into its name, its debug text and its configuration directory, each by a
 * switch over the four enumerators.
 */
#include "kiv_util/shell.hpp"

namespace kiv_util::shell {

std::string_view Shell::as_str() const {
  switch (value_) {
    case Bash: return "bash";
    case Zsh: return "zsh";
    case Fish: return "fish";
    case Nu: return "nu";
  }
  // Reached only when value_ is none of the enumerators.
  return "bash";
}

void Shell::fmt_debug(base::DebugFormatter& f) const {
  switch (value_) {
    case Bash: f.write("Bash"); return;
    case Zsh: f.write("Zsh"); return;
    case Fish: f.write("Fish"); return;
    case Nu: f.write("Nu"); return;
  }
}

std::expected<std::filesystem::path, directories::DirectoryError> Shell::get_config_directory(
    const kiv_os_shim::env::Env& env) const {
  switch (value_) {
    case Bash:
      return directories::home_dir();
    case Zsh:
      // Presence alone decides: ZDOTDIR set to "" gives an empty path and TAVI_ZDOTDIR is not
      // consulted.
      if (auto v = env.get_os("ZDOTDIR")) return std::filesystem::path(*v);
      if (auto v = env.get_os("TAVI_ZDOTDIR")) return std::filesystem::path(*v);
      return directories::home_dir();
    case Fish:
      if (auto v = env.get_os("__fish_config_dir")) return std::filesystem::path(*v);
      // A failed home lookup goes back to the caller as the error.
      return KIV_TRY(directories::home_dir()) / ".config" / "fish";
    case Nu:
      return KIV_TRY(directories::config_dir()) / "nushell";
  }
  return directories::home_dir();
}

}  // namespace kiv_util::shell
