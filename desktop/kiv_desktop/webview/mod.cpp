/*
 * Builds the dashboard and autocomplete windows and keeps the state they share.
 * WebviewManager::create must run first: it makes the event loop, publishes the shared state
 * objects through globals and opens the API channel. build_webview then prepares a storage
 * directory and web context for one window id, calls the matching builder and records the result
 * under both the window id and the native id. Text posted by a page travels through
 * script_message_handler into the API channel, tagged with the id of its window, while custom
 * schemes are served by protocol handlers that get the shared context.
 */
#include "kiv_desktop/webview/mod.hpp"

#include <filesystem>

#include "base/log.hpp"
#include "kiv_desktop/protocol/api.hpp"
#include "kiv_desktop/protocol/resource.hpp"
#include "kiv_desktop/protocol/icons.hpp"
#include "kiv_desktop/protocol/spec.hpp"
#include "kiv_desktop_api/init_script.hpp"
#include "kiv_desktop/utils/custom_protocol.hpp"
#include "kiv_desktop/utils/icon.hpp"
#include "kiv_desktop/webview/autocomplete.hpp"
#include "kiv_desktop/webview/dashboard.hpp"
#include "kiv_desktop/webview/navigation.hpp"
#include "kiv_desktop/webview/page_url.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_desktop::webview {

using window_id::AutocompleteId;
using window_id::DashboardId;

// The match is exact and case-sensitive: "dark" gives Dark, but "Dark", any other text or an unset
// value gives nullopt, meaning that no theme is forced.
std::optional<webview_shell::Theme> theme_of(const std::optional<std::string>& setting) {
  if (setting == "dark") return webview_shell::Theme::Dark;
  if (setting == "light") return webview_shell::Theme::Light;
  return std::nullopt;
}

// The setting is read on the first call and kept for the life of the process, so both windows get
// the same theme and a later change to "app.theme" has no effect until a restart.
std::optional<webview_shell::Theme> THEME() {
  static const std::optional<webview_shell::Theme> theme = [] {
    auto setting = kiv_settings::settings::get_string("app.theme");
    // A failed read is treated like an unset value, so a settings error doesn't stop a window from
    // being built.
    return theme_of(setting ? *setting : std::nullopt);
  }();
  return theme;
}

// Onboarding wins over a requested page: with show_onboarding set and page "/settings", the path
// becomes "/". With neither, the URL comes back unchanged.
base::Url dashboard_first_url(base::Url url, const DashboardOptions& options) {
  if (options.show_onboarding) {
    url = url.with_path("/");
  } else if (options.page) {
    url = url.with_path(*options.page);
  }
  return url;
}

// Each window id gets its own directory, so the windows don't share web storage: an id whose text
// is "dashboard" ends in webcontexts/dashboard. A failed lookup of the data directory is passed on
// to the caller.
kiv_util::directories::PathResult web_context_dir(const WindowId& id) {
  auto data = kiv_util::directories::kiv_data_dir();
  if (!data) return data;
  return *data / "webcontexts" / std::string(id.text());
}

// The returned handler owns its sender and window id, so it can outlive the builder that made it.
// The id comes from this capture and not from the message, so a page can't choose which window it
// speaks for.
std::function<void(std::string)> script_message_handler(ApiSender api_tx, WindowId window_id) {
  return [api_tx = std::move(api_tx), window_id = std::move(window_id)](std::string text) {
    // The API tasks live as long as the process; a closed channel has nobody to answer.
    (void)api_tx.send(ApiItem{window_id, std::move(text)});
  };
}

// Refuses by default: a URL that doesn't parse or has no origin text gives false, as does an
// origin that is_program_origin rejects.
bool ipc_origin_allowed(std::string_view url) {
  auto parsed = base::Url::parse(url);
  if (!parsed) return false;
  auto origin = origin_text(*parsed);
  return origin && is_program_origin(*origin);
}

// One script serves both windows, because the list holds the resource origin and the origins of
// both pages.
webview_shell::UserScript bootstrap_script() {
  // Only the program's own pages see the constants (they carry the environment): the script
  // runs in the main frame alone and checks the page's origin first.
  std::vector<std::string> origins{std::string(RESOURCE_ORIGIN)};
  for (const auto& url : {dashboard::url(developer_setting), autocomplete::url(developer_setting)}) {
    if (auto origin = origin_text(url)) origins.push_back(*origin);
  }
  // Dumping the list as JSON yields a quoted JavaScript array literal, so the test compares whole
  // origins and a mere prefix doesn't match.
  std::string guard = "if (" + nlohmann::json(origins).dump() + ".indexOf(window.location.origin) !== -1) {\n";
  // The newline before the closing brace keeps the guard intact even if the inner script ends in a
  // line comment. Injection at document start puts the constants in place before the page's own
  // scripts run.
  return webview_shell::UserScript{guard + kiv_desktop_api::init_script::javascript_init(true) + "\n}", true,
                                   webview_shell::InjectionTime::DocumentStart};
}

