/*
 * Keeps two files in step: the inner file, handled as a whole through FileIntegration, and the
 * user's configuration, where a single block is added or cut out by pattern. source_text() and
 * source_regex() are both built from header() and path_text(), so what is written is also what is
 * recognised later. Install writes the inner file before it edits the configuration, which
 * therefore does not point at a file still to be created. Apart from the configuration path
 * nothing is stored: directories and file contents are looked up again on each call.
 */
#include "kiv_integrations/ssh/mod.hpp"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/blocking_io.hpp"
#include "base/debug.hpp"
#include "base/task.hpp"
#include "kiv_integrations/text_file.hpp"
#include "kiv_util/constants.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_integrations::ssh {

namespace {

using kiv_util::constants::CLI_NAME;
using kiv_util::constants::PRODUCT_NAME;
namespace directories = kiv_util::directories;
using namespace text_file;

// The pattern treats this line as optional. If the wording changes, blocks with the former header
// are still found, but that header line stays behind in the user's file.
std::string header() { return "# " + std::string(PRODUCT_NAME) + " SSH Integration. Keep at the bottom of this file."; }

// The inner file's text. Host and user names can come from outside (a repository URL handed to
// ssh), so the tokens ssh expands are single-quoted for the shell that runs the command.
std::expected<std::string, Error> inner_text() {
  auto data = directories::kiv_data_dir_utf8();
  if (!data) return std::unexpected(Error(data.error()));
  const std::string generated = (std::filesystem::path(*data) / "ssh_inner").native();
  const std::string cli(CLI_NAME);
  // ssh runs the command while it evaluates the Match line and reads the Include below only if it
  // succeeds, so the tool can write the included file just in time. Without the tool, "command -v"
  // fails and the section is skipped.
  return "Match exec \"command -v " + cli + " && " + cli +
         " internal generate-ssh --remote-host '%h' --remote-port '%p' --remote-username '%r'\"\n    Include \"" +
         generated + "\"\n";
}

// Makes `dir` and its missing ancestors, each 0700.
std::expected<void, base::IoError> create_private_dirs(const std::filesystem::path& dir) {
  struct stat st {};
  // The recursion ends at the first ancestor that exists, or at the empty parent of a relative
  // path. For /home/u/.ssh with /home/u present, only .ssh is made.
  if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return {};
  if (auto parent = create_private_dirs(dir.parent_path()); !parent) return parent;
  // EEXIST is accepted because another process may create the directory between the check and this
  // call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(base::IoError::last_os_error());
  return {};
}

}  // namespace

std::expected<SshIntegration, Error> SshIntegration::create() {
  auto home = directories::home_dir();
  if (!home) return std::unexpected(Error(home.error()));
  return SshIntegration(*home / ".ssh" / "config");
}

std::expected<std::filesystem::path, Error> SshIntegration::get_integration_path() {
  auto data = directories::kiv_data_dir();
  if (!data) return std::unexpected(Error(data.error()));
  return *data / "ssh";
}

std::expected<file::FileIntegration, Error> SshIntegration::get_file_integration() {
  auto path = get_integration_path();
  if (!path) return std::unexpected(std::move(path).error());
  auto text = inner_text();
  if (!text) return std::unexpected(std::move(text).error());
  return file::FileIntegration(std::move(*path), std::move(*text), 0600);
}

std::expected<std::string, Error> SshIntegration::path_text() {
  auto inner = get_integration_path();
  if (!inner) return std::unexpected(std::move(inner).error());
  auto below = below_home(*inner);
  if (!below) return std::unexpected(std::move(below).error());
  // Gives, for example, "~/.local/share/orvane-tavi/ssh" with its quotes, which keep a path with
  // blanks one argument.
  return "\"~/" + base::utf8::lossy(*below) + "\"";
}

std::expected<std::string, Error> SshIntegration::source_text() {
  auto path = path_text();
  if (!path) return path;
  // "Match all" closes the user's last Host or Match section. Without it the Include would apply
  // only to the hosts of that section.
  return header() + "\nMatch all\n  Include " + *path + "\n";
}

std::expected<std::unique_ptr<RE2>, Error> SshIntegration::source_regex() {
  auto path = path_text();
  if (!path) return std::unexpected(std::move(path).error());
  // The header and path are escaped because they are literal text, with dots in the path. \s+ also
  // crosses line breaks. At most two line breaks are taken at the end: after a block followed by
  // three blank lines, two of them remain.
  return compile("(?:" + escape(header()) + "\\n)?Match all\\n\\s+Include\\s+" + escape(*path) + "\\n{0,2}");
}

std::string SshIntegration::describe() const { return "SSH Integration"; }

