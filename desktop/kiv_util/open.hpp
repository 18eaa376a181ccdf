#pragma once
// Hands a URL to the desktop's opener: "xdg-open", or "wslview" inside the Windows Subsystem for
// Linux. The opener runs with the URL as its single argument (never through a shell) and its
// output is captured, never shown.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/process.hpp"

namespace kiv_util::open {

class Error {
 public:
  enum class Kind {
    // The opener could not be started.
    Spawn,
    // The opener ran and reported failure (a non-zero exit or a signal).
    Failed,
    // A URL that begins with "-" would be read as an option by the opener.
    OptionLikeUrl,
  };

  Error(base::IoError e) : kind_(Kind::Spawn), io_(e) {}  // NOLINT: implicit on purpose
  static Error failed(base::process::ExitStatus status);
  static Error option_like_url(std::string url);

  Kind kind() const { return kind_; }
  const std::optional<base::IoError>& io_error() const { return io_; }
  const std::optional<base::process::ExitStatus>& status() const { return status_; }

  // Spawn: the I/O error's text. Failed: "Failed to open URL".
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit Error(Kind k) : kind_(k) {}
  Kind kind_;
  std::optional<base::IoError> io_;
  std::optional<base::process::ExitStatus> status_;
  std::string url_;
};

// The opener command for `url`, not yet started; a URL beginning with "-" is refused.
std::expected<base::process::Command, Error> open_command(std::string_view url);
// Runs the opener to its end on the calling thread.
std::expected<void, Error> open_url(std::string_view url);
// The same, awaited without blocking the calling task's thread.
boost::asio::awaitable<std::expected<void, Error>> open_url_async(std::string url);

}  // namespace kiv_util::open

BASE_FMT_DISPLAY(kiv_util::open::Error);
