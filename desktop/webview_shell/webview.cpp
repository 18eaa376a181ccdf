#include "webview_shell/webview.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <random>
#include <set>

#include "base/debug.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "kiv_os_shim/sysinfo.hpp"
#include "webview_shell/detail/body_script.hpp"
#include "webview_shell/detail/body_stream.hpp"
#include "webview_shell/detail/gobject.hpp"
#include "webview_shell/detail/main_thread.hpp"
#include "webview_shell/detail/window_impl.hpp"

namespace webview_shell {

namespace {
constexpr std::string_view log_target = "webview_shell::webview";
}  // namespace

namespace detail {

std::expected<std::vector<uint8_t>, std::string> read_body(GInputStream* in) {
  std::vector<uint8_t> out;
  if (!in) return out;
  uint8_t buf[65536];
  for (;;) {
    GErrorPtr err;
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, err.out());
    if (n == 0) return out;
    if (n < 0) return std::unexpected(std::string(err.message()));
    out.insert(out.end(), buf, buf + n);
  }
}

// Every web context and web view alive, for their orderly end. Main thread only, like the
// objects; never destroyed, so an object that outlives the statics still finds them.
std::set<WebContextImpl*>& live_contexts() {
  static auto* contexts = new std::set<WebContextImpl*>;
  return *contexts;
}
std::set<WebViewImpl*>& live_views() {
  static auto* views = new std::set<WebViewImpl*>;
  return *views;
}

struct WebContextImpl {
  GRef<WebKitWebContext> context;
  std::optional<std::filesystem::path> data_directory;
  // The data directory with its links resolved, as the kernel names the files opened in it.
  std::optional<std::filesystem::path> resolved_data_directory;
  std::set<std::string> schemes;
  // What the body script of this context's views marks a request with (see body_script.hpp).
  std::string body_token;
  // A second before the context was made: a storage file written since then is this run's.
  std::filesystem::file_time_type created = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);

  WebContextImpl() { live_contexts().insert(this); }
  ~WebContextImpl() { live_contexts().erase(this); }
  WebContextImpl(const WebContextImpl&) = delete;
  WebContextImpl& operator=(const WebContextImpl&) = delete;
};

struct WebViewImpl {
  WebViewId id;
  GRef<WebKitWebView> view;
  GRef<WebKitUserContentManager> content;
  std::string ipc_token;
  std::function<void(std::string)> ipc_handler;
  std::function<bool(std::string_view)> ipc_origin_allowed;
  std::function<bool(std::string_view)> navigation_handler;
  std::vector<std::string> pending_scripts;
  bool devtools_open = false;
  // The data directory of the view's context; none for an ephemeral one.
  std::optional<std::filesystem::path> data_directory;

  WebViewImpl() { live_views().insert(this); }
  ~WebViewImpl() {
    end();
    live_views().erase(this);
  }
  WebViewImpl(const WebViewImpl&) = delete;
  WebViewImpl& operator=(const WebViewImpl&) = delete;

  // Destroys the view (its page closes) and lets go of it; nothing of it calls back any more.
  void end() {
    if (content) g_signal_handlers_disconnect_by_data(content.get(), this);
    if (view) {
      g_signal_handlers_disconnect_by_data(view.get(), this);
      if (auto* inspector = webkit_web_view_get_inspector(view.get())) {
        g_signal_handlers_disconnect_by_data(inspector, this);
      }
      gtk_widget_destroy(GTK_WIDGET(view.get()));
    }
    view.reset();
    content.reset();
    pending_scripts.clear();
    devtools_open = false;
  }
};

namespace {

constexpr const char* kViewIdKey = "webview-shell-id";
std::atomic<uint64_t> g_next_view_id{1};

struct SchemeEntry {
  CustomProtocolHandler handler;
  std::string body_token;
};

std::string random_token() {
  std::random_device rd;
  std::string out;
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out += hex[rd() % 16];
  return out;
}

// The request as the handler sees it, or the error that stopped reading its body.
//
// WebKit's call that gives the body crashes the process for a body that still refers to a Blob,
// and nothing tells such a body apart beforehand: the body is asked for only when the request
// carries the body script's mark with this context's token (the mark is not handed on). GET and
// HEAD requests have no body; any other request without the mark fails.
std::expected<http::Request, std::string> read_request(WebKitURISchemeRequest* req, std::string_view body_token) {
  http::Request r;
  if (const char* m = webkit_uri_scheme_request_get_http_method(req)) r.method = m;
  if (const char* u = webkit_uri_scheme_request_get_uri(req)) r.uri = u;
  bool marked = false;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      if (http::header_name_equals(name, kBodyMarkHeader)) {
        marked = marked || (!body_token.empty() && value == body_token);
        continue;
      }
      r.headers.append(name, value);
    }
  }
  if (r.method == "GET" || r.method == "HEAD") return r;
  if (!marked) return std::unexpected(std::string("the body was not handed over as plain bytes"));
  auto body = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(req));
  auto bytes = read_body(body.get());
  if (!bytes) return std::unexpected(std::move(bytes).error());
  r.body = std::move(*bytes);
  return r;
}

