#include "kiv_integrations/shell/mod.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/file.hpp"
#include "base/utf8.hpp"
#include "kiv_integrations/backup.hpp"
#include "kiv_integrations/text_file.hpp"
#include "kiv_util/constants.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_integrations::shell {

namespace {

using kiv_util::constants::CLI_NAME;
using kiv_util::constants::PRODUCT_NAME;
namespace directories = kiv_util::directories;
using namespace text_file;

std::string header(When when) {
  return std::string("# ") + std::string(PRODUCT_NAME) +
         (when == When::Pre ? " pre block. Keep at the top of this file." : " post block. Keep at the bottom of this file.");
}

std::string old_header(When when) {
  return when == When::Pre ? "# Sayloom pre block. Keep at the top of this file."
                           : "# Sayloom post block. Keep at the bottom of this file.";
}

// The script's file name for a start-up file: ".bashrc" -> "bashrc.pre.bash".
std::string script_file_name(std::string_view dotfile_name, When when, Shell shell) {
  if (dotfile_name.starts_with('.')) dotfile_name.remove_prefix(1);
  return std::string(dotfile_name) + "." + std::string(when_name(when)) + "." + std::string(shell.as_str());
}

const char* const kIgnorePattern = R"((?mi)^\s*#\s*kiv ignore\s?.*$)";
const char* const kCommentLinesPattern = R"((?m)^\s*(#.*)?\n)";
// Comment lines of earlier editions, removed on uninstall.
const char* const kKivVarCommentPattern = R"((?mi)^#.*kiv.*var.*$\n?)";
const char* const kPlacementCommentPattern = R"((?mi)^#.*Please make sure this block is at the .* of this file.*$\n?)";

}  // namespace

std::string_view when_name(When when) { return when == When::Pre ? "pre" : "post"; }

std::string ShellIntegration::to_string() const {
  return std::string(get_shell().as_str()) + " (" + display(path()) + ")";
}

// ---------------------------------------------------------------------------------------------
// Generated scripts.

std::string ShellScriptShellIntegration::contents() const {
  std::string path_part;
  switch (shell_) {
    case Shell::Bash:
    case Shell::Zsh:
      path_part =
          "_TAVI_LOCAL_BIN=\"$HOME/.local/bin\"\n"
          "[[ \":$PATH:\" != *\":$_TAVI_LOCAL_BIN:\"* ]] && PATH=\"${PATH:+\"$PATH:\"}$_TAVI_LOCAL_BIN\"\n"
          "unset _TAVI_LOCAL_BIN\n";
      break;
    case Shell::Fish: path_part = "contains $HOME/.local/bin $PATH; or set -a PATH $HOME/.local/bin"; break;
    case Shell::Nu: break;
  }

  std::string rcfile;
  const std::string name = path_.filename().native();
  if (!name.empty() && base::utf8::is_valid(name)) rcfile = " --rcfile " + name.substr(0, name.find('.'));

  const std::string cli(CLI_NAME);
  const std::string command = cli + " init " + std::string(shell_.as_str()) + " " + std::string(when_name(when_)) + rcfile;
  std::string init;
  switch (shell_) {
    case Shell::Bash:
      init = "[ -n \"$BASH_VERSION\" ] && command -v " + cli + " >/dev/null 2>&1 && eval \"$(" + command + ")\"";
      break;
    case Shell::Zsh: init = "command -v " + cli + " >/dev/null 2>&1 && eval \"$(" + command + ")\""; break;
    case Shell::Fish: init = "command -qv " + cli + "; and eval (" + command + " | string split0)"; break;
    case Shell::Nu: break;
  }
  return path_part + "\n" + init + "\n";
}

file::FileIntegration ShellScriptShellIntegration::get_file_integration() const {
  return file::FileIntegration(path_, contents(), std::nullopt);
}

std::string ShellScriptShellIntegration::describe() const {
  return std::string(shell_.as_str()) + " " + std::string(when_name(when_));
}

base::awaitable<Result> ShellScriptShellIntegration::on_file(FileOp op) const {
  auto f = get_file_integration();
  co_return co_await (f.*op)();
}

