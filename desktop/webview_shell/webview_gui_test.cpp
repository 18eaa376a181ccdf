#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/debug.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "kiv_os_shim/sysinfo.hpp"
#include "test_support/child.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/tempdir.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/webview.hpp"

namespace webview_shell {
namespace {

using testing::pump_until;

// The limit of an end whose time the case does not test: one a busy machine does not reach (with
// every core busy, the web engine's processes were seen taking more than 2 s to end), well inside
// the case's own time limit. Only to end a case whose end never comes.
constexpr std::chrono::seconds kUntimedEnd{30};

// A window with a web view whose schemes serve fixed pages, recording what pages post.
struct Page {
  std::optional<Window> window;
  std::optional<WebContext> context;
  std::optional<WebView> view;
  std::vector<std::string> messages;
  std::vector<std::string> navigations;
  std::vector<http::Request> requests;

  bool got(std::string_view prefix) const {
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); });
  }
  std::string message(std::string_view prefix) const {
    for (const auto& m : messages) {
      if (m.starts_with(prefix)) return m.substr(prefix.size());
    }
    return {};
  }
};

http::Response html(std::string body) {
  http::Response r;
  r.headers.insert("Content-Type", "text/html");
  r.body = http::Body(body);
  return r;
}

// Serves `pages` (by URI) on each scheme of `schemes`; other URIs get 404.
CustomProtocolHandler serve(std::map<std::string, std::string> pages, Page& page) {
  return [pages = std::move(pages), &page](WebViewId, http::Request req, Responder responder) {
    page.requests.push_back(req);
    auto it = pages.find(req.uri);
    if (it == pages.end()) {
      http::Response r;
      r.status = 404;
      std::move(responder).respond(std::move(r));
      return;
    }
    std::move(responder).respond(html(it->second));
  };
}

// Opens a page in a window of its own, in an ephemeral context or one that keeps its storage in
// `data_directory`.
void open(Page& page, WebViewAttributes attrs, std::vector<std::string> schemes, std::map<std::string, std::string> pages,
          std::optional<std::filesystem::path> data_directory = std::nullopt) {
  WindowAttributes wa;
  wa.title = "page";
  wa.inner_size = LogicalSize{400, 300};
  page.window.emplace(Window::create(testing::window_target(), wa).value());
  page.context.emplace(WebContext::create(std::move(data_directory)).value());
  for (auto& s : schemes) attrs.custom_protocols.push_back({s, serve(pages, page), {}});
  attrs.ipc_handler = [&page](std::string m) { page.messages.push_back(std::move(m)); };
  if (!attrs.navigation_handler) {
    attrs.navigation_handler = [&page](std::string_view u) {
      page.navigations.emplace_back(u);
      return true;
    };
  }
  page.view.emplace(WebView::create(*page.window, *page.context, std::move(attrs)).value());
}

TEST(WebViewGui, IpcIsFrozenAndFramesCannotPost) {
  REQUIRE_DISPLAY();
  Page page;
  WebViewAttributes attrs;
  attrs.url = "tavicliresource://localhost/";
  open(page, std::move(attrs), {"tavicliresource", "other"},
       {{"tavicliresource://localhost/",
         "<html><body><script>"
         "window.ipc.postMessage('frozen:' + Object.isFrozen(window.ipc));"
         "try { window.ipc = null; } catch (e) {}"
         "window.ipc.postMessage('still:' + (typeof window.ipc.postMessage));"
         "window.addEventListener('message', function (e) { window.ipc.postMessage('done:' + e.data); });"
         "</script><iframe src='other://frame/'></iframe></body></html>"},
        {"other://frame/",
         "<html><body><script>"
         "var tries = [];"
         "try { window.webkit.messageHandlers.ipc.postMessage('from-frame'); tries.push('handler'); } catch (e) {}"
         "try { parent.ipc.postMessage('from-frame-parent'); tries.push('parent'); } catch (e) {}"
         "tries.push('own:' + typeof window.ipc);"
         "parent.postMessage(tries.join(','), '*');"
         "</script></body></html>"}});
  ASSERT_TRUE(pump_until([&] { return page.got("done:"); }));
  EXPECT_EQ(page.message("frozen:"), "true");
  EXPECT_EQ(page.message("still:"), "function");
  // The frame reached the raw handler, but nothing it sent got through.
  EXPECT_EQ(page.message("done:"), "handler,own:undefined");
  EXPECT_FALSE(page.got("from-frame"));
}

