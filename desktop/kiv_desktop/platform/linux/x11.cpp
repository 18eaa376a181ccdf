#include "kiv_desktop/platform/linux/x11.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "kiv_desktop/platform/linux/integrations.hpp"
#include "kiv_desktop/platform/linux/mod.hpp"
#include "kiv_desktop/webview/window_id.hpp"

namespace kiv_desktop::platform::linux::x11 {

namespace {

constexpr std::string_view log_target = "kiv_desktop::platform::linux::x11";

constexpr std::string_view NET_ACTIVE_WINDOW = "_NET_ACTIVE_WINDOW";
constexpr std::string_view FOCUS_PROXY = "FocusProxy";
constexpr std::string_view OWN_CLASS = "Orvane-tavi";
constexpr std::string_view WM_WINDOW_ROLE = "WM_WINDOW_ROLE";
constexpr std::string_view AUTOCOMPLETE_ROLE = "autocomplete";
// In 4-byte units.
constexpr std::uint32_t PROPERTY_LENGTH = 2048;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

base::Error request_error(std::string_view request, const xcb_generic_error_t* e) {
  return base::Error(fmt::format("X request {} failed with error code {} (major {}, minor {})", request,
                                 e->error_code, e->major_code, e->minor_code));
}

base::Error connection_error(std::string_view request) {
  return base::Error(fmt::format("X request {} failed: the connection is broken", request));
}

// A round trip: the reply, or the request's error.
template <class T, class Cookie, class ReplyFn>
std::expected<Reply<T>, base::Error> round_trip(xcb_connection_t* conn, std::string_view request, Cookie cookie,
                                                ReplyFn reply_fn) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(reply_fn(conn, cookie, &error));
  if (error) {
    Reply<xcb_generic_error_t> owned(error);
    return std::unexpected(request_error(request, error));
  }
  if (!reply) return std::unexpected(connection_error(request));
  return reply;
}

std::expected<Reply<xcb_get_property_reply_t>, base::Error> get_string_property(xcb_connection_t* conn,
                                                                                 xcb_window_t window,
                                                                                 xcb_atom_t property,
                                                                                 std::string_view name) {
  auto cookie = xcb_get_property(conn, 0, window, property, XCB_ATOM_STRING, 0, PROPERTY_LENGTH);
  return round_trip<xcb_get_property_reply_t>(conn, name, cookie, xcb_get_property_reply);
}

std::string_view property_bytes(const xcb_get_property_reply_t* reply) {
  auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  auto len = xcb_get_property_value_length(reply);
  return std::string_view(data, len < 0 ? 0 : static_cast<std::size_t>(len));
}

// What reading WM_CLASS gave.
struct WmClass {
  enum class Kind { Found, Absent, Unusable };
  Kind kind = Kind::Absent;
  std::string value;  // the class, or the reason it is unusable
};

WmClass read_wm_class(xcb_connection_t* conn, xcb_window_t window) {
  auto reply = get_string_property(conn, window, XCB_ATOM_WM_CLASS, "GetProperty(WM_CLASS)");
  if (!reply) return {WmClass::Kind::Unusable, reply.error().debug_text()};
  const auto* r = reply->get();
  if (r->type == XCB_ATOM_NONE) return {WmClass::Kind::Absent, {}};
  if (r->type != XCB_ATOM_STRING || r->format != 8) {
    return {WmClass::Kind::Unusable, fmt::format("MalformedProperty {{ type: {}, format: {} }}", r->type, r->format)};
  }
  // "instance\0class\0": the class proper is the second string.
  auto bytes = property_bytes(r);
  auto nul = bytes.find('\0');
  if (nul == std::string_view::npos) return {WmClass::Kind::Unusable, "MalformedProperty { missing class }"};
  auto rest = bytes.substr(nul + 1);
  rest = rest.substr(0, rest.find('\0'));
  return {WmClass::Kind::Found, base::utf8::lossy(rest)};
}

std::expected<xcb_window_t, base::Error> parent_of(xcb_connection_t* conn, xcb_window_t window) {
  auto tree = round_trip<xcb_query_tree_reply_t>(conn, "QueryTree", xcb_query_tree(conn, window), xcb_query_tree_reply);
  if (!tree) return std::unexpected(tree.error());
  return (*tree)->parent;
}

// The frame the window manager put around the window (the root's child), in screen coordinates.
std::optional<utils::Rect> window_geometry(xcb_connection_t* conn, xcb_window_t window) {
  auto tree = round_trip<xcb_query_tree_reply_t>(conn, "QueryTree", xcb_query_tree(conn, window), xcb_query_tree_reply);
  if (!tree) return std::nullopt;
  xcb_window_t root = (*tree)->root;
  xcb_window_t parent = (*tree)->parent;
  while (parent != root && parent != XCB_WINDOW_NONE) {
    window = parent;
    auto next = parent_of(conn, window);
    if (!next) return std::nullopt;
    parent = *next;
  }
  auto geometry = round_trip<xcb_get_geometry_reply_t>(conn, "GetGeometry", xcb_get_geometry(conn, window),
                                                       xcb_get_geometry_reply);
  if (!geometry) return std::nullopt;
  const auto* g = geometry->get();
  return utils::Rect{utils::PhysicalPosition{g->x, g->y}, utils::PhysicalSize{g->width, g->height}};
}

std::expected<void, base::Error> process_window(xcb_connection_t* conn, X11State& state, const event::Proxy& proxy,
                                                PlatformStateImpl& platform) {
  auto focus = round_trip<xcb_get_input_focus_reply_t>(conn, "GetInputFocus", xcb_get_input_focus(conn),
                                                       xcb_get_input_focus_reply);
  if (!focus) return std::unexpected(focus.error());
  xcb_window_t window = (*focus)->focus;
  std::string wm_class;
  for (;;) {
    if (window == XCB_WINDOW_NONE) return hide_autocomplete(proxy);
    auto read = read_wm_class(conn, window);
    if (read.kind == WmClass::Kind::Absent) {
      KIV_DEBUG("No wm class");
      return hide_autocomplete(proxy);
    }
    if (read.kind == WmClass::Kind::Unusable) {
      KIV_DEBUG("Error getting wm class: {}", read.value);
      return hide_autocomplete(proxy);
    }
    if (read.value != FOCUS_PROXY) {
      wm_class = std::move(read.value);
      break;
    }
    auto parent = parent_of(conn, window);
    if (!parent) return std::unexpected(parent.error());
    window = *parent;
  }

  KIV_DEBUG("active window id: {}", window);
  KIV_DEBUG("focus changed to {}", wm_class);
  auto previous = state.replace_active_window(X11WindowData{window, window_geometry(conn, window)});

  if (wm_class == OWN_CLASS) {
    auto role_atom = state.atom_b2a(conn, std::string(WM_WINDOW_ROLE));
    if (!role_atom) return std::unexpected(role_atom.error());
    auto role = get_string_property(conn, window, *role_atom, "GetProperty(WM_WINDOW_ROLE)");
    if (!role) return std::unexpected(role.error());
    if (property_bytes(role->get()) == AUTOCOMPLETE_ROLE) return {};
    return hide_autocomplete(proxy);
  }

  KIV_DEBUG("Selected window is not Kiv");
  const auto& allowlist = integrations::WM_CLASS_ALLOWLIST();
  auto found = allowlist.find(wm_class);
  if (found != allowlist.end()) platform.set_active_terminal(found->second);
  if (previous && previous->id != window) return hide_autocomplete(proxy);
  if (found == allowlist.end()) return hide_autocomplete(proxy);
  return {};
}

std::expected<void, base::Error> handle_property_event(xcb_connection_t* conn, X11State& state,
                                                       const event::Proxy& proxy,
                                                       const xcb_property_notify_event_t& event,
                                                       PlatformStateImpl& platform) {
  WM_REVICED_DATA.store(true);
  if (event.state == XCB_PROPERTY_DELETE) return {};
  auto name = state.atom_a2b(conn, event.atom);
  if (!name) return std::unexpected(name.error());
  if (*name != NET_ACTIVE_WINDOW) return {};
  KIV_TRACE("active window changed");
  return process_window(conn, state, proxy, platform);
}

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// The whole tracker, on a thread of the blocking pool: every call in it blocks.
void run_tracker(const event::Proxy& proxy, X11State& state, PlatformStateImpl& platform) {
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, ConnectionDeleter> conn(xcb_connect(nullptr, &screen_number));
  if (int code = xcb_connection_has_error(conn.get()); code != 0) {
    KIV_ERROR({{"err", fmt::format("connection error {}", code)}}, "Failed to connect to X server");
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(conn.get());
  KIV_TRACE("connected to X{}.{} release {} screen number {}", setup->protocol_major_version,
            setup->protocol_minor_version, setup->release_number, screen_number);

  auto screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    KIV_ERROR({{"err", fmt::format("no screen {}", screen_number)}}, "Failed to connect to X server");
    return;
  }
  xcb_window_t root = screens.data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  auto cookie = xcb_change_window_attributes_checked(conn.get(), root, XCB_CW_EVENT_MASK, &mask);
  if (xcb_flush(conn.get()) <= 0 || xcb_connection_has_error(conn.get())) {
    KIV_ERROR("Failed sending event mask update");
    return;
  }
  if (Reply<xcb_generic_error_t> refused{xcb_request_check(conn.get(), cookie)}) {
    KIV_ERROR({{"err", request_error("ChangeWindowAttributes", refused.get()).message()}}, "Failed changing event mask");
    return;
  }

  for (;;) {
    Reply<xcb_generic_event_t> event(xcb_wait_for_event(conn.get()));
    if (!event) break;
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    const auto& property = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (auto handled = handle_property_event(conn.get(), state, proxy, property, platform); !handled) {
      KIV_ERROR("error handling PropertyNotifyEvent: {}", handled.error().message());
    }
  }
}

}  // namespace