base::awaitable<Result> ShellScriptShellIntegration::install() const { return on_file(&file::FileIntegration::install); }
base::awaitable<Result> ShellScriptShellIntegration::uninstall() const {
  return on_file(&file::FileIntegration::uninstall);
}
base::awaitable<Result> ShellScriptShellIntegration::is_installed() const {
  return on_file(&file::FileIntegration::is_installed);
}
base::awaitable<Result> ShellScriptShellIntegration::migrate() const { return on_file(&file::FileIntegration::install); }

std::unique_ptr<ShellIntegration> ShellScriptShellIntegration::clone_box() const {
  return std::make_unique<ShellScriptShellIntegration>(*this);
}

std::string ShellScriptShellIntegration::file_name() const {
  const std::string name = path_.filename().native();
  if (name.empty() || !base::utf8::is_valid(name)) return "unknown_script";
  return name;
}

// ---------------------------------------------------------------------------------------------
// Start-up file blocks.

std::vector<When> DotfileShellIntegration::selected() const {
  std::vector<When> out;
  if (pre_) out.push_back(When::Pre);
  if (post_) out.push_back(When::Post);
  return out;
}

std::expected<ShellScriptShellIntegration, Error> DotfileShellIntegration::script_integration(When when) const {
  auto data = directories::kiv_data_dir();
  if (!data) return std::unexpected(Error(data.error()));
  return ShellScriptShellIntegration(*data / "shell" / script_file_name(dotfile_name_, when, shell_), when, shell_);
}

std::expected<std::string, Error> DotfileShellIntegration::source_text(When when) const {
  auto script = KIV_TRY(script_integration(when));
  auto rel = KIV_TRY(below_home(script.path()));
  const std::string quoted = "\"${HOME}/" + rel + "\"";
  if (shell_ == Shell::Fish) return "test -f " + quoted + "; and builtin source " + quoted;
  return "[[ -f " + quoted + " ]] && builtin source " + quoted;
}

std::expected<std::string, Error> DotfileShellIntegration::source_regex(When when, bool anchored) const {
  auto line = KIV_TRY(source_text(when));
  std::string pattern;
  if (anchored && when == When::Pre) pattern += "^";
  pattern += "(?:" + escape(header(when)) + "\\n)?" + escape(line) + "\\n{0,2}";
  if (anchored && when == When::Post) pattern += "$";
  return pattern;
}

std::expected<std::vector<std::string>, Error> DotfileShellIntegration::legacy_regexes(When when) const {
  const bool fish = shell_ == Shell::Fish;
  const std::string cli(CLI_NAME);
  const std::string shell_name(shell_.as_str());
  const std::string when_text(when_name(when));
  const std::string old_hdr = "(?m)(?:" + escape(old_header(when)) + "\\n)?^";

  std::vector<std::string> patterns;
  patterns.emplace_back(when == When::Pre ? R"(\[ -s ~/\.kiv/shell/pre\.sh \] && source ~/\.kiv/shell/pre\.sh\n?)"
                                          : R"(\[ -s ~/\.kiv/kiv\.sh \] && source ~/\.kiv/kiv\.sh\n?)");

  const std::string old_eval = fish ? "eval (" + cli + " init " + shell_name + " " + when_text + " | string split0)"
                                    : "eval \"$(" + cli + " init " + shell_name + " " + when_text + ")\"";
  const std::string old_path = fish ? "set -Ua fish_user_paths $HOME/.local/bin\n"
                                    : "export PATH=\"${PATH}:${HOME}/.local/bin\"\n";
  const std::string old_init = when == When::Pre ? old_path + old_eval : old_eval;
  patterns.push_back(old_hdr + escape(old_init) + "\\n{0,2}");

  auto script = KIV_TRY(script_integration(when));
  const std::string p = "\"$HOME/" + KIV_TRY(below_home(script.path())) + "\"";
  patterns.push_back(old_hdr + escape(". " + p) + "\\n{0,2}");
  patterns.push_back(old_hdr +
                     escape(fish ? "if test -f " + p + "; . " + p + "; end" : "[[ -f " + p + " ]] && . " + p) +
                     "\\n{0,2}");

  auto old_data = directories::old_kiv_data_dir();
  if (!old_data) return std::unexpected(Error(old_data.error()));
  auto old_rel = KIV_TRY(below_home(*old_data / "shell" / script_file_name(dotfile_name_, when, shell_)));
  const std::string e = escape("\"${HOME}/" + old_rel + "\"");
  const std::string l = fish ? R"(test\s*\-f\s*)" + e + R"(;\s*and\s+builtin\s+source\s+)" + e
                             : R"(\[\[\s*\-f\s*)" + e + R"(\s*\]\]\s*&&\s*builtin\s+source\s*)" + e;
  patterns.push_back(R"((?m)(?:\s*)" + escape(old_header(when)) + R"(\s*\n)?^\s*)" + l + R"(\s*\n{0,2})");
  return patterns;
}