TEST(WebViewGui, IpcFromADisallowedOriginIsDropped) {
  REQUIRE_DISPLAY();
  Page page;
  WebViewAttributes attrs;
  attrs.url = "other://elsewhere/";
  attrs.ipc_origin_allowed = [](std::string_view url) { return url.starts_with("tavicliresource://localhost"); };
  open(page, std::move(attrs), {"other", "probe"},
       {{"other://elsewhere/",
         "<html><body><script>window.ipc.postMessage('sneaky');"
         "fetch('probe://x/after').catch(function () {});</script></body></html>"}});
  ASSERT_TRUE(pump_until([&] {
    return std::any_of(page.requests.begin(), page.requests.end(), [](auto& r) { return r.uri == "probe://x/after"; });
  }));
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(page.messages.empty());
}

TEST(WebViewGui, SchemeAnsweredFromAnotherThreadReachesFetch) {
  REQUIRE_DISPLAY();
  Page page;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::vector<http::Request> api_requests;
  WebViewAttributes attrs;
  attrs.url = "tavicliresource://localhost/";
  attrs.custom_protocols.push_back(
      {"api",
       [&](WebViewId, http::Request req, Responder responder) {
         EXPECT_TRUE(is_main_thread());
         workers.emplace_back([&, req = std::move(req), responder = std::move(responder)]() mutable {
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
           http::Response r;
           r.status = 201;
           r.headers.insert("Content-Type", "text/plain");
           r.headers.insert("X-Answer", "42");
           r.headers.insert("Access-Control-Allow-Origin", "tavicliresource://localhost");
           r.headers.insert("Access-Control-Expose-Headers", "X-Answer");
           r.body = http::Body(std::string("echo:") + std::string(req.body.begin(), req.body.end()));
           {
             std::lock_guard lock(mutex);
             api_requests.push_back(std::move(req));
           }
           std::move(responder).respond(std::move(r));
         });
       },
       {.secure = true, .cors_enabled = true}});
  open(page, std::move(attrs), {"tavicliresource"},
       {{"tavicliresource://localhost/",
         "<html><body><script>"
         "fetch('api://localhost/call', {method: 'POST', headers: {'Content-Type': 'application/kiv-api'}, body: 'hello'})"
         ".then(function (r) { return r.text().then(function (t) {"
         "  window.ipc.postMessage('fetched:' + r.status + '|' + r.headers.get('X-Answer') + '|' + t); }); })"
         ".catch(function (e) { window.ipc.postMessage('fetched:error ' + e); });"
         "</script></body></html>"}});
  ASSERT_TRUE(pump_until([&] { return page.got("fetched:"); }));
  for (auto& w : workers) w.join();
  EXPECT_EQ(page.message("fetched:"), "201|42|echo:hello");
  ASSERT_EQ(api_requests.size(), 1u);
  EXPECT_EQ(api_requests[0].method, "POST");
  EXPECT_EQ(api_requests[0].uri, "api://localhost/call");
  EXPECT_EQ(api_requests[0].headers.get("content-type").value_or(""), "application/kiv-api");
}