namespace {

// Both windows show the same icon: it is read and decoded once.
const webview_shell::Icon& window_icon() {
  static const webview_shell::Icon icon = utils::icon();
  return icon;
}


// Marker can't be deduced from the arguments, so callers name the window type explicitly; Handler
// is deduced.
template <class Marker, class Handler>
webview_shell::CustomProtocol scheme(std::string name, std::string_view tag, const kiv_os_shim::ContextArc& context,
                                     Handler handler) {
  return webview_shell::CustomProtocol{std::move(name), utils::wrap_custom_protocol<Marker>(tag, context, handler), {}};
}

}  // namespace

// Creates the native window first, since the web view is built on it. An error from either step is
// returned, and a window already created is then destroyed with the local variable.
std::expected<BuiltWindow, webview_shell::Error> build_dashboard(webview_shell::WebContext& web_context,
                                                                 const EventLoop& event_loop,
                                                                 const DashboardOptions& options,
                                                                 kiv_os_shim::ContextArc context, ApiSender api_tx) {
  webview_shell::WindowAttributes attributes;
  attributes.title = "Orvane Tavi";
  attributes.inner_size = webview_shell::LogicalSize{960, 720};
  attributes.min_inner_size = webview_shell::LogicalSize{700, 480};
  attributes.resizable = true;
  attributes.decorations = true;
  attributes.transparent = false;
  attributes.always_on_top = false;
  // Visibility and focus follow one option, so a dashboard built hidden doesn't ask for focus
  // either.
  attributes.visible = options.visible;
  attributes.focused = options.visible;
  attributes.icon = window_icon();
  attributes.theme = THEME();
  auto window = webview_shell::Window::create(event_loop.window_target(), std::move(attributes));
  if (!window) return std::unexpected(window.error());
  window->set_role("dashboard");

  auto url = dashboard_first_url(dashboard::url(), options);

  webview_shell::WebViewAttributes view;
  view.url = url.href();
  view.ipc_handler = script_message_handler(std::move(api_tx), window_id::DASHBOARD_ID);
  view.ipc_origin_allowed = ipc_origin_allowed;
  view.devtools = true;
  // The scheme name is the same in both windows, but here it is bound to the Dashboard resource
  // handler; the autocomplete window binds its own.
  view.custom_protocols.push_back(scheme<DashboardId>("tavicliresource", "tavicliresource::Dashboard", context,
                                                      &protocol::resource::handle<protocol::resource::Dashboard>));
  view.custom_protocols.push_back(scheme<DashboardId>("api", "api", context, &protocol::api::handle));
  view.navigation_handler = navigation_handler(window_id::DASHBOARD_ID.to_string(), DASHBOARD_NAVIGATION_PATTERNS);
  view.user_scripts.push_back(bootstrap_script());
  view.clipboard = true;
  view.zoom_hotkeys = true;
  auto webview = webview_shell::WebView::create(*window, web_context, std::move(view));
  if (!webview) return std::unexpected(webview.error());
  return BuiltWindow(std::move(*window), std::move(*webview));
}

// Follows the same steps as build_dashboard, but for an undecorated, transparent popup that stays
// on top and must not take keyboard focus from the application the user is typing in.
std::expected<BuiltWindow, webview_shell::Error> build_autocomplete(webview_shell::WebContext& web_context,
                                                                    const EventLoop& event_loop,
                                                                    kiv_os_shim::ContextArc context, ApiSender api_tx) {
  webview_shell::WindowAttributes attributes;
  attributes.title = "Kiv Autocomplete";
  attributes.inner_size = webview_shell::LogicalSize{1, 1};
  attributes.resizable = true;
  attributes.decorations = false;
  attributes.transparent = true;
  attributes.always_on_top = true;
  // Shown below, once override-redirect is set: set on a window the window manager is already
  // mapping, it would leave the popup unmapped for good.
  attributes.visible = false;
  attributes.focused = false;
  attributes.icon = window_icon();
  attributes.theme = THEME();
  auto window = webview_shell::Window::create(event_loop.window_target(), std::move(attributes));
  if (!window) return std::unexpected(window.error());
  window->set_role("autocomplete");
  window->set_type_hint(webview_shell::WindowTypeHint::Utility);
  window->set_accept_focus(false);
  window->set_decorations(false);
  // Realizing creates the GDK window without mapping it. That is what lets override-redirect be
  // set before set_visible shows the popup, so these three calls must keep their order.
  window->realize();
  // Without a GDK window there is nothing to set it on.
  (void)window->set_override_redirect(true);
  window->set_visible(true);

  webview_shell::WebViewAttributes view;
  view.url = autocomplete::url().href();
  view.ipc_handler = script_message_handler(std::move(api_tx), window_id::AUTOCOMPLETE_ID);
  view.ipc_origin_allowed = ipc_origin_allowed;
  // "kiv" and "icon" are two names for one handler, so a change to the icons handler affects both
  // schemes.
  view.custom_protocols.push_back(scheme<AutocompleteId>("kiv", "kiv", context, &protocol::icons::handle));
  view.custom_protocols.push_back(scheme<AutocompleteId>("icon", "icon", context, &protocol::icons::handle));
  view.custom_protocols.push_back(scheme<AutocompleteId>("spec", "spec", context, &protocol::spec::handle));
  view.custom_protocols.push_back(scheme<AutocompleteId>("tavicliresource", "tavicliresource::Autocomplete", context,
                                                         &protocol::resource::handle<protocol::resource::Autocomplete>));
  view.custom_protocols.push_back(scheme<AutocompleteId>("api", "api", context, &protocol::api::handle));
  view.devtools = true;
  view.transparent = true;
  view.user_scripts.push_back(bootstrap_script());
  view.navigation_handler =
      navigation_handler(window_id::AUTOCOMPLETE_ID.to_string(), AUTOCOMPLETE_NAVIGATION_PATTERNS);
  view.clipboard = true;
  view.zoom_hotkeys = true;
  auto webview = webview_shell::WebView::create(*window, web_context, std::move(view));
  if (!webview) return std::unexpected(webview.error());
  return BuiltWindow(std::move(*window), std::move(*webview));
}

