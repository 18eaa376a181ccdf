#pragma once
// WebKitGTK web views, their web contexts and custom URI schemes. Main thread only, except
// `Responder`, which may answer from any thread.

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
// the data directory (an ephemeral context keeps them in memory).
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

// A web view packed into a window's vertical box.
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

}  // namespace webview_shell