Result DotfileShellIntegration::matches_text(When when, const std::string& text) const {
  const std::string file = display(path());
  const std::string when_text(when_name(when));
  for (const auto& pattern : KIV_TRY(legacy_regexes(when))) {
    auto re = KIV_TRY(compile(pattern));
    if (matches(*re, text)) return std::unexpected(Error::legacy_installation(file + " has legacy " + when_text + " integration."));
  }
  auto unanchored = KIV_TRY(compile(KIV_TRY(source_regex(when, false))));
  if (!matches(*unanchored, text)) {
    return std::unexpected(Error::not_installed(file + " does not source " + when_text + " integration"));
  }
  auto anchored = KIV_TRY(compile(KIV_TRY(source_regex(when, true))));
  if (!matches(*anchored, text)) {
    return std::unexpected(Error::improper_installation(file + " does not source " + when_text + " integration " +
                                                        (when == When::Pre ? "first" : "last")));
  }
  return {};
}

std::expected<std::string, Error> DotfileShellIntegration::remove_from_text(When when, std::string text) const {
  auto block = KIV_TRY(compile(KIV_TRY(source_regex(when, false))));
  remove_all(text, *block);
  for (const auto& pattern : KIV_TRY(legacy_regexes(when))) {
    auto re = KIV_TRY(compile(pattern));
    remove_all(text, *re);
  }
  return text;
}

std::string DotfileShellIntegration::describe() const {
  std::string out(shell_.as_str());
  if (pre_) out += " pre";
  if (post_) out += " post";
  return out + " into " + dotfile_name_;
}

base::awaitable<Result> DotfileShellIntegration::is_installed() const {
  const auto file = path();
  auto text = error::with_path(read_text(file), file);
  if (!text) {
    if (text.error().is_io_kind(base::IoErrorKind::NotFound)) co_return std::unexpected(Error::file_does_not_exist(file));
    co_return std::unexpected(std::move(text).error());
  }

  auto ignore = compile(kIgnorePattern);
  if (!ignore) co_return std::unexpected(std::move(ignore).error());
  if (matches(**ignore, *text)) co_return Result{};

  auto comments = compile(kCommentLinesPattern);
  if (!comments) co_return std::unexpected(std::move(comments).error());
  remove_all(*text, **comments);
  const std::string cleaned = trimmed(*text);

  for (When when : selected()) {
    if (auto checked = matches_text(when, cleaned); !checked) co_return checked;
    auto script = script_integration(when);
    if (!script) co_return std::unexpected(std::move(script).error());
    if (auto installed = co_await script->is_installed(); !installed) co_return installed;
  }
  co_return Result{};
}

base::awaitable<Result> DotfileShellIntegration::install() const {
  if (auto installed = co_await is_installed(); installed) co_return Result{};
  co_return co_await install_inner();
}

