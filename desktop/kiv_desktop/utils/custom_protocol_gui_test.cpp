/*
 * Loads a page in a real web view and checks what its script can read from wrapped protocol
 * handlers. The page comes from one scheme and fetches from that scheme and two others, then posts
 * all results back as a single IPC message. The test pumps the event loop until the message
 * arrives and compares it with the expected text.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kiv_desktop/utils/custom_protocol.hpp"
#include "webview_shell/gui_test_support.hpp"
#include "webview_shell/webview.hpp"

namespace kiv_desktop::utils {
namespace {

using webview_shell::http::Request;
using webview_shell::http::Response;

struct Marker {
  static std::string id() { return "dashboard"; }
};
struct Ctx {};
struct Failure {
  std::string message() const { return "no such icon"; }
};
using Result = std::expected<Response, Failure>;

// Each probe is awaited before the next starts, so request ids follow the order of the calls. A
// rejected fetch posts an "error" message, which ends the wait and fails the comparison.
constexpr const char* kPage = R"(<html><body><script>
async function probe(url, accept) {
  const r = await fetch(url, accept ? {headers: {'Accept': accept}} : {});
  return r.status + ' ' + r.headers.get('Content-Type') + ' ' + r.headers.get('X-Request-Id') + ' ' + (await r.text());
}
(async () => {
  const out = [];
  out.push(await probe('api://localhost/slow'));
  out.push(await probe('kiv://localhost/icon', 'application/json'));
  out.push(await probe('kiv://localhost/icon'));
  out.push(await probe('tavicliresource://localhost/same'));
  window.ipc.postMessage(out.join('\n'));
})().catch(e => window.ipc.postMessage('error ' + e));
</script></body></html>)";

TEST(CustomProtocolGui, FetchSeesStatusHeadersAndBodies) {
  REQUIRE_DISPLAY();
  auto ctx = std::make_shared<Ctx>();
  // Serves both the page and, for a URI ending in "/same", a short body, so the last probe stays
  // within the page's own origin.
  auto resource = [](std::shared_ptr<Ctx>, Request req, std::string) -> base::awaitable<Result> {
    Response r;
    r.headers.insert("Content-Type", "text/html");
    r.body = req.uri.ends_with("/same") ? webview_shell::http::Body(std::string("same"))
                                        : webview_shell::http::Body::from_static(std::string_view(kPage));
    co_return r;
  };
  auto slow = [](std::shared_ptr<Ctx>, Request, std::string window) -> base::awaitable<Result> {
    // Suspends the handler, so the response is sent well after the protocol callback has returned.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(100));
    co_await timer.async_wait(boost::asio::use_awaitable);
    Response r;
    r.status = 202;
    r.headers.insert("Content-Type", "text/plain");
    // A cross-origin script can read X-Request-Id only if the response exposes it. The 500
    // responses of the "kiv" scheme carry no such header, so the script reads null there.
    r.headers.insert("Access-Control-Expose-Headers", "X-Request-Id");
    r.body = webview_shell::http::Body("late for " + window);
    co_return r;
  };
  auto failing = [](std::shared_ptr<Ctx>, Request, std::string) -> base::awaitable<Result> {
    co_return std::unexpected(Failure{});
  };
  webview_shell::WindowAttributes wa;
  wa.title = "dashboard";
  auto window = webview_shell::Window::create(webview_shell::testing::window_target(), wa).value();
  auto context = webview_shell::WebContext::create(std::nullopt).value();
  std::vector<std::string> messages;
  webview_shell::WebViewAttributes attrs;
  attrs.url = "tavicliresource://localhost/";
  // No predicate is passed, so the default is_program_origin decides; it has to accept the page's
  // origin or the fetches to "api" and "kiv" would be rejected.
  attrs.custom_protocols.push_back({"tavicliresource", wrap_custom_protocol<Marker>("tavicliresource::Dashboard", ctx, resource), {}});
  attrs.custom_protocols.push_back({"api", wrap_custom_protocol<Marker>("api", ctx, slow), {}});
  attrs.custom_protocols.push_back({"kiv", wrap_custom_protocol<Marker>("kiv", ctx, failing), {}});
  attrs.ipc_handler = [&](std::string m) { messages.push_back(std::move(m)); };
  // Read before the view exists, because loading the page takes this id. The slow probe then gets
  // page_id + 1, the two failing ones + 2 and + 3, and the last one + 4.
  const uint64_t page_id = detail::ID_CTR.load();  // the ids count on from earlier cases
  auto view = webview_shell::WebView::create(window, context, std::move(attrs)).value();
  ASSERT_TRUE(webview_shell::testing::pump_until([&] { return !messages.empty(); }));
  // The page itself was the first request. Cross-origin readers see only exposed headers.
  EXPECT_EQ(messages[0], fmt::format("202 text/plain {} late for dashboard\n"
                                     "500 application/json null {{\"error\":\"no such icon\"}}\n"
                                     "500 text/plain null no such icon\n"
                                     "200 text/html {} same",
                                     page_id + 1, page_id + 4));
}

}  // namespace
}  // namespace kiv_desktop::utils