base::awaitable<Result> SshIntegration::is_installed() const {
  auto inner = get_file_integration();
  if (!inner) co_return std::unexpected(std::move(inner).error());
  // The inner file's error takes precedence over anything wrong with the configuration.
  if (auto installed = co_await inner->is_installed(); !installed) co_return installed;

  auto text = read_text(path);
  // Every read failure counts as not installed; a missing file just gets its own wording.
  if (!text) {
    if (text.error().kind() == base::IoErrorKind::NotFound) {
      co_return std::unexpected(
          Error::not_installed(base::debug_string(path) + " does not exist: " + text.error().message()));
    }
    co_return std::unexpected(
        Error::not_installed("Error reading " + base::debug_string(path) + ": " + text.error().message()));
  }
  auto re = source_regex();
  if (!re) co_return std::unexpected(std::move(re).error());
  // A match anywhere is enough: the block need not be at the bottom.
  if (matches(**re, *text)) co_return Result{};
  co_return std::unexpected(Error::not_installed(base::debug_string(path) + " does not source " + std::string(PRODUCT_NAME) +
                                                 "'s ssh integration"));
}

Result SshIntegration::uninstall_ssh_config() const {
  if (!entry_exists(path)) return {};
  auto text = read_text(path);
  if (!text) return std::unexpected(Error(text.error()));
  auto re = source_regex();
  if (!re) return std::unexpected(std::move(re).error());
  remove_all(*text, **re);
  // The file is written even when no block was found. Text that is all white space ends up as a
  // single line break.
  return write_text(path, trimmed(*text) + "\n");
}

base::awaitable<Result> SshIntegration::install() const {
  auto inner = get_file_integration();
  if (!inner) co_return std::unexpected(std::move(inner).error());
  if (auto written = co_await inner->install(); !written) co_return written;
  // A configuration that already has the block is left as it is, without a backup. Any failure of
  // the check leads on to the rewrite.
  if (auto installed = co_await is_installed(); installed) co_return installed;

  if (auto dirs = create_private_dirs(path.parent_path()); !dirs) co_return std::unexpected(Error(dirs.error()));
  std::string text;
  if (entry_exists(path)) {
    // The backup must come before the cleaning, which already rewrites the file.
    if (auto backed_up = backup_now(path); !backed_up) co_return backed_up;
    if (auto cleaned = uninstall_ssh_config(); !cleaned) co_return cleaned;
    auto cleaned_text = read_text(path);
    if (!cleaned_text) co_return std::unexpected(Error(cleaned_text.error()));
    text = std::move(*cleaned_text);
  }
  auto block = source_text();
  if (!block) co_return std::unexpected(std::move(block).error());
  // Cleaned text ends with one line break, so one more makes the blank line: "Host a\n" becomes
  // "Host a\n\n" and then the block. In a new file the block starts at the top.
  if (!text.empty()) text += "\n";
  text += *block;
  // ssh refuses a configuration that others may write.
  co_return write_text(path, text, 0600);
}

base::awaitable<Result> SshIntegration::uninstall() const {
  auto inner = get_file_integration();
  if (!inner) co_return std::unexpected(std::move(inner).error());

  // The integration is a parameter and not a capture, so the coroutine's own frame holds it,
  // independent of the lambda object.
  auto remove_inner = [](file::FileIntegration f) -> base::awaitable<Result> { co_return co_await f.uninstall(); };
  auto remove_generated = []() -> base::awaitable<Result> {
    auto data = directories::kiv_data_dir_utf8();
    if (!data) co_return std::unexpected(Error(data.error()));
    // The result of unlink is ignored: the generated file may well not exist.
    auto job = [p = std::filesystem::path(*data) / "ssh_inner"] { ::unlink(p.c_str()); };
    co_await base::spawn_blocking(std::move(job));
    co_return Result{};
  };
  auto a = base::spawn_joinable(remove_inner(std::move(*inner)), "ssh-inner-file");
  auto c = base::spawn_joinable(remove_generated(), "ssh-generated-file");
  // The job works on a copy, so it does not depend on this object while it runs on another thread.
  auto config_job = [self = *this] { return self.uninstall_ssh_config(); };
  Result b = co_await base::spawn_blocking(std::move(config_job));
  // Both tasks are joined before any result is looked at, so a failure in one step does not leave
  // another still running.
  auto joined_a = co_await a.join();
  auto joined_c = co_await c.join();

  // Turns a task that did not finish properly into an ordinary error, so the checks below handle
  // one kind of result.
  auto flatten = [](std::expected<Result, base::JoinError> joined) -> Result {
    if (!joined) return std::unexpected(Error::custom(joined.error().message()));
    return std::move(*joined);
  };
  Result ra = flatten(std::move(joined_a));
  Result rc = flatten(std::move(joined_c));
  if (!ra) co_return ra;
  if (!b) co_return b;
  co_return rc;
}

base::awaitable<Result> SshIntegration::migrate() const { co_return co_await install(); }

base::awaitable<Result> SshIntegration::reinstall() const {
  auto inner_path = get_integration_path();
  if (!inner_path) co_return std::unexpected(std::move(inner_path).error());
  // The inner file is the sign that the user installed the integration. Without it this succeeds
  // and creates nothing.
  if (!entry_exists(*inner_path)) co_return Result{};
  auto inner = get_file_integration();
  if (!inner) co_return std::unexpected(std::move(inner).error());
  co_return co_await inner->install();
}

}  // namespace kiv_integrations::ssh
