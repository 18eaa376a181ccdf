/*
 * Reads os-release and recognises the display server and desktop from session variables. Both
 * loaders, blocking and coroutine, end in the same parse, and get_os_release keeps the blocking
 * one's outcome for the life of the process. The two detectors read variables through the context,
 * so tests can supply their own; the desktop one lower-cases a copy for matching and puts the
 * original text in its error.
 */
#include "kiv_util/system_info/linux.hpp"

#include "kiv_os_shim/fs.hpp"
#include "kiv_util/system_info.hpp"

namespace kiv_util::system_info::linux {

namespace {
constexpr const char* kOsReleasePath = "/etc/os-release";

// Lower-cases ASCII letters and the Kelvin sign (the only other code point whose lower case is
// ASCII), which is all the comparisons below can tell apart.
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::string_view name(DisplayServer v) { return v == DisplayServer::X11 ? "X11" : "Wayland"; }

std::string_view name(DesktopEnvironment v) {
  switch (v) {
    case DesktopEnvironment::Gnome: return "Gnome";
    case DesktopEnvironment::Plasma: return "Plasma";
    case DesktopEnvironment::I3: return "I3";
    case DesktopEnvironment::Sway: return "Sway";
  }
  return "Gnome";
}

OsRelease OsRelease::parse(std::string_view text) {
  OsRelease r;
  // Pointers to members, paired by index with keys below: both lists must keep the same order and
  // length, or a value lands in the wrong field.
  std::optional<std::string> OsRelease::*fields[] = {&OsRelease::id,         &OsRelease::name,
                                                     &OsRelease::pretty_name, &OsRelease::version_id,
                                                     &OsRelease::version,    &OsRelease::build_id,
                                                     &OsRelease::variant_id, &OsRelease::variant};
  static constexpr std::string_view keys[] = {"ID",      "NAME",     "PRETTY_NAME", "VERSION_ID",
                                              "VERSION", "BUILD_ID", "VARIANT_ID",  "VARIANT"};
  while (!text.empty()) {
    auto nl = text.find('\n');
    // With no newline left, nl is npos: the line takes the rest and text becomes empty, which ends
    // the loop.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto eq = line.find('=');
    // Comments need no case of their own: "# ID=comment" has the key "# ID", which matches
    // nothing.
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    // The size test keeps a lone quote, where front and back are the same character, from being
    // cut.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      // A later line overwrites: "ID=first" then "ID=" leaves an empty string, not an absent
      // value.
      if (key == keys[i]) r.*fields[i] = std::string(value);
    }
  }
  return r;
}

std::expected<OsRelease, base::IoError> OsRelease::load() {
  auto text = kiv_os_shim::fs::read_host_file(kOsReleasePath);
  if (!text) return std::unexpected(text.error());
  // The whole file is refused for one bad byte, before any line is parsed.
  if (auto v = base::utf8::validate(*text); !v) {
    return std::unexpected(base::IoError::custom(base::IoErrorKind::InvalidData, v.error().message()));
  }
  return parse(*text);
}

boost::asio::awaitable<std::expected<OsRelease, base::IoError>> OsRelease::load_with(kiv_os_shim::fs::Fs fs) {
  auto text = co_await fs.read_to_string(kOsReleasePath);
  if (!text) co_return std::unexpected(text.error());
  co_return parse(*text);
}

void OsRelease::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("OsRelease")
      .field("id", id)
      .field("name", name)
      .field("pretty_name", pretty_name)
      .field("version_id", version_id)
      .field("version", version)
      .field("build_id", build_id)
      .field("variant_id", variant_id)
      .field("variant", variant)
      .finish();
}

nlohmann::ordered_json to_json_value(const OsRelease& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto put = [&j](const char* key, const std::optional<std::string>& v) {
    // The key is written even when the value is absent, as null, so the object's shape stays the
    // same.
    j[key] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  put("id", r.id);
  put("name", r.name);
  put("pretty_name", r.pretty_name);
  put("version_id", r.version_id);
  put("version", r.version);
  put("build_id", r.build_id);
  put("variant_id", r.variant_id);
  put("variant", r.variant);
  return j;
}

nlohmann::ordered_json to_json_value(const std::optional<OsRelease>& r) {
  if (!r) return nullptr;
  return to_json_value(*r);
}

std::expected<DisplayServer, Error> get_display_server(kiv_os_shim::ContextRef ctx) {
  auto v = ctx->env().get("XDG_SESSION_TYPE");
  if (!v) return DisplayServer::X11;
  if (*v == "wayland") return DisplayServer::Wayland;
  if (*v == "x11") return DisplayServer::X11;
  return std::unexpected(Error::unknown_display_server(*v));
}

std::expected<DesktopEnvironment, Error> get_desktop_environment(kiv_os_shim::ContextRef ctx) {
  const auto& env = ctx->env();
  auto current = env.get("XDG_CURRENT_DESKTOP");
  if (current) {
    // A colon-separated list of desktop names: every entry counts, the first recognised one wins.
    std::string list = lower(*current);
    // A view into list, which must outlive the loop.
    std::string_view rest = list;
    for (;;) {
      auto colon = rest.find(':');
      std::string_view v = rest.substr(0, colon);
      // Whole entries are compared: "gnome-classic" is passed over, and "GNOME-Classic:GNOME"
      // matches at its second entry.
      if (v == "gnome" || v == "gnome-xorg" || v == "ubuntu" || v == "pop") return DesktopEnvironment::Gnome;
      if (v == "kde" || v == "plasma") return DesktopEnvironment::Plasma;
      if (v == "i3") return DesktopEnvironment::I3;
      if (v == "sway") return DesktopEnvironment::Sway;
      // Tested after the comparisons so that the last entry, which has no colon after it, still
      // counts.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  auto session = env.get("XDG_SESSION_DESKTOP");
  if (session) {
    std::string v = lower(*session);
    // Reached when the list was unset or held nothing known. "plasma" is not accepted here, unlike
    // above.
    if (v == "kde") return DesktopEnvironment::Plasma;
    if (v == "ubuntu" || v == "gnome") return DesktopEnvironment::Gnome;
  }
  auto gdm = env.get("GDMSESSION");
  // A prefix match: "Ubuntu-Wayland" counts as well as "ubuntu".
  if (gdm && lower(*gdm).starts_with("ubuntu")) return DesktopEnvironment::Gnome;
  // An unset variable is reported as empty text, the same as one set to empty.
  return std::unexpected(Error::unknown_desktop(
      UnknownDesktopErrContext{current.value_or(""), session.value_or(""), gdm.value_or("")}));
}

const std::optional<OsRelease>& get_os_release() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& cached = *new const std::optional<OsRelease>([]() -> std::optional<OsRelease> {
    detail::count_fact_computation();
    auto r = OsRelease::load();
    if (!r) return std::nullopt;
    return std::move(*r);
  }());
  return cached;
}

}  // namespace kiv_util::system_info::linux
