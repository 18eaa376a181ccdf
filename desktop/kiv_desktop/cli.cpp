/*
 * Turns the command line into a Cli, and a deep link into the dashboard page to open. try_parse
 * reports help and errors as an Exit value without printing, which lets it run without ending the
 * process; parse prints that value and exits. The link is only checked for UTF-8 while parsing;
 * parse_url_page judges its scheme and host later.
 */
#include "kiv_desktop/cli.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/log.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"

namespace kiv_desktop::cli {

namespace {

// The usage line and a pointer to the help.
std::string usage(CLI::App& app) {
  std::string help = app.help();
  // Without a newline, find gives npos and substr keeps the whole text.
  return help.substr(0, help.find('\n')) + "\n\nFor more information, try '--help'.\n";
}

}  // namespace

std::expected<Cli, Cli::Exit> Cli::try_parse(const std::vector<std::string>& args) {
  std::string program = args.empty() ? std::string("kiv_desktop") : std::filesystem::path(args[0]).filename().string();
  CLI::App app{"", program};
  Cli cli;
  std::string link;
  app.add_flag("--no-dashboard", cli.no_dashboard, "Do not launch the dashboard when starting")->disable_flag_override();
  app.add_flag("--is-startup", cli.is_startup, "Checks the `app.launchOnStartup` setting before launching")->disable_flag_override();
  app.add_flag("--kill-old", cli.kill_old, "Kill old instances of `kiv_desktop`")->disable_flag_override();
  app.add_flag("--allow-multiple", cli.allow_multiple, "Allow launching multiple instances of `kiv_desktop`")->disable_flag_override();
  app.add_flag("--ignore-immediate-update", cli.ignore_immediate_update, "Don't attempt to update right away")->disable_flag_override();
  auto* positional = app.add_option("URL_LINK", link, "Url to open")->type_name("");
  app.get_formatter()->label("Positionals", "Arguments");

  // The size test keeps begin() + 1 from running past the end of an empty list.
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  // No flag takes a value. CLI11 still takes "--flag=<its own value>" ("--kill-old=true"), so
  // every value is refused here, as CLI11 refuses the others.
  for (const auto& arg : rest) {
    // What follows "--" is positional, so an equals sign there is no flag value.
    if (arg == "--") break;
    auto eq = arg.find('=');
    if (!arg.starts_with("--") || eq == std::string::npos) continue;
    // For "--kill-old=true" eq is 10, so 8 characters from position 2 give "kill-old".
    std::string name = arg.substr(2, eq - 2);
    for (const auto* option : app.get_options()) {
      // A minimum of 0 expected values marks a flag; URL_LINK needs one and is passed over.
      if (option->get_expected_min() == 0 && option->check_lname(name)) {
        return std::unexpected(
            Exit{2, fmt::format("error: {} was given a disallowed flag override\n\n{}", name, usage(app)), false});
      }
    }
  }
  std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments last-first
  // CallForHelp is itself a ParseError, so its handler has to come first, or asking for help would
  // end as an error with status 2.
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(Exit{0, app.help(), true});
  } catch (const CLI::ParseError& e) {
    return std::unexpected(Exit{2, fmt::format("error: {}\n\n{}", e.what(), usage(app)), false});
  }
  // The count tells a link that was not given, which leaves url_link unset, from one given as an
  // empty text.
  if (positional->count() > 0) {
    if (!base::utf8::is_valid(link)) {
      return std::unexpected(
          Exit{2, fmt::format("error: invalid UTF-8 was detected in URL_LINK\n\n{}", usage(app)), false});
    }
    cli.url_link = link;
  }
  return cli;
}

// Returns only on success; otherwise the process ends here, with status 0 after help on stdout or
// 2 after an error on stderr.
Cli Cli::parse(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto parsed = try_parse(args);
  if (parsed) return *parsed;
  std::fputs(parsed.error().text.c_str(), parsed.error().to_stdout ? stdout : stderr);
  std::fflush(nullptr);
  std::exit(parsed.error().status);
}

void Cli::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Cli")
      .field("url_link", url_link)
      .field("no_dashboard", no_dashboard)
      .field("is_startup", is_startup)
      .field("kill_old", kill_old)
      .field("allow_multiple", allow_multiple)
      .field("ignore_immediate_update", ignore_immediate_update)
      .finish();
}

}  // namespace kiv_desktop::cli

namespace kiv_desktop {

namespace {
constexpr std::string_view log_target = "kiv_desktop";
}

std::expected<std::optional<std::string>, uint8_t> parse_url_page(const std::optional<std::string>& url_link) {
  if (!url_link) return std::optional<std::string>();
  auto url = base::Url::parse(*url_link);
  if (!url) {
    KIV_ERROR({{"err", url.error()}, {"url", *url_link}}, "Failed to parse url");
    return std::unexpected(uint8_t{1});
  }
  if (url->scheme() != "tavi") {
    KIV_ERROR({{"scheme", url->scheme()}, {"url", url->href()}}, "Invalid scheme");
    return std::unexpected(uint8_t{1});
  }
  // A link without a host, such as "tavi:settings", names no page and is not logged.
  if (!url->host()) return std::optional<std::string>();
  if (*url->host() != "dashboard") {
    KIV_ERROR("Invalid deep link");
    return std::optional<std::string>();
  }
  return std::optional<std::string>(url->path());
}

}  // namespace kiv_desktop
