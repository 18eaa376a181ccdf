/*
 * Checks the error helpers directly and the wrapped protocol callback from end to end, without a
 * window. Requests go through a helper that invokes the callback with a responder tied to a
 * promise and blocks until the task on the runtime has answered. The handlers are small coroutines
 * that succeed, set conflicting headers, or fail after a suspension. Log records are captured to
 * check that a request's lines stay within its span.
 */
#include "kiv_desktop/utils/custom_protocol.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>

#include "base/log.hpp"

namespace kiv_desktop::utils {
namespace {

using webview_shell::http::Headers;
using webview_shell::http::Request;
using webview_shell::http::Response;

struct TestDashboardId {
  static std::string id() { return "dashboard"; }
};

struct Ctx {
  std::string name = "ctx";
};

struct HandlerError {
  std::string text;
  std::string message() const { return text; }
};

using Result = std::expected<Response, HandlerError>;

// Calls the wrapped callback the way the shell does and waits for the answer.
Response call(const webview_shell::CustomProtocolHandler& cb, Request req) {
  // The responder refers to this local promise, so the function must not return before the
  // response has arrived.
  std::promise<Response> promise;
  auto future = promise.get_future();
  cb(webview_shell::WebViewId{1}, std::move(req),
     webview_shell::Responder([&promise](Response r) { promise.set_value(std::move(r)); }));
  // A timeout is only recorded as a test failure here; get() below still blocks until the response
  // is there.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return future.get();
}

Request request(std::string uri, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request r;
  r.uri = std::move(uri);
  for (auto& [n, v] : headers) r.headers.append(n, v);
  return r;
}

// Replaces the default predicate, so the results do not depend on which developer page URLs are in
// effect.
bool own(std::string_view origin) { return origin == "tavicliresource://localhost"; }

// Hides the outer log_target for code in this unnamed namespace. The wrapper template keeps the
// name it was defined with, so its own records still carry "kiv_desktop::utils".
constexpr std::string_view log_target = "test::handler";

// Builds a handler that suspends, logs a line and then fails with the given message. The coroutine
// reads the message from the lambda after resuming, so the lambda must outlive the call; the
// wrapper's shared state sees to that.
auto failing(std::string message) {
  return [message](std::shared_ptr<Ctx>, Request, std::string) -> base::awaitable<Result> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await timer.async_wait(boost::asio::use_awaitable);
    KIV_INFO("handler gives up");
    co_return std::unexpected(HandlerError{message});
  };
}

TEST(ErrorFormat, AcceptTable) {
  struct Case {
    std::vector<std::string> accept;
    ErrorFormat format;
  };
  // Only the text after the last slash decides: "text/html,\tapplication/json" ends in "json",
  // while "application/json, text/plain" ends in "plain". The comparison is case-sensitive, and
  // one byte outside printable ASCII forces text even if the ending would match.
  const Case cases[] = {
      {{}, ErrorFormat::Text},
      {{"application/json"}, ErrorFormat::Json},
      {{"json"}, ErrorFormat::Json},
      {{"text/html,\tapplication/json"}, ErrorFormat::Json},
      {{"*/*"}, ErrorFormat::Text},
      {{"application/json, text/plain"}, ErrorFormat::Text},
      {{"application/json; charset=utf-8"}, ErrorFormat::Text},
      {{"application/JSON"}, ErrorFormat::Text},
      {{"application/json\xc3\xa9"}, ErrorFormat::Text},
      {{"application/\x01json"}, ErrorFormat::Text},
      {{"text/plain", "application/json"}, ErrorFormat::Text},  // only the first header counts
  };
  for (const auto& c : cases) {
    Headers h;
    // The odd spelling checks that header names are matched without regard to case. append keeps a
    // second value as a separate header, which the last row relies on.
    for (const auto& v : c.accept) h.append("aCcEpT", v);
    EXPECT_EQ(error_format(h), c.format) << (c.accept.empty() ? "<none>" : c.accept[0]);
  }
}

TEST(ErrorResponse, JsonAndText) {
  // The quotes and the newline must come out escaped, or the body would not be valid JSON.
  auto json = error_response(ErrorFormat::Json, "bad \"thing\"\n");
  EXPECT_EQ(json.status, 500);
  EXPECT_EQ(json.headers.get("content-type").value_or(""), "application/json");
  EXPECT_EQ(json.body.text(), R"({"error":"bad \"thing\"\n"})");
  auto text = error_response(ErrorFormat::Text, "bad thing");
  EXPECT_EQ(text.headers.get("Content-Type").value_or(""), "text/plain");
  EXPECT_EQ(text.body.text(), "bad thing");
  // A message that cannot be printed as JSON text.
  EXPECT_EQ(error_response(ErrorFormat::Json, "\xff").body.text(), "{}");
}