void X11WindowData::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("X11WindowData").field("id", id).field("window_geometry", window_geometry).finish();
}

nlohmann::ordered_json to_json(const X11WindowData& d) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = d.id;
  out["window_geometry"] = d.window_geometry ? utils::to_json(*d.window_geometry) : nlohmann::ordered_json(nullptr);
  return out;
}

std::expected<std::string, base::Error> X11State::atom_a2b(xcb_connection_t* conn, std::uint32_t atom) {
  if (auto cached = atom_names.get(atom)) return std::move(*cached);
  auto reply = round_trip<xcb_get_atom_name_reply_t>(conn, "GetAtomName", xcb_get_atom_name(conn, atom),
                                                     xcb_get_atom_name_reply);
  if (!reply) return std::unexpected(reply.error());
  std::string name(xcb_get_atom_name_name(reply->get()), xcb_get_atom_name_name_length(reply->get()));
  atom_names.insert(atom, name);
  return name;
}

std::expected<std::uint32_t, base::Error> X11State::atom_b2a(xcb_connection_t* conn, const std::string& name) {
  if (auto cached = atom_ids.get(name)) return *cached;
  auto reply = round_trip<xcb_intern_atom_reply_t>(
      conn, "InternAtom", xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      xcb_intern_atom_reply);
  if (!reply) return std::unexpected(reply.error());
  std::uint32_t atom = (*reply)->atom;
  atom_ids.insert(name, atom);
  return atom;
}

std::optional<X11WindowData> X11State::active_window() const {
  std::lock_guard lock(active_window_mutex_);
  return active_window_;
}

std::optional<X11WindowData> X11State::replace_active_window(X11WindowData data) {
  std::lock_guard lock(active_window_mutex_);
  return std::exchange(active_window_, std::move(data));
}

nlohmann::ordered_json X11State::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::lock_guard lock(active_window_mutex_);
  out["active_window"] = active_window_ ? x11::to_json(*active_window_) : nlohmann::ordered_json(nullptr);
  return out;
}

base::awaitable<void> handle_x11(event::Proxy proxy, std::shared_ptr<X11State> state,
                                 std::shared_ptr<PlatformStateImpl> platform) {
  auto job = [&] { run_tracker(proxy, *state, *platform); };
  co_await base::spawn_blocking(std::move(job));
}

}  // namespace kiv_desktop::platform::linux::x11