void finish_with(WebKitURISchemeRequest* req, http::Response response) {
  GBytes* bytes;
  if (response.body.is_static()) {
    auto b = response.body.bytes();
    bytes = g_bytes_new_static(b.data(), b.size());
  } else {
    auto* owned = new std::vector<uint8_t>(response.body.take());
    bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                       [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned);
  }
  gsize size = g_bytes_get_size(bytes);
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto resp = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), gint64(size)));
  auto phrase = http::reason_phrase(response.status);
  webkit_uri_scheme_response_set_status(resp.get(), response.status,
                                        phrase.empty() ? nullptr : std::string(phrase).c_str());
  if (auto ct = response.headers.get("Content-Type")) {
    std::string media(ct->substr(0, ct->find(';')));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    webkit_uri_scheme_response_set_content_type(resp.get(), media.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(resp.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

// Owns the WebKit request until it is finished; every finish and the last unref happen on
// the main thread, since WebKit's objects are not thread-safe.
class PendingRequest {
 public:
  explicit PendingRequest(GRef<WebKitURISchemeRequest> req) : req_(std::move(req)) {}
  ~PendingRequest() {
    if (!req_) return;
    post_to_main([req = std::move(req_)]() mutable {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "request dropped without a response");
      webkit_uri_scheme_request_finish_error(req.get(), e);
      g_error_free(e);
    });
  }
  void respond(http::Response response) {
    post_to_main([req = std::move(req_), response = std::move(response)]() mutable {
      finish_with(req.get(), std::move(response));
    });
  }

 private:
  GRef<WebKitURISchemeRequest> req_;
};

void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  WebViewId id;
  auto request = read_request(req, entry->body_token);
  if (!request) {
    // The page's request fails as a network error would; the handler never sees a body cut short.
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "reading the request body failed: %s", request.error().c_str());
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
    return;
  }
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req)) {
    id.value = reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(view), kViewIdKey));
    if (const char* page = webkit_web_view_get_uri(view)) request->main_frame_url = page;
  }
  auto pending = std::make_unique<PendingRequest>(GRef<WebKitURISchemeRequest>::retain(req));
  Responder responder([pending = std::move(pending)](http::Response r) mutable { pending->respond(std::move(r)); });
  entry->handler(id, std::move(*request), std::move(responder));
}

