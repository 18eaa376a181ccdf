#pragma once
// The shell integrations: a pre block at the top and a post block at the bottom of the bash and
// zsh start-up files, each sourcing a generated script of ours, and for fish the two scripts
// written straight into its "conf.d" directory. Earlier editions' lines in the start-up files
// are recognised as legacy and replaced.
//
//   auto list = get_shell_integrations(Shell::Zsh, ctx->env());   // .zshrc, .zprofile
//   for (const auto& i : *list) co_await i->install();
//
// A start-up file holding a comment line "# kiv ignore" (any letter case) counts as installed
// and is left alone by install and migrate.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_integrations/file.hpp"
#include "kiv_integrations/lib.hpp"
#include "kiv_os_shim/env.hpp"
#include "kiv_util/shell.hpp"

namespace kiv_integrations::shell {

using kiv_util::shell::Shell;

// Where a block or script belongs: before ("pre") or after ("post") the rest of the start-up
// file.
enum class When { Pre, Post };
// "pre", "post".
std::string_view when_name(When when);

class ShellIntegration : public Integration {
 public:
  virtual std::unique_ptr<ShellIntegration> clone_box() const = 0;
  // The name of the integration's file.
  virtual std::string file_name() const = 0;
  virtual Shell get_shell() const = 0;
  // The integration's file.
  virtual std::filesystem::path path() const = 0;

  // "bash (/home/user/.bashrc)".
  std::string to_string() const;
};

using ShellIntegrations = std::vector<std::unique_ptr<ShellIntegration>>;

// One generated script that the program owns outright: it puts ~/.local/bin on the search path
// and evaluates `tavi init <shell> <when>`.
class ShellScriptShellIntegration final : public ShellIntegration {
 public:
  ShellScriptShellIntegration(std::filesystem::path path, When when, Shell shell)
      : path_(std::move(path)), when_(when), shell_(shell) {}

  When when() const { return when_; }
  // The script's exact text.
  std::string contents() const;
  // The whole-file integration of the script (default permission bits).
  file::FileIntegration get_file_integration() const;

  // "bash pre".
  std::string describe() const override;
  base::awaitable<Result> install() const override;
  base::awaitable<Result> uninstall() const override;
  base::awaitable<Result> is_installed() const override;
  // Rewrites the script whenever it differs (also when it is missing).
  base::awaitable<Result> migrate() const override;

  std::unique_ptr<ShellIntegration> clone_box() const override;
  // The script's file name, or "unknown_script".
  std::string file_name() const override;
  Shell get_shell() const override { return shell_; }
  std::filesystem::path path() const override { return path_; }

 private:
  using FileOp = base::awaitable<Result> (file::FileIntegration::*)() const;
  base::awaitable<Result> on_file(FileOp op) const;

  std::filesystem::path path_;
  When when_;
  Shell shell_;
};

// The pre and post blocks of one bash or zsh start-up file.
class DotfileShellIntegration final : public ShellIntegration {
 public:
  DotfileShellIntegration(std::filesystem::path dotfile_directory, std::string dotfile_name, bool pre, bool post,
                          Shell shell)
      : dotfile_directory_(std::move(dotfile_directory)),
        dotfile_name_(std::move(dotfile_name)),
        pre_(pre),
        post_(post),
        shell_(shell) {}

  // The script this file's block of `when` sources: <data dir>/shell/<name without its leading
  // dot>.<when>.<shell>. Fails with Dir without a data directory.
  std::expected<ShellScriptShellIntegration, Error> script_integration(When when) const;
  // The block's source line, `[[ -f "${HOME}/<script>" ]] && builtin source "${HOME}/<script>"`
  // (the fish form for a fish file). Dir without a home directory, StripPrefix when the script
  // does not lie below it.
  std::expected<std::string, Error> source_text(When when) const;
  // The block pattern of `when`: optional header, the source line, up to two line feeds;
  // anchored, it must start (pre) or end (post) the text.
  std::expected<std::string, Error> source_regex(When when, bool anchored) const;
  // The patterns of the forms earlier editions wrote, in the order they are removed.
  std::expected<std::vector<std::string>, Error> legacy_regexes(When when) const;

  // "bash pre post into .bashrc".
  std::string describe() const override;
  // Backs the file up, cleans it, then writes the blocks (and the scripts) in their places.
  base::awaitable<Result> install() const override;
  // Removes the current and legacy forms (after a backup, when the text changes) and deletes the
  // scripts.
  base::awaitable<Result> uninstall() const override;
  base::awaitable<Result> is_installed() const override;
  // Installs only over a legacy form; otherwise the result of is_installed.
  base::awaitable<Result> migrate() const override;

  std::unique_ptr<ShellIntegration> clone_box() const override;
  std::string file_name() const override { return dotfile_name_; }
  Shell get_shell() const override { return shell_; }
  std::filesystem::path path() const override { return dotfile_directory_ / dotfile_name_; }

 private:
  Result matches_text(When when, const std::string& text) const;
  base::awaitable<Result> install_inner() const;
  // Cleans the file; `backup` first copies it to the dated backup directory when its text is
  // about to change.
  base::awaitable<Result> uninstall_inner(bool backup) const;
  // The text with every current and legacy form of `when` removed.
  std::expected<std::string, Error> remove_from_text(When when, std::string text) const;
  std::vector<When> selected() const;

  std::filesystem::path dotfile_directory_;
  std::string dotfile_name_;
  bool pre_;
  bool post_;
  Shell shell_;
};

// The shell integrations of `shell` (configuration directory from `env`): bash ".bashrc" and
// each of ".profile", ".bash_login", ".bash_profile" that exists (".profile" when none does);
// zsh ".zshrc" and ".zprofile"; fish the scripts "conf.d/00_kiv_pre.fish" and
// "conf.d/99_kiv_post.fish"; nu nothing.
std::expected<ShellIntegrations, Error> get_shell_integrations(Shell shell, const kiv_os_shim::env::Env& env);

}  // namespace kiv_integrations::shell