base::awaitable<Result> DotfileShellIntegration::install_inner() const {
  const auto file = path();
  std::string text;
  if (entry_exists(file)) {
    if (auto backed_up = backup_now(file); !backed_up) co_return backed_up;
    if (auto cleaned = co_await uninstall_inner(false); !cleaned) co_return cleaned;
    auto read = read_text(file);
    if (!read) co_return std::unexpected(Error(read.error()));
    text = std::move(*read);
  }
  const std::string before = text;

  if (pre_) {
    auto script = script_integration(When::Pre);
    if (!script) co_return std::unexpected(std::move(script).error());
    if (auto installed = co_await script->install(); !installed) co_return installed;
    auto line = source_text(When::Pre);
    if (!line) co_return std::unexpected(std::move(line).error());
    std::string head;
    std::string rest = text;
    if (text.starts_with("#!")) {
      if (auto nl = text.find('\n'); nl != std::string::npos) {
        head = text.substr(0, nl + 1);
        rest = text.substr(nl + 1);
      }
    }
    text = head + header(When::Pre) + "\n" + *line + "\n" + rest;
  }
  if (post_) {
    auto script = script_integration(When::Post);
    if (!script) co_return std::unexpected(std::move(script).error());
    if (auto installed = co_await script->install(); !installed) co_return installed;
    auto line = source_text(When::Post);
    if (!line) co_return std::unexpected(std::move(line).error());
    text += "\n" + header(When::Post) + "\n" + *line + "\n";
  }

  if (text == before) co_return Result{};
  co_return write_text(file, text);
}

base::awaitable<Result> DotfileShellIntegration::uninstall() const { co_return co_await uninstall_inner(true); }

base::awaitable<Result> DotfileShellIntegration::uninstall_inner(bool backup) const {
  const auto file = path();
  if (entry_exists(file)) {
    auto read = read_text(file);
    if (!read) co_return std::unexpected(Error(read.error()));
    std::string text = *read;
    for (const char* pattern : {kKivVarCommentPattern, kPlacementCommentPattern}) {
      auto re = compile(pattern);
      if (!re) co_return std::unexpected(std::move(re).error());
      remove_all(text, **re);
    }
    for (When when : selected()) {
      auto removed = remove_from_text(when, std::move(text));
      if (!removed) co_return std::unexpected(std::move(removed).error());
      text = std::move(*removed);
    }
    text = trimmed(text) + "\n";
    if (text != *read) {
      if (backup) {
        if (auto backed_up = backup_now(file); !backed_up) co_return backed_up;
      }
      if (auto written = write_text(file, text); !written) co_return written;
    }
  }

  std::optional<Error> first_failure;
  for (When when : selected()) {
    auto script = script_integration(when);
    Result removed;
    if (script) {
      removed = co_await script->uninstall();
    } else {
      removed = std::unexpected(std::move(script).error());
    }
    if (!removed && !first_failure) first_failure = std::move(removed).error();
  }
  if (first_failure) co_return std::unexpected(std::move(*first_failure));
  co_return Result{};
}

base::awaitable<Result> DotfileShellIntegration::migrate() const {
  auto installed = co_await is_installed();
  if (!installed && installed.error().kind() == Error::Kind::LegacyInstallation) co_return co_await install_inner();
  co_return installed;
}

std::unique_ptr<ShellIntegration> DotfileShellIntegration::clone_box() const {
  return std::make_unique<DotfileShellIntegration>(*this);
}

// ---------------------------------------------------------------------------------------------

std::expected<ShellIntegrations, Error> get_shell_integrations(Shell shell, const kiv_os_shim::env::Env& env) {
  auto dir = shell.get_config_directory(env);
  if (!dir) return std::unexpected(Error(dir.error()));

  ShellIntegrations out;
  auto dotfile = [&](std::string name) {
    out.push_back(std::make_unique<DotfileShellIntegration>(*dir, std::move(name), true, true, shell));
  };
  switch (shell) {
    case Shell::Bash: {
      dotfile(".bashrc");
      bool any_login_file = false;
      for (const char* name : {".profile", ".bash_login", ".bash_profile"}) {
        if (entry_exists(*dir / name)) {
          dotfile(name);
          any_login_file = true;
        }
      }
      if (!any_login_file) dotfile(".profile");
      break;
    }
    case Shell::Zsh:
      dotfile(".zshrc");
      dotfile(".zprofile");
      break;
    case Shell::Fish:
      out.push_back(std::make_unique<ShellScriptShellIntegration>(*dir / "conf.d" / "00_kiv_pre.fish", When::Pre, shell));
      out.push_back(std::make_unique<ShellScriptShellIntegration>(*dir / "conf.d" / "99_kiv_post.fish", When::Post, shell));
      break;
    case Shell::Nu: break;
  }
  return out;
}

}  // namespace kiv_integrations::shell