void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* impl = static_cast<WebViewImpl*>(data);
  if (!impl->ipc_handler) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!value || !jsc_value_is_string(value)) return;
  GOwned<char> text(jsc_value_to_string(value));
  std::string_view message = text.get() ? text.get() : "";
  // Only the frozen `window.ipc` of the main frame knows the token: a frame that calls the
  // message handler directly is not forwarded.
  if (message.substr(0, impl->ipc_token.size()) != impl->ipc_token) return;
  message.remove_prefix(impl->ipc_token.size());
  if (impl->ipc_origin_allowed) {
    const char* uri = webkit_web_view_get_uri(impl->view.get());
    if (!uri || !impl->ipc_origin_allowed(uri)) return;
  }
  impl->ipc_handler(std::string(message));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<WebViewImpl*>(data);
  if (!impl->navigation_handler) return FALSE;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!impl->navigation_handler(uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* impl = static_cast<WebViewImpl*>(data);
  auto scripts = std::move(impl->pending_scripts);
  impl->pending_scripts.clear();
  for (auto& s : scripts) webkit_web_view_evaluate_javascript(view, s.c_str(), gssize(s.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  double zoom = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(view, std::min(zoom + 0.1, 5.0));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(view, std::max(zoom - 0.1, 0.3));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

void on_inspector_closed(WebKitWebInspector*, gpointer data) { static_cast<WebViewImpl*>(data)->devtools_open = false; }

// Defines the frozen `window.ipc` in the main frame. The token stays inside the closure, so
// page code can use `postMessage` but not forge what it sends.
std::string ipc_script(const std::string& token) {
  return "(function () {\n"
         "  var handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  if (!handlers || !handlers.ipc) return;\n"
         "  var handler = handlers.ipc;\n"
         "  var post = handler.postMessage.bind(handler);\n"
         "  var token = '" + token + "';\n"
         "  Object.defineProperty(window, 'ipc', {\n"
         "    value: Object.freeze({ postMessage: function (message) { post(token + String(message)); } }),\n"
         "    writable: false, configurable: false, enumerable: false\n"
         "  });\n"
         "})();\n";
}

void add_script(WebKitUserContentManager* ucm, const std::string& source, bool main_frame_only, InjectionTime time) {
  WebKitUserScript* s = webkit_user_script_new(
      source.c_str(), main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      time == InjectionTime::DocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                           : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
}

GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Whether the network process still has a local-storage database of `data_directory` open that
// was written since `since`. SQLite keeps a journal beside a database while a transaction runs
// (the database's creation) and a write-ahead log while the database is open in WAL mode, and
// removes the log when the database is closed, after a commit and a checkpoint. Older files are
// left over from a process that was killed, and are not waited for.
bool local_storage_open(const std::filesystem::path& data_directory, std::filesystem::file_time_type since) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(data_directory / "localstorage", ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& name = it->path().native();
    if (!name.ends_with("-wal") && !name.ends_with("-journal")) continue;
    std::error_code stat_ec;
    auto written = std::filesystem::last_write_time(it->path(), stat_ec);
    if (!stat_ec && written >= since) return true;
  }
  return false;
}

// A page's storage requests reach the network process in the order the page made them. This
// script asks for the page's IndexedDB databases, which the network process answers after every
// storage request the page made before, so that what the page stored is in the database (not
// yet committed) by the time the answer is back. It runs in a world of its own, out of the
// page's reach, and answers at once where the page has no storage.
constexpr const char* kStorageBarrierScript =
    "try {\n"
    "  return indexedDB.databases().then(function () { return null; }, function () { return null; });\n"
    "} catch (e) {\n"
    "  return null;\n"
    "}\n";
constexpr const char* kShellWorld = "webview-shell";

// The web engine's network processes: the children of this process that run its network process
// (an executable replaced by an upgrade reads "WebKitNetworkProcess (deleted)").
std::vector<int32_t> network_processes() {
  std::vector<int32_t> out;
  for (const auto& p : kiv_os_shim::sysinfo::process_table()) {
    if (p.parent_pid == getpid() && p.exe && p.exe->filename().native().starts_with("WebKitNetworkProcess")) {
      out.push_back(p.pid);
    }
  }
  return out;
}

// Whether one of `processes` holds one of `directories` or a file in it open (a file removed since
// it was opened too: its name then ends in " (deleted)"). A process that has ended holds none.
bool hold_files_in(const std::vector<int32_t>& processes, const std::vector<std::filesystem::path>& directories) {
  for (auto pid : processes) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code link_ec;
      auto file = std::filesystem::read_symlink(it->path(), link_ec);
      if (link_ec) continue;
      for (const auto& directory : directories) {
        if (std::mismatch(directory.begin(), directory.end(), file.begin(), file.end()).first == directory.end()) {
          return true;
        }
      }
    }
  }
  return false;
}

// The directories handed to keep_removed, for the next end. Never destroyed, like the objects'
// sets; any thread.
struct KeptRemoved {
  std::mutex mutex;
  std::vector<std::filesystem::path> directories;
};
KeptRemoved& kept_removed() {
  static auto* kept = new KeptRemoved;
  return *kept;
}

// Whether `directory` lies inside one of `removed` (or is one). The paths are compared as
// written: the web engine writes to a data directory by the name it was given.
bool inside_removed(const std::vector<std::filesystem::path>& removed, const std::filesystem::path& directory) {
  const auto target = directory.lexically_normal();
  for (const auto& top : removed) {
    auto from = top.lexically_normal();
    if (!from.empty() && !from.has_filename()) from = from.parent_path();  // "a/b/" is "a/b"
    auto rest = target.lexically_relative(from);
    if (!rest.empty() && *rest.begin() != "..") return true;
  }
  return false;
}

// Removes what is left of a directory that was removed for good: the whole of it, never through
// a symbolic link (one put in its place is left alone). What cannot be removed (a mount point)
// stays, and is named in the log.
void remove_again(const std::filesystem::path& directory) {
  std::vector<base::file::Unremoved> unremoved;
  auto removed = base::file::remove_dir_all(directory, &unremoved);
  if (removed || removed.error().kind() == base::IoErrorKind::NotFound) return;
  if (unremoved.empty()) {
    KIV_WARN({{"err", removed.error().message()}}, "Failed to remove again what is left of {}",
             base::debug_string(directory));
  }
  for (const auto& entry : unremoved) {
    KIV_WARN({{"err", entry.error.message()}}, "Failed to remove again what is left of {}: {} stays",
             base::debug_string(directory), base::debug_string(entry.path));
  }
}

// Whether the object behind a weak reference still exists.
bool alive(GWeakRef* ref) {
  auto* object = static_cast<GObject*>(g_weak_ref_get(ref));
  if (!object) return false;
  g_object_unref(object);
  return true;
}

}  // namespace
}  // namespace detail