// Only a failure to create the event loop is reported as an error; no window exists yet when this
// returns.
std::expected<WebviewManager, webview_shell::Error> WebviewManager::create(kiv_os_shim::ContextArc context) {
  auto loop = EventLoop::create();
  if (!loop) return std::unexpected(loop.error());
  WebviewManager m;
  // Held by pointer, so the loop keeps its address when the manager is moved out to the caller. It
  // has to be in place before the proxy is taken from the manager.
  m.event_loop_ = std::make_unique<EventLoop>(std::move(*loop));
  auto proxy = m.proxy();
  GLOBAL_PROXY.set(proxy);
  m.kivterm_state_ = std::make_shared<kiv_remote_ipc::kivterm::KivtermState>();
  // The global and the manager refer to the same object, so a change made through one is seen
  // through the other. The same holds for the intercept, notification and key-value states below.
  KIVTERM_STATE.set(m.kivterm_state_);
  m.intercept_state_ = std::make_shared<InterceptState>();
  INTERCEPT_STATE.set(m.intercept_state_);
  m.platform_state_ = platform::PlatformState::create(proxy);
  m.notifications_state_ = std::make_shared<notification::WebviewNotificationsState>();
  NOTIFICATIONS_STATE.set(m.notifications_state_);
  m.dash_kv_store_ = kiv_desktop_api::kv::DashKVStore::create();
  DASH_KV_STORE.set(m.dash_kv_store_);
  m.context_ = std::move(context);
  // Unbounded, so a page's message handler never has to wait for room. The manager keeps both
  // ends, and each window built later gets a copy of the sender.
  auto [api_tx, api_rx] = base::mpsc::unbounded<ApiItem>();
  m.api_tx_.emplace(std::move(api_tx));
  m.api_rx_.emplace(std::move(api_rx));
  return m;
}

// Every step that can fail comes before insert_webview, so an error leaves both window maps as
// they were.
std::expected<void, base::Error> WebviewManager::build_webview(const WindowId& window_id,
                                                               std::optional<DashboardOptions> options, bool enabled) {
  auto dir = web_context_dir(window_id);
  if (!dir) return std::unexpected(base::Error::from(dir.error()));
  // Cookies and other web storage: for this user only.
  if (auto made = kiv_util::directories::create_private_dir_all(*dir); !made) {
    return std::unexpected(base::Error::from(made.error()));
  }
  auto web_context = webview_shell::WebContext::create(*dir);
  if (!web_context) return std::unexpected(base::Error::from(web_context.error()));

  // Any id other than the dashboard's builds the autocomplete window, and options are then
  // ignored. For the dashboard, missing options mean a default DashboardOptions.
  bool is_dashboard = window_id == window_id::DASHBOARD_ID;
  auto built = is_dashboard ? build_dashboard(*web_context, *event_loop_, options.value_or(DashboardOptions{}), context_,
                                              *api_tx_)
                            : build_autocomplete(*web_context, *event_loop_, context_, *api_tx_);
  if (!built) return std::unexpected(base::Error::from(built.error()));
  // The stored URL is the page URL itself, without the dashboard's first-load path.
  auto url = is_dashboard ? dashboard::url() : autocomplete::url();
  // The web context was only lent to the builder; its ownership now passes on with the window and
  // web view that use it.
  insert_webview(std::move(built->first), window_id, std::move(built->second), std::move(*web_context), enabled,
                 std::move(url));
  return {};
}

void WebviewManager::insert_webview(webview_shell::Window window, const WindowId& window_id,
                                    webview_shell::WebView webview, webview_shell::WebContext web_context, bool enabled,
                                    base::Url url) {
  // Read before the window is moved into the state, because the moved-from object must not be
  // asked for its id.
  uint64_t native_id = window.id().value;
  auto state = WindowState::create(std::move(window), std::move(webview), std::move(web_context), window_id,
                                   std::move(url), enabled);
  // Both maps receive the same state value, one by copy and one by move, so a window can be found
  // by either id. An entry already stored under the same key is replaced.
  windows_by_id_.insert_or_assign(window_id, state);
  windows_by_native_id_.insert_or_assign(native_id, std::move(state));
}

}  // namespace kiv_desktop::webview
