#pragma once
// The command line of the desktop process and the deep link it may carry.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/debug.hpp"

namespace kiv_desktop::cli {

struct Cli {
  std::optional<std::string> url_link;
  bool no_dashboard = false;
  bool is_startup = false;
  bool kill_old = false;
  bool allow_multiple = false;
  bool ignore_immediate_update = false;

  // Parses the process arguments. A parse error prints the error and the usage to standard
  // error and exits with status 2; the help option prints the help to standard output and
  // exits with status 0.
  static Cli parse(int argc, char** argv);

  // What parse() would do, without exiting: the filled record, or the exit status with the
  // text and the stream it goes to.
  struct Exit {
    int status;
    std::string text;
    bool to_stdout;
  };
  static std::expected<Cli, Exit> try_parse(const std::vector<std::string>& args);

  void fmt_debug(base::DebugFormatter& f) const;
};

}  // namespace kiv_desktop::cli

namespace kiv_desktop {

// Turns the deep link into the dashboard page: no link or a link without the "dashboard" host
// gives no page; an unparsable link or another scheme gives the exit status 1 (after an error
// log). The page is the URL's serialised path: "/settings", "/", or "" when the URL has none.
std::expected<std::optional<std::string>, uint8_t> parse_url_page(const std::optional<std::string>& url_link);

}  // namespace kiv_desktop
