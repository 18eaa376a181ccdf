/*
 * Builds the opener's command line, runs it and reduces the outcome to success or an Error.
 * open_command chooses the program and refuses URLs that look like options; open_url and
 * open_url_async both go through it, then log the captured output and let judge decide. A refusal
 * therefore comes before a process is started, and the two forms differ mainly in how they wait.
 */
#include "kiv_util/open.hpp"

#include "base/log.hpp"
#include "kiv_util/system_info.hpp"

namespace kiv_util::open {

namespace {
constexpr std::string_view log_target = "kiv_util::open";

// The captured result, as the trace log shows it.
std::string debug_output(const base::process::Output& out) {
  std::string text;
  base::DebugFormatter f(text);
  f.debug_struct("Output")
      .field("status", out.status)
      .field("stdout", out.stdout_bytes)
      .field("stderr", out.stderr_bytes)
      .finish();
  return text;
}

// The exit status alone counts, so an opener that writes to stderr but exits with 0 has succeeded.
std::expected<void, Error> judge(const base::process::Output& out) {
  if (out.status.success()) return {};
  return std::unexpected(Error::failed(out.status));
}
}  // namespace

Error Error::failed(base::process::ExitStatus status) {
  Error e(Kind::Failed);
  e.status_ = status;
  return e;
}

Error Error::option_like_url(std::string url) {
  Error e(Kind::OptionLikeUrl);
  e.url_ = std::move(url);
  return e;
}

std::string Error::message() const {
  switch (kind_) {
    // io_ is set by the constructor that yields Spawn, so it holds a value here; status_ pairs
    // with Failed in the same way.
    case Kind::Spawn: return io_->message();
    case Kind::Failed: return "Failed to open URL";
    case Kind::OptionLikeUrl: return "refusing to open a URL that begins with \"-\": " + base::debug_string(url_);
  }
  return {};
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Spawn: f.debug_tuple("Spawn").field(*io_).finish(); return;
    case Kind::Failed: f.debug_tuple("Failed").field(*status_).finish(); return;
    case Kind::OptionLikeUrl: f.debug_tuple("OptionLikeUrl").field(url_).finish(); return;
  }
}

std::expected<base::process::Command, Error> open_command(std::string_view url) {
  if (url.starts_with('-')) return std::unexpected(Error::option_like_url(std::string(url)));
  base::process::Command cmd(system_info::in_wsl() ? "wslview" : "xdg-open");
  cmd.arg(std::string(url));
  return cmd;
}

std::expected<void, Error> open_url(std::string_view url) {
  auto cmd = KIV_TRY(open_command(url));
  auto out = base::process::output_blocking(std::move(cmd));
  if (!out) return std::unexpected(Error(out.error()));
  KIV_TRACE({{"output", base::DebugRaw{debug_output(*out)}}}, "open_url output");
  return judge(*out);
}

// url is taken by value since the coroutine may start after the caller's string is gone.
boost::asio::awaitable<std::expected<void, Error>> open_url_async(std::string url) {
  auto cmd = open_command(url);
  if (!cmd) co_return std::unexpected(cmd.error());
  auto out = co_await base::process::output(std::move(*cmd));
  if (!out) co_return std::unexpected(Error(out.error()));
  KIV_TRACE({{"output", base::DebugRaw{debug_output(*out)}}}, "open_url_async output");
  co_return judge(*out);
}

}  // namespace kiv_util::open