// ---- WebContext ----

WebContext::WebContext(std::unique_ptr<detail::WebContextImpl> impl) : impl_(std::move(impl)) {}
WebContext::~WebContext() = default;
WebContext::WebContext(WebContext&&) noexcept = default;
WebContext& WebContext::operator=(WebContext&&) noexcept = default;

std::expected<WebContext, Error> WebContext::create(std::optional<std::filesystem::path> data_directory) {
  if (!is_main_thread()) return std::unexpected(Error(Error::Kind::NotMainThread));
  auto impl = std::make_unique<detail::WebContextImpl>();
  WebKitWebsiteDataManager* manager;
  if (data_directory) {
    std::error_code ec;
    std::filesystem::create_directories(*data_directory, ec);
    if (ec) return std::unexpected(Error(Error::Kind::Io, data_directory->string() + ": " + ec.message()));
    impl->resolved_data_directory = std::filesystem::canonical(*data_directory, ec);
    if (ec) return std::unexpected(Error(Error::Kind::Io, data_directory->string() + ": " + ec.message()));
    std::string dir = data_directory->string();
    std::string cache = (*data_directory / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
    std::string cookies = (*data_directory / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  impl->context = detail::GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);
  if (!impl->context) return std::unexpected(Error(Error::Kind::WebViewCreation, "web context"));
  impl->body_token = detail::random_token();
  impl->data_directory = std::move(data_directory);
  return WebContext(std::move(impl));
}

const std::optional<std::filesystem::path>& WebContext::data_directory() const { return impl_->data_directory; }

std::expected<void, Error> WebContext::register_uri_scheme(std::string name, CustomProtocolHandler handler,
                                                           SchemeOptions options) {
  if (!impl_->context) return std::unexpected(Error(Error::Kind::WebViewCreation, "the web context has ended"));
  if (!impl_->schemes.insert(name).second) return std::unexpected(Error(Error::Kind::SchemeAlreadyRegistered, name));
  auto* entry = new detail::SchemeEntry{std::move(handler), impl_->body_token};
  webkit_web_context_register_uri_scheme(impl_->context.get(), name.c_str(), detail::on_scheme_request, entry,
                                         [](gpointer p) { delete static_cast<detail::SchemeEntry*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context.get());
  if (options.secure) webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  if (options.cors_enabled) webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  return {};
}

// ---- WebView ----

WebView::WebView(std::unique_ptr<detail::WebViewImpl> impl) : impl_(std::move(impl)) {}
WebView::~WebView() = default;
WebView::WebView(WebView&&) noexcept = default;
WebView& WebView::operator=(WebView&&) noexcept = default;

std::expected<WebView, Error> WebView::create(Window& window, WebContext& context, WebViewAttributes a) {
  if (!is_main_thread()) return std::unexpected(Error(Error::Kind::NotMainThread));
  for (auto& p : a.custom_protocols) {
    if (auto r = context.register_uri_scheme(p.scheme, std::move(p.handler), p.options); !r) {
      return std::unexpected(r.error());
    }
  }
  auto impl = std::make_unique<detail::WebViewImpl>();
  impl->id = WebViewId{detail::g_next_view_id.fetch_add(1)};
  impl->content = detail::GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.impl().context.get(),
                                            "user-content-manager", impl->content.get(), nullptr));
  if (!view) return std::unexpected(Error(Error::Kind::WebViewCreation));
  impl->view = detail::GRef<WebKitWebView>::retain(view);
  g_object_set_data(G_OBJECT(view), detail::kViewIdKey, reinterpret_cast<gpointer>(uintptr_t(impl->id.value)));

  impl->data_directory = context.data_directory();
  impl->ipc_handler = std::move(a.ipc_handler);
  impl->ipc_origin_allowed = std::move(a.ipc_origin_allowed);
  impl->navigation_handler = std::move(a.navigation_handler);
  if (impl->ipc_handler) {
    impl->ipc_token = detail::random_token();
    webkit_user_content_manager_register_script_message_handler(impl->content.get(), "ipc");
    g_signal_connect(impl->content.get(), "script-message-received::ipc", G_CALLBACK(detail::on_ipc_message), impl.get());
    detail::add_script(impl->content.get(), detail::ipc_script(impl->ipc_token), true, InjectionTime::DocumentStart);
  }
  // Every frame hands the bodies it sends to the context's schemes over as bytes.
  if (!context.impl().schemes.empty()) {
    detail::add_script(impl->content.get(), detail::body_script(context.impl().body_token, context.impl().schemes), false,
                       InjectionTime::DocumentStart);
  }
  for (const auto& s : a.user_scripts) detail::add_script(impl->content.get(), s.source, s.main_frame_only, s.time);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, a.devtools);
  webkit_settings_set_javascript_can_access_clipboard(settings, a.clipboard);

  g_signal_connect(view, "decide-policy", G_CALLBACK(detail::on_decide_policy), impl.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(detail::on_load_changed), impl.get());
  if (a.zoom_hotkeys) g_signal_connect(view, "key-press-event", G_CALLBACK(detail::on_key_press), impl.get());
  g_signal_connect(webkit_web_view_get_inspector(view), "closed", G_CALLBACK(detail::on_inspector_closed), impl.get());

  if (a.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (a.background_color) {
    GdkRGBA c = detail::to_gdk(*a.background_color);
    webkit_web_view_set_background_color(view, &c);
  }

  gtk_box_pack_start(GTK_BOX(window.impl().vbox), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(view));
  if (a.url) webkit_web_view_load_uri(view, a.url->c_str());
  return WebView(std::move(impl));
}

WebViewId WebView::id() const { return impl_->id; }

void WebView::load_url(std::string_view url) {
  if (impl_->view) webkit_web_view_load_uri(impl_->view.get(), std::string(url).c_str());
}

std::string WebView::url() const {
  const char* u = impl_->view ? webkit_web_view_get_uri(impl_->view.get()) : nullptr;
  return u ? u : "";
}

bool WebView::is_loading() const { return impl_->view && webkit_web_view_is_loading(impl_->view.get()); }

void WebView::evaluate_script(std::string source) {
  if (!impl_->view) return;
  if (webkit_web_view_is_loading(impl_->view.get())) {
    impl_->pending_scripts.push_back(std::move(source));
    return;
  }
  webkit_web_view_evaluate_javascript(impl_->view.get(), source.c_str(), gssize(source.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebView::open_devtools() {
  if (!impl_->view) return;
  webkit_web_inspector_show(webkit_web_view_get_inspector(impl_->view.get()));
  impl_->devtools_open = true;
}

void WebView::close_devtools() {
  if (!impl_->view) return;
  webkit_web_inspector_close(webkit_web_view_get_inspector(impl_->view.get()));
  impl_->devtools_open = false;
}

bool WebView::is_devtools_open() const { return impl_->devtools_open; }

void WebView::set_background_color(Rgba color) {
  if (!impl_->view) return;
  GdkRGBA c = detail::to_gdk(color);
  webkit_web_view_set_background_color(impl_->view.get(), &c);
}

double WebView::zoom() const { return impl_->view ? webkit_web_view_get_zoom_level(impl_->view.get()) : 1.0; }
void WebView::set_zoom(double level) {
  if (impl_->view) webkit_web_view_set_zoom_level(impl_->view.get(), level);
}

// ---- The orderly end ----

bool end_web_contexts(std::chrono::milliseconds limit) {
  if (!is_main_thread()) return false;
  GMainContext* main = g_main_context_default();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  auto run_until = [&](auto done, std::chrono::steady_clock::time_point until) {
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < until) {
      if (!g_main_context_iteration(main, FALSE)) g_usleep(1000);
      ok = done();
    }
    return ok;
  };

  auto live_views = [] {
    return std::vector<detail::WebViewImpl*>(detail::live_views().begin(), detail::live_views().end());
  };

  // The data directories that were removed for good (an uninstall hands over what it removed,
  // then quits).
  std::vector<std::filesystem::path> kept_removed;
  {
    std::lock_guard lock(detail::kept_removed().mutex);
    kept_removed.swap(detail::kept_removed().directories);
  }

  // Every page's storage requests have reached the network process (half the time at most: a
  // page that does not answer must leave time for the rest). Only pages whose storage is kept on
  // the disk are asked, and only while their data directory is there and was not removed: the
  // question makes the network process set up the page's storage directories. A view that never
  // loaded a page has no web process to ask.
  auto pending = std::make_shared<int>(0);
  auto* cancellable = g_cancellable_new();
  for (auto* impl : live_views()) {
    if (!impl->view || !webkit_web_view_get_uri(impl->view.get())) continue;
    std::error_code ec;
    if (!impl->data_directory || !std::filesystem::is_directory(*impl->data_directory, ec) ||
        detail::inside_removed(kept_removed, *impl->data_directory)) {
      continue;
    }
    ++*pending;
    webkit_web_view_call_async_javascript_function(
        impl->view.get(), detail::kStorageBarrierScript, -1, nullptr, detail::kShellWorld, nullptr, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* left = static_cast<std::shared_ptr<int>*>(data);
          if (auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
            g_object_unref(value);
          }
          --**left;
          delete left;
        },
        new std::shared_ptr<int>(pending));
  }
  bool synced = run_until([&] { return *pending == 0; }, start + limit / 2);
  g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);

  // Then the pages close, and each web process ends. The network process closes a page's storage
  // once no page uses it, committing what it holds; the contexts stay until then, since WebKit
  // stops the network process of a context whose website data goes away.
  for (auto* impl : live_views()) impl->end();
  auto storage_closed = [] {
    for (auto* impl : detail::live_contexts()) {
      if (impl->context && impl->data_directory && detail::local_storage_open(*impl->data_directory, impl->created)) {
        return false;
      }
    }
    return true;
  };
  bool closed = run_until(storage_closed, deadline);

  // Then the contexts with their website data managers.
  std::vector<std::unique_ptr<GWeakRef>> ending;  // a GWeakRef stays where it was initialised
  std::vector<std::filesystem::path> directories;
  for (auto* impl : detail::live_contexts()) {
    if (!impl->context) continue;
    if (impl->resolved_data_directory) directories.push_back(*impl->resolved_data_directory);
    for (gpointer object : {gpointer(impl->context.get()),
                            gpointer(webkit_web_context_get_website_data_manager(impl->context.get()))}) {
      g_weak_ref_init(ending.emplace_back(std::make_unique<GWeakRef>()).get(), object);
    }
    impl->context.reset();
  }
  bool ended = run_until(
      [&] { return std::none_of(ending.begin(), ending.end(), [](auto& ref) { return detail::alive(ref.get()); }); },
      deadline);
  for (auto& ref : ending) g_weak_ref_clear(ref.get());

  // Then the network process closes the contexts' sessions and lets go of every file in their data
  // directories: within a few milliseconds, or, while a page's storage commit is still pending,
  // after it (a few hundred). Until then it may still write there. (The network process itself may
  // stay: an inspector once opened keeps it.)
  const auto network = detail::network_processes();
  bool released = run_until([&] { return !detail::hold_files_in(network, directories); }, deadline);

  // Last what is left of each directory that was removed for good is removed again, the whole of
  // it: what the removal could not take at first (a file the web engine made meanwhile), and what
  // the network process brought back as it wrote. It makes the directories on the way as it
  // writes: a storage "origin" file beside every commit of an origin's local storage (a page's
  // write still pending when the directory was removed is committed as the storage closes, during
  // the end or, when this process had ended first, as the network process saw its connection
  // close), a page's IndexedDB database, the session's files at a context's first load.
  for (const auto& directory : kept_removed) detail::remove_again(directory);
  return synced && closed && ended && released;
}

void keep_removed(std::vector<std::filesystem::path> directories) {
  std::lock_guard lock(detail::kept_removed().mutex);
  auto& kept = detail::kept_removed().directories;
  kept.insert(kept.end(), std::make_move_iterator(directories.begin()), std::make_move_iterator(directories.end()));
}

}  // namespace webview_shell
