#pragma once
// WebKitGTK web views, their web contexts and custom URI schemes. Main thread only, except
// `Responder`, which may answer from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview_shell/error.hpp"
#include "webview_shell/geometry.hpp"
#include "webview_shell/http.hpp"
#include "webview_shell/window.hpp"

namespace webview_shell {

struct WebViewId {
  uint64_t value = 0;
  bool operator==(const WebViewId&) const = default;
};

// Answers one custom-scheme request, exactly once, from any thread. The answer is always
// handed to WebKit on the main thread. A responder dropped without answering fails its request.
class Responder {
 public:
  using Function = std::move_only_function<void(http::Response)>;
  explicit Responder(Function f) : f_(std::move(f)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void respond(http::Response response) && {
    if (f_) {
      auto f = std::move(f_);
      f_ = nullptr;
      f(std::move(response));
    }
  }

 private:
  Function f_;
};

// Called on the main thread for every request on the scheme; must return at once and answer
// through the responder later.
using CustomProtocolHandler = std::function<void(WebViewId, http::Request, Responder)>;

struct SchemeOptions {
  // Treated like https for mixed-content rules.
  bool secure = true;
  // Reachable with fetch and XMLHttpRequest from other origins (the response's
  // Access-Control-Allow-Origin decides who may read it).
  bool cors_enabled = true;
};

namespace detail {
struct WebContextImpl;
struct WebViewImpl;
}  // namespace detail

// A WebKit web context with its own storage: cookies, local storage and caches live under
// the data directory (an ephemeral context keeps them in memory). Once `end_web_contexts` has
// ended it, it is inert: registering a scheme fails.
class WebContext {
 public:
  static std::expected<WebContext, Error> create(std::optional<std::filesystem::path> data_directory);
  ~WebContext();
  WebContext(WebContext&&) noexcept;
  WebContext& operator=(WebContext&&) noexcept;
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  const std::optional<std::filesystem::path>& data_directory() const;
  // Registers a scheme on this context; each name once.
  std::expected<void, Error> register_uri_scheme(std::string name, CustomProtocolHandler handler,
                                                 SchemeOptions options = {});
  detail::WebContextImpl& impl() const { return *impl_; }

 private:
  explicit WebContext(std::unique_ptr<detail::WebContextImpl> impl);
  std::unique_ptr<detail::WebContextImpl> impl_;
};

enum class InjectionTime { DocumentStart, DocumentEnd };

struct UserScript {
  std::string source;
  bool main_frame_only = true;
  InjectionTime time = InjectionTime::DocumentStart;
};

struct CustomProtocol {
  std::string scheme;
  CustomProtocolHandler handler;
  SchemeOptions options;
};

struct WebViewAttributes {
  std::optional<std::string> url;
  // Run in every page before the page's own scripts (or at document end).
  std::vector<UserScript> user_scripts;
  // Registered on the web context, in this order, before the first load.
  std::vector<CustomProtocol> custom_protocols;
  // Receives the text each page posts with `window.ipc.postMessage`. Only messages from the
  // main frame are forwarded, and only while the main frame's URL satisfies `ipc_origin_allowed`
  // (when given).
  std::function<void(std::string)> ipc_handler;
  std::function<bool(std::string_view url)> ipc_origin_allowed;
  // Asked for every navigation (main frame, frames, new windows); false cancels it.
  std::function<bool(std::string_view url)> navigation_handler;
  bool devtools = false;
  // A transparent background (put the view in a transparent window).
  bool transparent = false;
  std::optional<Rgba> background_color;
  // Scripts may read and write the clipboard.
  bool clipboard = false;
  // Ctrl with +, - and 0 zoom the page.
  bool zoom_hotkeys = false;
};

// A web view packed into a window's vertical box. Once `end_web_contexts` has ended it, it is
// inert: its methods do nothing and report an empty page.
class WebView {
 public:
  static std::expected<WebView, Error> create(Window& window, WebContext& context, WebViewAttributes attributes);
  ~WebView();
  WebView(WebView&&) noexcept;
  WebView& operator=(WebView&&) noexcept;
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebViewId id() const;
  void load_url(std::string_view url);
  // The main frame's URL, or empty.
  std::string url() const;
  bool is_loading() const;
  // Runs a script in the main frame without waiting for its result; while the page loads the
  // script waits for the load to finish.
  void evaluate_script(std::string source);

  void open_devtools();
  void close_devtools();
  bool is_devtools_open() const;

  void set_background_color(Rgba color);
  double zoom() const;
  void set_zoom(double level);

  detail::WebViewImpl& impl() const { return *impl_; }

 private:
  explicit WebView(std::unique_ptr<detail::WebViewImpl> impl);
  std::unique_ptr<detail::WebViewImpl> impl_;
};

// Ends every web view and web context of the process in order, for a quit, so that what the
// pages stored is on the disk (the network process holds a page's localStorage writes in an open
// transaction for about half a second). First each page is asked for something the network
// process answers only after every storage request the page made before; then the views are
// destroyed, so that the pages close, their web processes end, and the network process commits
// and closes the local storage no page uses any more; then the contexts let go of their website
// data managers, and the network process closes their sessions, letting go of every file in their
// data directories. Last, what is left of each directory handed to `keep_removed` is removed
// again, the whole of it (the pages of a context whose data directory lies in one are not asked
// either); what cannot be removed (a mount point) stays and is named in the log. The main
// context runs meanwhile, until each step is done or `limit` has passed (a page that does not
// answer has half of it). Not from inside a web view's callback, where no page's answer can
// arrive. Main thread only; true when all of it was done within the limit, false when the limit
// passed or off the main thread.
bool end_web_contexts(std::chrono::milliseconds limit);

// Hands the next `end_web_contexts` directories that were removed for good, with everything in
// them (an uninstall removes the program's data directories, which hold its web contexts' data
// directories, then quits). The web engine writes into a context's data directory as long as the
// context lives, bringing back the directories on the way: a page that stores something, a first
// load in a context. Only a directory itself, never a symbolic link: the next end removes it
// without following links, and refuses one found in its place. Any thread.
void keep_removed(std::vector<std::filesystem::path> directories);

}  // namespace webview_shell