TEST(WrapCustomProtocol, IdsCountAcrossSchemesAndHandlersGetTheirWindow) {
  auto ctx = std::make_shared<Ctx>();
  std::string seen_window;
  auto ok = [&](std::shared_ptr<Ctx> c, Request req, std::string window) -> base::awaitable<Result> {
    // Written on the task and read by the test only after call() has returned, by which time the
    // handler has finished.
    seen_window = window;
    Response r;
    r.headers.insert("Content-Type", "text/plain");
    r.body = webview_shell::http::Body(c->name + ":" + req.uri);
    co_return r;
  };
  auto a = wrap_custom_protocol<TestDashboardId>("api", ctx, ok, own);
  auto b = wrap_custom_protocol<TestDashboardId>("kiv", ctx, ok, own);
  // The counter is shared by the whole process and other tests advance it, so the ids are checked
  // relative to its current value. The calls alternate between two schemes to show that they draw
  // from the same counter: first, first + 1, first + 2.
  uint64_t first = detail::ID_CTR.load();
  auto r1 = call(a, request("api://localhost/x"));
  auto r2 = call(b, request("kiv://localhost/y"));
  auto r3 = call(a, request("api://localhost/z"));
  EXPECT_EQ(r1.headers.get("X-Request-Id").value_or(""), std::to_string(first));
  EXPECT_EQ(r2.headers.get("X-Request-Id").value_or(""), std::to_string(first + 1));
  EXPECT_EQ(r3.headers.get("X-Request-Id").value_or(""), std::to_string(first + 2));
  EXPECT_EQ(r2.body.text(), "ctx:kiv://localhost/y");
  EXPECT_EQ(seen_window, "dashboard");
}

TEST(WrapCustomProtocol, AllowOriginOnlyForTheProgramsOwnOrigins) {
  auto ctx = std::make_shared<Ctx>();
  auto handler = [](std::shared_ptr<Ctx>, Request, std::string) -> base::awaitable<Result> {
    Response r;
    // Both headers are set by the handler, one of them in lower case, to show that the wrapper's
    // values replace them and do not end up beside them.
    r.headers.insert("access-control-allow-origin", "*");
    r.headers.insert("X-Request-Id", "handler's own");
    co_return r;
  };
  auto cb = wrap_custom_protocol<TestDashboardId>("api", ctx, handler, own);
  auto mine = call(cb, request("api://localhost/", {{"Origin", "tavicliresource://localhost"}}));
  // Comparing the full list proves that exactly one value is left and the handler's "*" is gone.
  EXPECT_EQ(mine.headers.get_all("Access-Control-Allow-Origin"), std::vector<std::string_view>{"tavicliresource://localhost"});
  EXPECT_EQ(mine.headers.get_all("X-Request-Id").size(), 1u);
  EXPECT_NE(mine.headers.get("X-Request-Id"), "handler's own");
  // With a foreign origin the header must be missing altogether, including the "*" that the
  // handler set.
  auto foreign = call(cb, request("api://localhost/", {{"Origin", "https://evil.example"}}));
  EXPECT_FALSE(foreign.headers.contains("Access-Control-Allow-Origin"));
  auto none = call(cb, request("api://localhost/"));
  EXPECT_FALSE(none.headers.contains("Access-Control-Allow-Origin"));
}

TEST(WrapCustomProtocol, HandlerErrorsBecome500ByTheAcceptHeader) {
  // Has to exist before the first call so that the lines of that request are captured.
  base::log::ScopedCapture capture;
  auto cb = wrap_custom_protocol<TestDashboardId>("spec", std::make_shared<Ctx>(), failing("spec not found"), own);
  auto json = call(cb, request("spec://localhost/git", {{"Accept", "application/json"}}));
  EXPECT_EQ(json.status, 500);
  EXPECT_EQ(json.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(json.body.text(), R"({"error":"spec not found"})");
  auto text = call(cb, request("spec://localhost/git"));
  EXPECT_EQ(text.headers.get("Content-Type").value_or(""), "text/plain");
  EXPECT_EQ(text.body.text(), "spec not found");
  // The parameter after "json" makes the last piece differ, so the same failure is answered as
  // text.
  auto charset = call(cb, request("spec://localhost/git", {{"Accept", "application/json; charset=utf-8"}}));
  EXPECT_EQ(charset.body.text(), "spec not found");
  // Taken after the last call. The wrapper logs its response line before it responds, so that line
  // is present once call() returns.
  auto records = capture.records();
  // All three requests fail with the same message, so the first matching record is enough.
  auto failed = std::find_if(records.begin(), records.end(), [](auto& r) { return r.message == "Custom protocol failed"; });
  ASSERT_NE(failed, records.end());
  EXPECT_EQ(failed->target, "kiv_desktop::utils");
  EXPECT_EQ(failed->field("err"), "spec not found");
  ASSERT_FALSE(failed->spans.empty());
  EXPECT_EQ(failed->spans.back(), "custom-proto");
  EXPECT_TRUE(capture.contains("spec proto request"));
  // The handler's own lines, after a suspension, are inside the request's span too.
  auto own = std::find_if(records.begin(), records.end(), [](auto& r) { return r.message == "handler gives up"; });
  ASSERT_NE(own, records.end());
  ASSERT_FALSE(own->spans.empty());
  EXPECT_EQ(own->spans.back(), "custom-proto");
  auto response_log = std::find_if(records.begin(), records.end(), [](auto& r) { return r.message == "Custom proto response"; });
  ASSERT_NE(response_log, records.end());
  EXPECT_EQ(response_log->field("status"), "500 Internal Server Error");
}

}  // namespace
}  // namespace kiv_desktop::utils
