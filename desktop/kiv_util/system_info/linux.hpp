#pragma once
// Linux session and distribution facts: display server, desktop environment, os-release.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_util/error.hpp"

namespace kiv_util::system_info::linux {

enum class DisplayServer { X11, Wayland };
enum class DesktopEnvironment { Gnome, Plasma, I3, Sway };

// "X11", "Wayland" / "Gnome", "Plasma", "I3", "Sway" (debug and serialised forms alike).
std::string_view name(DisplayServer v);
std::string_view name(DesktopEnvironment v);
inline void fmt_debug(base::DebugFormatter& f, DisplayServer v) { f.write(name(v)); }
inline void fmt_debug(base::DebugFormatter& f, DesktopEnvironment v) { f.write(name(v)); }
template <class J>
void to_json(J& j, DisplayServer v) {
  j = std::string(name(v));
}
template <class J>
void to_json(J& j, DesktopEnvironment v) {
  j = std::string(name(v));
}

struct OsRelease {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> pretty_name;
  std::optional<std::string> version_id;
  std::optional<std::string> version;
  std::optional<std::string> build_id;
  std::optional<std::string> variant_id;
  std::optional<std::string> variant;

  // Reads "/etc/os-release".
  static std::expected<OsRelease, base::IoError> load();
  // Reads "/etc/os-release" through a file system (a chrooted or in-memory one in tests).
  static boost::asio::awaitable<std::expected<OsRelease, base::IoError>> load_with(kiv_os_shim::fs::Fs fs);
  // Lines "KEY=value" (CRLF or LF); the eight known keys, compared exactly; the last one wins;
  // a value both starting and ending with a double quote loses them (a lone `"` is kept).
  static OsRelease parse(std::string_view text);

  bool operator==(const OsRelease&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// {"id", "name", "pretty_name", "version_id", "version", "build_id", "variant_id", "variant"} in
// this order, absent members as null; an absent OsRelease is null.
nlohmann::ordered_json to_json_value(const OsRelease& r);
nlohmann::ordered_json to_json_value(const std::optional<OsRelease>& r);

// "XDG_SESSION_TYPE" through the context: unset (or not UTF-8) or "x11" gives X11, "wayland"
// gives Wayland, anything else (case-sensitive, untrimmed) UnknownDisplayServer.
std::expected<DisplayServer, Error> get_display_server(kiv_os_shim::ContextRef ctx);
// "XDG_CURRENT_DESKTOP" (any of its colon-separated entries, the first recognised one), then "XDG_SESSION_DESKTOP", then "GDMSESSION".
std::expected<DesktopEnvironment, Error> get_desktop_environment(kiv_os_shim::ContextRef ctx);

// The os-release of the machine, loaded once per process; a failure is kept as absent.
const std::optional<OsRelease>& get_os_release();

}  // namespace kiv_util::system_info::linux
