/*
 * Turns the environment or a directory of small text files into an open bus connection, as
 * coroutines that return errors as values. connect_to_ibus_daemon drives the rest: it passes each
 * candidate file to parse_address_from_file, which reads it and leaves the line rules to
 * address_from_text, and hands the result to connect_to_bus_address. Failures travel up as
 * AddressError, which wraps the file system or bus error beneath. During the directory scan, a
 * failure on one entry is only traced and the next entry is tried.
 */
#include "dbus/ibus.hpp"

#include <glib.h>

#include <system_error>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace dbus::ibus {

namespace {

constexpr std::string_view log_target = "dbus::dbus::ibus";

// Whether the line's first character is an upper-case letter (Unicode upper case).
bool starts_upper(std::string_view line) {
  if (line.empty()) return false;
  gunichar c = g_utf8_get_char_validated(line.data(), static_cast<gssize>(line.size()));
  // GLib returns -1 for invalid UTF-8 and -2 for a sequence cut short; neither is a character, so
  // both must be ruled out before the case test.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
  return g_unichar_isupper(c);
}

}  // namespace

std::string AddressError::message() const {
  switch (kind_) {
    case Kind::Io:
      // Dereferencing without a check relies on the factories: io() fills io_ and bus() fills bus_
      // together with the matching kind.
      return io_->message();
    case Kind::NoHomeDirectory:
      return "No home directory found";
    case Kind::Bus:
      return bus_->message();
    case Kind::NoAddressFound:
      return "No address found";
  }
  return {};
}

// Goes by which optional is filled, not by kind_; the factories fill at most one, so the order of
// the checks does not matter.
std::optional<base::Error> AddressError::source() const {
  if (io_) return base::Error::from(*io_);
  if (bus_) return base::Error::from(*bus_);
  return std::nullopt;
}

void AddressError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Io:
      f.debug_tuple("Io").field(*io_).finish();
      break;
    case Kind::NoHomeDirectory:
      f.write("NoHomeDirectory");
      break;
    case Kind::Bus:
      f.debug_tuple("Bus").field(*bus_).finish();
      break;
    case Kind::NoAddressFound:
      f.write("NoAddressFound");
      break;
  }
}

std::optional<std::string> address_from_text(std::string_view text) {
  bool started = false;
  while (!text.empty() || started) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Once set, the flag stays set, so later lines may be indented: in "X=1\n  IBUS_ADDRESS=a" the
    // first line starts the section and the second gives "a".
    if (!started) started = starts_upper(line);
    if (started) {
      auto eq = line.find('=');
      if (eq != std::string_view::npos && base::utf8::trim_white_space(line.substr(0, eq)) == "IBUS_ADDRESS") {
        // An empty value is returned as an empty string, not as nullopt.
        return std::string(base::utf8::trim_white_space(line.substr(eq + 1)));
      }
    }
    // Ends the loop after a last line without a newline, and also when started is set and the text
    // has run out.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

base::awaitable<std::expected<std::string, AddressError>> parse_address_from_file(const kiv_os_shim::Context& ctx,
                                                                                   std::filesystem::path path) {
  auto reading = ctx.fs().read_to_string(std::move(path));
  auto text = co_await std::move(reading);
  if (!text) co_return std::unexpected(AddressError::io(text.error()));
  auto address = address_from_text(*text);
  if (!address) co_return std::unexpected(AddressError::no_address_found());
  co_return std::move(*address);
}

base::awaitable<std::expected<std::shared_ptr<Connection>, AddressError>> connect_to_bus_address(std::string address) {
  auto opening = Connection::open(std::move(address));
  auto conn = co_await std::move(opening);
  if (!conn) co_return std::unexpected(AddressError::bus(conn.error()));
  co_return std::move(*conn);
}

base::awaitable<std::expected<std::shared_ptr<Connection>, AddressError>> connect_to_ibus_daemon(
    const kiv_os_shim::Context& ctx) {
  auto env_address = ctx.env().get("IBUS_ADDRESS");
  if (env_address) {
    KIV_DEBUG({{"address", *env_address}}, "using ibus address from IBUS_ADDRESS");
    auto connecting = connect_to_bus_address(std::move(*env_address));
    // The outcome is final either way: a set variable that fails to connect gives a Bus error
    // without a look at the directory.
    co_return co_await std::move(connecting);
  }
  KIV_DEBUG({{"err", env_address.error().message()}}, "IBUS_ADDRESS not set, falling back to ~/.config/ibus/bus");
  auto home = ctx.env().home();
  if (!home) co_return std::unexpected(AddressError::no_home_directory());
  const auto dir = *home / ".config/ibus/bus";
  auto listing = ctx.fs().read_dir(dir);
  auto entries = co_await std::move(listing);
  // A directory that can't be listed ends the search with Io, unlike an empty one, which ends in
  // NoAddressFound.
  if (!entries) co_return std::unexpected(AddressError::io(entries.error()));
  for (const auto& entry : *entries) {
    const auto& path = entry.path;
    std::error_code ec;
    // status follows symbolic links, so a link to a regular file passes the check below and a link
    // to a directory does not.
    auto status = std::filesystem::status(path, ec);
    if (ec) {
      KIV_TRACE({{"err", base::IoError::from_error_code(ec).message()}}, "unable to get metadata for {}, ignoring",
                path.string());
      continue;
    }
    if (!std::filesystem::is_regular_file(status)) {
      KIV_TRACE("path at {} is not a file, ignoring", path.string());
      continue;
    }
    // The entry's path is the host's; the file system reads by its own path.
    auto parsing = parse_address_from_file(ctx, dir / path.filename());
    auto address = co_await std::move(parsing);
    if (!address) {
      KIV_TRACE({{"err", address.error().message()}}, "unable to parse ibus address for {}, ignoring", path.string());
      continue;
    }
    // Passes a copy, because the trace after a failed attempt still needs the address.
    auto connecting = connect_to_bus_address(*address);
    auto conn = co_await std::move(connecting);
    if (conn) co_return std::move(*conn);
    KIV_TRACE({{"err", conn.error().message()}, {"maybe_address", *address}},
              "unable to connect to address for {}, ignoring", path.string());
  }
  // Also reached when addresses were found but none could be opened; those Bus errors appear only
  // in the trace.
  co_return std::unexpected(AddressError::no_address_found());
}

}  // namespace dbus::ibus