// Bodies of every kind a page can hand to fetch or XMLHttpRequest reach the scheme handler as
// their bytes (WebKit itself crashed on a Blob and refused a stream); a request the page's script
// could not prepare (from a worker, or with a forged mark) fails, and the process lives on.
TEST(WebViewGui, EveryKindOfBodyReachesTheHandlerAsBytes) {
  REQUIRE_DISPLAY();
  Page page;
  std::vector<http::Request> api_requests;
  WebViewAttributes attrs;
  attrs.url = "tavicliresource://localhost/";
  attrs.custom_protocols.push_back(
      {"api",
       [&](WebViewId, http::Request req, Responder responder) {
         static constexpr char hex[] = "0123456789abcdef";
         std::string text = std::string(req.headers.get("Content-Type").value_or("-")) + "|";
         for (uint8_t b : req.body) {
           text += hex[b >> 4];
           text += hex[b & 15];
         }
         http::Response r;
         r.headers.insert("Content-Type", "text/plain");
         r.headers.insert("Access-Control-Allow-Origin", "*");
         r.body = http::Body(text);
         api_requests.push_back(std::move(req));
         std::move(responder).respond(std::move(r));
       },
       {}});
  open(page, std::move(attrs), {"tavicliresource"},
       {{"tavicliresource://localhost/", R"(<html><body><script>
const bytes = new Uint8Array([0, 1, 2, 0xfa, 0xff]);
const kiv = {'Content-Type': 'application/kiv-api'};
const report = (name, p) => p.then((t) => window.ipc.postMessage(name + ':' + t), (e) => window.ipc.postMessage(name + ':ERR ' + e.name));
const post = (name, body, init) => report(name, fetch('api://localhost/' + name,
    Object.assign({method: 'POST', headers: kiv, body: body}, init || {})).then((r) => r.text()));
const xhr = (name, body) => report(name, new Promise((ok, fail) => {
  const x = new XMLHttpRequest();
  x.open('POST', 'api://localhost/' + name);
  x.onload = () => ok(x.responseText);
  x.onerror = () => fail(new TypeError('xhr'));
  x.send(body);
}));
const worker = (name, headers) => report(name, new Promise((ok) => {
  const source = "fetch('api://localhost/" + name + "', {method: 'POST', headers: " + JSON.stringify(headers) +
    ", body: new Blob([new Uint8Array([1, 2])])}).then((r) => r.text()).then((t) => postMessage(t), (e) => postMessage('ERR ' + e.name));";
  const w = new Worker(URL.createObjectURL(new Blob([source])));
  w.onmessage = (e) => ok(e.data);
}));
(async () => {
  await post('typed', bytes);
  await post('blob', new Blob([bytes]));
  await post('typedblob', new Blob([bytes.slice(0, 2), 'z'], {type: 'application/x-typed'}), {headers: {}});
  const form = new FormData();
  form.append('a', 'line1\nline2');
  form.append('f', new File(['xyz'], 'n"1.txt', {type: 'text/plain'}));
  await post('form', form, {headers: {}});
  await post('stream', new ReadableStream({start(c) { c.enqueue(bytes.slice(0, 3)); c.enqueue(bytes.slice(3)); c.close(); }}),
             {duplex: 'half'});
  await report('request', fetch(new Request('api://localhost/request', {method: 'POST', headers: kiv, body: new Blob([bytes])}))
                          .then((r) => r.text()));
  await xhr('xhrblob', new Blob([bytes], {type: 'application/kiv-api'}));
  const small = new FormData();
  small.append('k', 'v');
  await xhr('xhrform', small);
  await worker('worker', kiv);
  await worker('forged', Object.assign({'X-Webview-Body': 'guessed'}, kiv));
  await post('after', bytes);
  window.ipc.postMessage('done:');
})();
</script></body></html>)"}});
  ASSERT_TRUE(pump_until([&] { return page.got("done:"); }, std::chrono::seconds(60)));
  const std::string plain = "application/kiv-api|000102faff";
  for (const char* name : {"typed:", "blob:", "stream:", "request:", "xhrblob:", "after:"}) {
    EXPECT_EQ(page.message(name), plain) << name;
  }
  EXPECT_EQ(page.message("typedblob:"), "application/x-typed|00017a");
  // Bodies the page's script could not prepare never reach the handler.
  EXPECT_EQ(page.message("worker:"), "ERR TypeError");
  EXPECT_EQ(page.message("forged:"), "ERR TypeError");

  auto body_of = [&](std::string_view name) -> const http::Request* {
    for (const auto& r : api_requests) {
      if (r.uri == "api://localhost/" + std::string(name)) return &r;
    }
    return nullptr;
  };
  EXPECT_EQ(body_of("worker"), nullptr);
  EXPECT_EQ(body_of("forged"), nullptr);
  for (const auto& r : api_requests) EXPECT_FALSE(r.headers.contains("X-Webview-Body")) << r.uri;

  const auto* form = body_of("form");
  ASSERT_NE(form, nullptr);
  std::string type(form->headers.get("Content-Type").value_or(""));
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(std::string(form->body.begin(), form->body.end()),
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nline1\r\nline2\r\n" +
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"n%221.txt\"\r\n" +
            "Content-Type: text/plain\r\n\r\nxyz\r\n--" + boundary + "--\r\n");
  const auto* small = body_of("xhrform");
  ASSERT_NE(small, nullptr);
  std::string small_type(small->headers.get("Content-Type").value_or(""));
  ASSERT_TRUE(small_type.starts_with(prefix)) << small_type;
  EXPECT_EQ(std::string(small->body.begin(), small->body.end()),
            "--" + small_type.substr(prefix.size()) + "\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--" +
                small_type.substr(prefix.size()) + "--\r\n");
}

TEST(WebViewGui, DeniedNavigationKeepsThePage) {
  REQUIRE_DISPLAY();
  Page page;
  std::vector<std::string> asked;
  WebViewAttributes attrs;
  attrs.url = "tavicliresource://localhost/";
  attrs.navigation_handler = [&](std::string_view u) {
    asked.emplace_back(u);
    return u.starts_with("tavicliresource:");
  };
  open(page, std::move(attrs), {"tavicliresource", "denied"},
       {{"tavicliresource://localhost/", "<html><body><script>window.ipc.postMessage('loaded');</script></body></html>"},
        {"denied://x/", "<html><body>elsewhere</body></html>"}});
  ASSERT_TRUE(pump_until([&] { return page.got("loaded"); }));
  page.view->evaluate_script(
      "window.location.href = 'denied://x/';"
      "setTimeout(function () { window.ipc.postMessage('after:' + window.location.href); }, 300);");
  ASSERT_TRUE(pump_until([&] { return page.got("after:"); }));
  EXPECT_EQ(page.message("after:"), "tavicliresource://localhost/");
  EXPECT_EQ(page.view->url(), "tavicliresource://localhost/");
  EXPECT_NE(std::find(asked.begin(), asked.end(), "denied://x/"), asked.end());
  EXPECT_TRUE(std::none_of(page.requests.begin(), page.requests.end(), [](auto& r) { return r.uri == "denied://x/"; }));
}

TEST(WebViewGui, ScriptsUserScriptsZoomDevtoolsAndBackground) {
  REQUIRE_DISPLAY();
  Page page;
  WebViewAttributes attrs;
  attrs.url = "tavicliresource://localhost/";
  attrs.devtools = true;
  attrs.user_scripts.push_back({"window.kiv = {constants: {answer: 42}};", true, InjectionTime::DocumentStart});
  open(page, std::move(attrs), {"tavicliresource"},
       {{"tavicliresource://localhost/",
         "<html><body><script>window.ipc.postMessage('constants:' + window.kiv.constants.answer);</script></body></html>"}});
  // Queued while the page loads, run once it has.
  page.view->evaluate_script("window.ipc.postMessage('queued:' + document.readyState);");
  ASSERT_TRUE(pump_until([&] { return page.got("queued:"); }));
  EXPECT_EQ(page.message("constants:"), "42");
  EXPECT_EQ(page.message("queued:"), "complete");
  page.view->set_zoom(1.5);
  EXPECT_DOUBLE_EQ(page.view->zoom(), 1.5);
  page.view->set_background_color(Rgba{255, 0, 0, 255});
  EXPECT_FALSE(page.view->is_devtools_open());
  page.view->open_devtools();
  EXPECT_TRUE(page.view->is_devtools_open());
  page.view->close_devtools();
  EXPECT_FALSE(page.view->is_devtools_open());
}

// Each run reads what the run before it had on the disk once its contexts had ended: a copy of
// its data directory taken at that moment, so that a commit coming later is not seen.
TEST(WebViewGui, DataDirectoryKeepsStorageAcrossContexts) {
  REQUIRE_DISPLAY();
  test_support::TempDir dir;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const auto data = dir / ("run" + std::to_string(run));
    Page page;
    WebViewAttributes attrs;
    attrs.url = "tavicliresource://localhost/";
    open(page, std::move(attrs), {"tavicliresource"},
         {{"tavicliresource://localhost/",
           "<html><body><script>var v = localStorage.getItem('k');"
           "localStorage.setItem('k', 'run" + std::to_string(run) + "');"
           "window.ipc.postMessage('value:' + v);</script></body></html>"}},
         data);
    ASSERT_TRUE(pump_until([&] { return page.got("value:"); }));
    EXPECT_EQ(page.message("value:"), run == 0 ? "null" : "run" + std::to_string(run - 1));
    // Ended at once after the write, as a quit ends them: the web engine would only commit the
    // write about half a second later.
    EXPECT_TRUE(end_web_contexts(kUntimedEnd));
    std::error_code ec;
    std::filesystem::copy(data, dir / ("run" + std::to_string(run + 1)), std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    // What is left of the view and the context does nothing.
    EXPECT_EQ(page.view->url(), "");
    EXPECT_FALSE(page.view->is_loading());
    page.view->evaluate_script("window.ipc.postMessage('after the end');");
    EXPECT_FALSE(page.context->register_uri_scheme("after", serve({}, page)));
  }
  // Nothing is left to end: the end waits for nothing, which its time shows (this bound is the
  // case's own check).
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(end_web_contexts(std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The web engine's processes that this process started (its network and web processes).
std::vector<int32_t> engine_processes() {
  std::vector<int32_t> out;
  for (const auto& p : kiv_os_shim::sysinfo::process_table()) {
    if (p.parent_pid == getpid() && p.exe && p.exe->filename().native().starts_with("WebKit")) out.push_back(p.pid);
  }
  return out;
}

// An end after the data directory was removed and handed to keep_removed (an uninstall removes the
// program's data directory, which holds the web contexts' directories, then quits) does not bring
// it back, neither while the process lives nor once it and the web engine's processes have ended:
// the web engine was seen writing into it as its connection to this process closed, while the end
// ran, and before it, when a page stored something in a database it had not opened yet. Each row
// runs in a child, and the parent looks again once the child's output has closed, which the
// child's engine processes hold too. Once an inspector has been opened, the network process stays
// until the process ends. What was put in the program's data directory since goes as well: the
// end removes all that is left of it.
TEST(WebViewGui, AnEndLeavesARemovedDataDirectoryRemoved) {
  REQUIRE_DISPLAY();
  constexpr const char* kRoot = "KIV_TEST_REMOVED_DIRECTORY";
  constexpr const char* kInspector = "KIV_TEST_OPEN_AN_INSPECTOR";
  constexpr const char* kKept = "KIV_TEST_WRITE_BEFORE_THE_END";
  constexpr const char* kStoredSince = "KIV_TEST_STORE_BEFORE_THE_END";
  if (test_support::in_child()) {
    const std::filesystem::path root = std::getenv(kRoot);
    if (std::getenv(kInspector)) {
      Page inspected;
      WebViewAttributes attrs;
      attrs.url = "tavicliresource://localhost/";
      attrs.devtools = true;
      open(inspected, std::move(attrs), {"tavicliresource"},
           {{"tavicliresource://localhost/", "<html><body><script>window.ipc.postMessage('loaded');</script></body></html>"}});
      ASSERT_TRUE(pump_until([&] { return inspected.got("loaded"); }));
      inspected.view->open_devtools();
      inspected.view->close_devtools();
    }
    Page page;
    WebViewAttributes attrs;
    attrs.url = "tavicliresource://localhost/";
    open(page, std::move(attrs), {"tavicliresource"},
         {{"tavicliresource://localhost/",
           "<html><body><script>localStorage.setItem('k', 'v');window.ipc.postMessage('stored');</script></body></html>"}},
         root / "webcontexts" / "1");
    ASSERT_TRUE(pump_until([&] { return page.got("stored"); }));
    std::string engine;
    for (auto pid : engine_processes()) engine += std::to_string(pid) + " ";
    test_support::child_report("engine", engine);
    // Removed as the uninstall removes it, while the web engine writes there: an entry the engine
    // took away meanwhile counts as removed, and what it made meanwhile is left to the end.
    (void)base::file::remove_dir_all(root);
    keep_removed({root});
    if (std::getenv(kStoredSince)) {
      page.view->evaluate_script(
          "var open = indexedDB.open('since', 1);"
          "open.onupgradeneeded = function () { open.result.createObjectStore('s'); };"
          "open.onsuccess = function () { window.ipc.postMessage('database:opened'); };"
          "open.onerror = function () { window.ipc.postMessage('database:' + open.error); };");
      ASSERT_TRUE(pump_until([&] { return page.got("database:"); }));
      ASSERT_EQ(page.message("database:"), "opened");
      ASSERT_TRUE(std::filesystem::exists(root)) << "the database did not bring the directory back";
    }
    if (std::getenv(kKept)) {
      std::filesystem::create_directory(root);
      std::ofstream(root / "kept.txt") << "kept";
    }
    EXPECT_TRUE(end_web_contexts(kUntimedEnd));
    test_support::child_report("left", test_support::left_of(root));
    return;
  }
  struct Row {
    const char* name;
    bool inspector;
    bool kept;
    bool stored_since;
    std::string left;
  };
  for (const auto& row : {Row{"plain", false, false, false, "-"},
                          Row{"after an inspector was opened", true, false, false, "-"},
                          Row{"with a file written in it since", false, true, false, "-"},
                          Row{"brought back before the end by the page", false, false, true, "-"}}) {
    SCOPED_TRACE(row.name);
    test_support::TempDir dir;
    const auto root = dir / "data";
    auto env = test_support::current_environment();
    env[kRoot] = root.string();
    if (row.inspector) env[kInspector] = "1";
    if (row.kept) env[kKept] = "1";
    if (row.stored_since) env[kStoredSince] = "1";
    auto child = test_support::run_current_test_in_child(env);
    ASSERT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(child.values["left"], row.left) << "right after the end";
    std::istringstream engine(child.values["engine"]);
    int count = 0;
    for (int32_t pid; engine >> pid; ++count) {
      std::error_code ec;
      auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      EXPECT_TRUE(ec) << "the child's engine process " << pid << " (" << exe << ") still runs";
    }
    EXPECT_GT(count, 0) << "the child had no engine processes";
    EXPECT_EQ(test_support::left_of(root), row.left) << "once the child and its engine processes had ended";
  }
}

// The end removes what is left of a directory handed to keep_removed, the whole of it, though no
// context keeps its data there; what cannot be removed (a mount point) stays, and the log names
// it. A link handed on is never followed: its target stays whole. The case runs where it may mount.
TEST(WebViewGui, AnEndRemovesAllThatIsLeftOfAHandedOnDirectory) {
  if (!test_support::in_child()) RUN_IN_NAMESPACES({.mount = true, .user = test_support::Namespaces::User::Root});
  REQUIRE_DISPLAY();
  test_support::TempDir dir;
  const auto handed = dir / "handed";
  dir.write("handed/0-cache/x", "x");
  dir.write("handed/~cache/y", "y");
  dir.write("handed/file", "f");
  const auto busy = handed / "busy";
  std::filesystem::create_directory(busy);
  test_support::mount_tmpfs_or_end(busy, {}, test_support::MountRefused::Skip);
  dir.write("handed/busy/inside", "x");
  dir.write("kept/webcontexts/dashboard/cookies", "c");
  const auto link = dir / "linked";
  std::filesystem::create_directory_symlink(dir / "kept", link);
  base::log::ScopedCapture log;

  keep_removed({handed, link});
  EXPECT_TRUE(end_web_contexts(kUntimedEnd));
  const std::string left = test_support::left_of(handed);
  ::umount2(busy.c_str(), MNT_DETACH);
  EXPECT_EQ(left, ". busy");
  EXPECT_TRUE(log.contains(base::debug_string(busy) + " stays"));
  EXPECT_EQ(test_support::left_of(dir / "kept"), ". webcontexts webcontexts/dashboard webcontexts/dashboard/cookies");
  EXPECT_EQ(std::filesystem::read_symlink(link), dir / "kept");
}

// A page that does not answer holds the end up for half the limit, and the rest of the end goes
// on: the view is ended all the same. (The page is busy for a while, then ends by itself.) The
// end's time is what this case tests: its limit is short on purpose.
TEST(WebViewGui, APageThatDoesNotAnswerHoldsTheEndUpForHalfTheLimit) {
  REQUIRE_DISPLAY();
  test_support::TempDir dir;
  Page page;
  WebViewAttributes attrs;
  attrs.url = "tavicliresource://localhost/";
  open(page, std::move(attrs), {"tavicliresource"},
       {{"tavicliresource://localhost/",
         "<html><body><script>setTimeout(function () {"
         "  window.ipc.postMessage('busy');"
         "  var end = Date.now() + 4000;"
         "  while (Date.now() < end) {}"
         "}, 0);</script></body></html>"}},
       dir / "busy");
  ASSERT_TRUE(pump_until([&] { return page.got("busy"); }));
  const auto limit = std::chrono::seconds(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(end_web_contexts(limit));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, limit / 2);
  // Within the limit: the page stays busy for 4 s, which an end that waited for it would take.
  // The margin is for one step of the end that runs late on a loaded machine.
  EXPECT_LT(took, limit + std::chrono::seconds(1));
  EXPECT_EQ(page.view->url(), "");
}

}  // namespace
}  // namespace webview_shell

namespace webview_shell {
namespace {

TEST(WebViewGui, ZoomShortcutsFromTheKeyboard) {
  REQUIRE_PRIVATE_DESKTOP(desktop);
  Page page;
  WebViewAttributes attrs;
  attrs.url = "tavicliresource://localhost/";
  attrs.zoom_hotkeys = true;
  open(page, std::move(attrs), {"tavicliresource"},
       {{"tavicliresource://localhost/",
         "<html><body><script>window.ipc.postMessage('loaded');"
         "document.addEventListener('mousedown', () => window.ipc.postMessage('click'));</script></body></html>"}});
  ASSERT_TRUE(pump_until([&] { return page.got("loaded") && page.window->x11_window_id().has_value(); }));
  std::string id = std::to_string(*page.window->x11_window_id());
  auto clicks = [&] { return std::count(page.messages.begin(), page.messages.end(), "click"); };
  // Clicks in the page until the page has seen one: the view took the keyboard focus before the
  // click reached the page, so one key press then steps the zoom once, however long it takes to
  // arrive on a loaded machine (a press repeated on a timer could arrive twice).
  auto press = [&](const std::string& keys, double expected) {
    const double start = page.view->zoom();
    const auto before = clicks();
    pump_until(
        [&] {
          testing::run_capture("xdotool windowactivate --sync " + id + " mousemove --window " + id +
                               " 50 50 click 1 2>/dev/null");
          return pump_until([&] { return clicks() > before; }, std::chrono::seconds(3));
        },
        std::chrono::seconds(30));
    testing::run_capture("xdotool key " + keys + " 2>/dev/null");
    pump_until([&] { return std::abs(page.view->zoom() - start) > 1e-6; }, std::chrono::seconds(30));
    // Whatever else was still on its way arrives now.
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    return std::abs(page.view->zoom() - expected) < 1e-6;
  };
  EXPECT_TRUE(press("ctrl+plus", 1.1));
  page.view->set_zoom(1.0);
  EXPECT_TRUE(press("ctrl+minus", 0.9));
  EXPECT_TRUE(press("ctrl+0", 1.0));
}

}  // namespace
}  // namespace webview_shell
