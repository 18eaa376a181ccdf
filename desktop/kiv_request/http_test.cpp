/*
 * Drives the HTTP client end to end: real requests go to a TLS server run for the suite, and the
 * tests check what that server echoes back as JSON as well as what the client returns. Buffered
 * requests go through fetch, streamed ones through send_streaming and then read_streamed, which
 * drains the body to its end or its error. The calling thread blocks until each such step is done,
 * while the transfers themselves run elsewhere. The tests share the server but each builds its own
 * client, so cookies and pooled connections do not pass from one to another. Error kinds for hosts
 * that cannot be reached and the header container are tested without that server.
 */
#include "kiv_request/http.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <thread>

#include "kiv_request/client.hpp"
#include "servers_test.hpp"
#include "test_support/wait.hpp"

namespace kiv_request {
namespace {

using namespace std::chrono_literals;
using testing::echoed;
using testing::fetch;
using testing::pki;
using testing::TlsServer;
using testing::trust;

// The shared client's options, trusting the test CA.
Client shared_like() { return Client(shared_client_options(trust(pki().ca1))); }

// The server is static because googletest makes a new fixture object for each test but runs the
// suite's set-up and tear-down once around them all. url() is therefore only valid between those
// two.
class HttpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TlsServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string url(std::string_view path) { return server_->url(path); }
  static TlsServer* server_;
};
TlsServer* HttpClient::server_ = nullptr;

TEST_F(HttpClient, SendsTheUserAgentUnlessTheRequestSetsOne) {
  auto client = shared_like();
  auto seen = echoed(fetch(client, url("/echo")));
  EXPECT_EQ(seen["headers"]["user-agent"], USER_AGENT());
  EXPECT_TRUE(USER_AGENT().starts_with("kiv_request_test-linux-x86_64-"));

  Request own = Request::get(url("/echo"));
  own.headers.append("User-Agent", "mine/1");
  // An exact match also shows that the client's default is replaced, not sent alongside or joined
  // to the request's own value.
  EXPECT_EQ(echoed(fetch(client, own))["headers"]["user-agent"], "mine/1");
}

TEST_F(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  auto client = shared_like();
  struct Case {
    const char* method;
    std::string body;
  };
  // The empty bodies matter for POST, where the method must survive although there is nothing to
  // send, and for DELETE, which must not turn into another method.
  for (const Case& c : {Case{"POST", "hello"}, Case{"PUT", "{\"a\":1}"}, Case{"DELETE", ""}, Case{"POST", ""}}) {
    SCOPED_TRACE(c.method);
    Request r;
    r.method = c.method;
    r.url = url("/echo?q=1");
    r.body = c.body;
    r.headers.append("X-Test", "yes");
    auto seen = echoed(fetch(client, r));
    EXPECT_EQ(seen["method"], c.method);
    EXPECT_EQ(seen["path"], "/echo?q=1");
    EXPECT_EQ(seen["body"], c.body);
    EXPECT_EQ(seen["headers"]["x-test"], "yes");
    // Nothing the caller did not ask for.
    EXPECT_FALSE(seen["headers"].contains("content-type"));
    // libcurl can add both fields by itself: a form Content-Type on posts and Expect: 100-continue
    // on larger uploads.
    EXPECT_FALSE(seen["headers"].contains("expect"));
  }
}

TEST_F(HttpClient, ReturnsStatusHeadersAndFinalUrl) {
  auto client = shared_like();
  auto missing = fetch(client, url("/nothing-here"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "not found");
  // The length of "not found", 9 characters.
  EXPECT_EQ(missing->headers.get("content-length"), "9");

  // The shared client follows redirects itself.
  auto followed = fetch(client, url("/redirect?to=/echo&code=301"));
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status, 200);
  // The redirect target was the bare path /echo, so this also checks that the reported URL is the
  // resolved, absolute one.
  EXPECT_EQ(followed->url, url("/echo"));
  EXPECT_EQ(followed->headers.get("Content-Type"), "application/json");
}

TEST_F(HttpClient, CookieSetOnOneThreadIsSentFromAnother) {
  auto client = shared_like();
  std::thread([&] {
    auto set = fetch(client, url("/set-cookie?cookie=session%3Dabc%3B%20Path%3D%2F"));
    ASSERT_TRUE(set.has_value());
  }).join();
  nlohmann::json seen;
  // Each thread is joined before the next step, so the cookie is stored before this request starts
  // and seen is complete before it is read.
  std::thread([&] { seen = echoed(fetch(client, url("/echo"))); }).join();
  EXPECT_EQ(seen["cookie"], "session=abc");

  // Another client has a store of its own.
  EXPECT_TRUE(echoed(fetch(shared_like(), url("/echo")))["cookie"].is_null());
}

TEST_F(HttpClient, ReusesItsConnection) {
  auto client = shared_like();
  auto first = echoed(fetch(client, url("/echo")));
  auto second = echoed(fetch(client, url("/echo")));
  // The port is the client's end of the connection; a second connection would come from another
  // one.
  EXPECT_EQ(first["peer_port"], second["peer_port"]);
}

TEST_F(HttpClient, ManyConcurrentRequestsAllComplete) {
  auto client = shared_like();
  constexpr int kCount = 48;
  std::atomic<int> ok{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kCount; ++i) {
    // The coroutine outlives this statement but the lambda object does not, so the client and URL
    // are passed as parameters, which are copied into the coroutine's frame. Captures would dangle
    // after the first suspension.
    base::spawn(
        [](Client c, std::string u, std::atomic<int>& ok, std::atomic<int>& done) -> base::awaitable<void> {
          auto r = co_await c.send(Request::get(u));
          if (r && r->status == 200) ++ok;
          ++done;
        }(client, url(fmt::format("/echo?i={}", i)), ok, done),
        "request");
  }
  ASSERT_TRUE(test_support::wait_until([&] { return done.load() == kCount; }, 60s));
  // Each coroutine counts ok before done, so once done has reached 48 this number is final.
  EXPECT_EQ(ok.load(), kCount);
}

TEST_F(HttpClient, StreamsALargeBodyToASink) {
  auto client = shared_like();
  constexpr std::size_t kSize = 5 * 1024 * 1024;
  std::size_t received = 0;
  Request r = Request::get(url(fmt::format("/big?n={}", kSize)));
  r.sink = [&](std::string_view chunk) {
    received += chunk.size();
    return true;
  };
  auto result = fetch(client, r);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(received, kSize);
  // With a sink the pieces go there alone; the response carries just the head.
  EXPECT_TRUE(result->body.empty());

  // A sink that refuses stops the transfer.
  Request refused = Request::get(url(fmt::format("/big?n={}", kSize)));
  refused.sink = [](std::string_view) { return false; };
  auto stopped = fetch(client, refused);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), HttpError::Kind::Body);
}

// A streamed response: the whole body after the head, in pieces.
struct Streamed {
  int status = 0;
  std::string body;
  std::optional<HttpError> error;  // what ended the body, if not its end
};

// Reads until the stream ends or fails, keeping the bytes that came before a failure so that a
// test can check both.
Streamed read_streamed(BodyStream& stream) {
  Streamed out;
  for (;;) {
    auto piece = base::block_on(stream.next());
    if (!piece) return out;
    // Two layers: an empty optional is the body's end, while a present one holds either a piece or
    // the error.
    if (!*piece) {
      out.error = piece->error();
      // After the error, nothing.
      EXPECT_FALSE(base::block_on(stream.next()).has_value());
      return out;
    }
    // An empty piece would tell the reader nothing, since the end has its own signal.
    EXPECT_FALSE((*piece)->empty());
    out.body += **piece;
  }
}

// Returns once the head is there; the body may still be arriving while the caller looks at the
// result.
StreamingResult send_streaming(const Client& client, Request request) {
  return base::block_on(client.send_streaming(std::move(request)));
}

TEST_F(HttpClient, StreamsTheBodyAfterTheHeadAndPausesForAReaderThatFallsBehind) {
  static int dropped_count = 0;  // an id of its own for each run of the case
  auto client = shared_like();
  // Eight times the stream's buffer, so the transfer cannot finish unless it pauses and is later
  // resumed by the reads.
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  auto head = send_streaming(client, Request::get(url(fmt::format("/big?n={}", kSize))));
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.get("content-length"), std::to_string(kSize));
  EXPECT_EQ(head->url, url(fmt::format("/big?n={}", kSize)));
  // Nobody reads: the transfer fills the buffer and waits.
  ASSERT_TRUE(test_support::wait_until([&] { return head->body.buffered() >= STREAM_BUFFER_BYTES; }));
  // Gives a transfer that ignored the full buffer time to overrun it.
  std::this_thread::sleep_for(300ms);
  // The limit may be passed by one libcurl write, because a piece that arrives while there is
  // still room is taken whole. With one byte free, 1048575 waiting bytes plus a write of 16384
  // make 1064959.
  EXPECT_LE(head->body.buffered(), STREAM_BUFFER_BYTES + CURL_MAX_WRITE_SIZE);
  auto read = read_streamed(head->body);
  EXPECT_FALSE(read.error) << read.error->message();
  EXPECT_EQ(read.body.size(), kSize);
  EXPECT_EQ(read.body.substr(0, 16), "0123456789abcdef");
  EXPECT_FALSE(base::block_on(head->body.next()).has_value());

  // Dropped half-way, the transfer stops: the server sees its connection closed (a transfer
  // left paused in the engine would keep it open). The client goes on.
  const std::string id = fmt::format("dropped-{}", ++dropped_count);
  {
    // 1 GiB, far more than the buffer holds, so the transfer is surely unfinished when the stream
    // is dropped at the end of this block.
    auto dropped = send_streaming(client, Request::get(url("/big?n=1073741824&id=" + id)));
    ASSERT_TRUE(dropped.has_value());
    // One piece is read first, so the drop hits a body that is already being consumed.
    ASSERT_TRUE(base::block_on(dropped->body.next()).value().has_value());
  }
  std::string state;
  // The stop reaches the server some time after the destructor has run, hence the polling. The
  // last answer is kept for the failure message.
  EXPECT_TRUE(test_support::wait_until([&] {
    auto r = fetch(client, url("/transfer?id=" + id));
    state = r ? r->body : r.error().message();
    return state == "closed";
  })) << state;
  auto after = fetch(client, url("/echo"));
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_EQ(after->status, 200);

  // The body still comes when every handle of its client has gone.
  auto orphan = send_streaming(shared_like(), Request::get(url("/big?n=3000000")));
  ASSERT_TRUE(orphan.has_value()) << orphan.error().message();
  // The temporary client is gone before the first read, and 3000000 bytes are more than the buffer
  // can hold, so part of the body has to arrive after that.
  EXPECT_EQ(read_streamed(orphan->body).body.size(), 3000000u);
}

// What goes wrong after the head is the body's failure; what goes wrong before it, the send's.
TEST_F(HttpClient, AFailureAfterTheHeadEndsTheStreamedBody) {
  auto client = shared_like();
  auto cut = send_streaming(client, Request::get(url("/cut?n=1000&send=10")));
  ASSERT_TRUE(cut.has_value()) << cut.error().message();
  EXPECT_EQ(cut->status, 200);
  auto read = read_streamed(cut->body);
  // The server announces 1000 bytes and sends 10; those 10 must be delivered before the error is.
  EXPECT_EQ(read.body, std::string(10, 'c'));
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->kind(), HttpError::Kind::Request) << read.error->message();
  EXPECT_EQ(read.error->url(), url("/cut?n=1000&send=10"));

  Request stalled = Request::get(url("/stall"));
  // The limit spans head and body: the head arrives in time, so the expiry shows up in the stream
  // and not in the send's result.
  stalled.timeout = 500ms;
  auto late = send_streaming(client, stalled);
  ASSERT_TRUE(late.has_value()) << late.error().message();
  read = read_streamed(late->body);
  EXPECT_EQ(read.body, "x");
  ASSERT_TRUE(read.error);
  EXPECT_TRUE(read.error->is_timeout()) << read.error->message();

  // Nothing may listen on this port of the machine that runs the test.
  Request refused = Request::get("https://127.0.0.1:9/");
  auto none = send_streaming(client, refused);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().is_connect()) << none.error().message();
}

// The head handed on is the answer's: a redirect the policy follows is not.
TEST_F(HttpClient, AStreamedResponseIsTheOneTheRedirectPolicyEndsAt) {
  auto client = shared_like();
  const std::string moved = url("/redirect?to=" + url("/echo"));
  auto followed = send_streaming(client, Request::get(moved));
  ASSERT_TRUE(followed.has_value()) << followed.error().message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->url, url("/echo"));
  EXPECT_EQ(nlohmann::json::parse(read_streamed(followed->body).body)["path"], "/echo");

  Request own = Request::get(moved);
  own.redirect = RedirectPolicy::none();
  auto kept = send_streaming(client, own);
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  // No code was asked for in the URL, and the server then answers 302.
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->headers.get("location"), url("/echo"));
  EXPECT_EQ(read_streamed(kept->body).body, "moved");
}

TEST_F(HttpClient, StalledServersEndInTimeouts) {
  // The request's own limit.
  Request limited = Request::get(url("/stall"));
  limited.timeout = 500ms;
  auto total = fetch(shared_like(), limited);
  ASSERT_FALSE(total.has_value());
  EXPECT_TRUE(total.error().is_timeout()) << total.error().message();

  // The client's low-speed limit, without a total limit.
  auto options = shared_client_options(trust(pki().ca1));
  // One byte and then silence stays below 100 bytes per second, so this ends after about a second;
  // the default limit would take 60. The request has no limit of its own that could end it
  // instead.
  options.low_speed = LowSpeedLimit{100, 1s};
  auto slow = fetch(Client(options), url("/stall"));
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().is_timeout()) << slow.error().message();
}

TEST_F(HttpClient, CancellingTheAwaitStopsTheTransfer) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto client = shared_like();
  auto raced = base::block_on([](Client c, std::string u) -> base::awaitable<bool> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 200ms);
    auto winner = co_await (c.send(Request::get(u)) || timer.async_wait(boost::asio::use_awaitable));
    // Index 1 is the timer. A send that failed early would return its error as a value and win
    // with index 0, so true means the send was still waiting when it was cancelled.
    co_return winner.index() == 1;
  }(client, url("/stall")));
  EXPECT_TRUE(raced);
  // The client goes on working.
  auto after = fetch(client, url("/echo"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 200);
}

TEST(HttpErrors, ReportWhatWentWrong) {
  // A port nothing listens on: bound and held, not listening, so that a connection is refused
  // and no server of a test running beside this one can take the port meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the kernel choose a free one; getsockname then reads back
  // which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Keeps the port bound until the test returns, through every case below.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } held{fd};

  auto client = shared_like();
  struct Case {
    std::string url;
    HttpError::Kind kind;
  };
  // Only the first case gets as far as the network. The ftp URL is well formed, so it tests the
  // scheme check and not the parsing.
  const Case cases[] = {
      {fmt::format("https://127.0.0.1:{}/", ntohs(addr.sin_port)), HttpError::Kind::Connect},
      {"not a url", HttpError::Kind::Builder},
      {"ftp://127.0.0.1/file", HttpError::Kind::Builder},
  };
  for (const auto& c : cases) {
    auto r = fetch(client, c.url);
    ASSERT_FALSE(r.has_value()) << c.url;
    EXPECT_EQ(r.error().kind(), c.kind) << c.url << ": " << r.error().message();
    EXPECT_FALSE(r.error().message().empty());
    // The URL is reported as it was given, even when it could not be parsed.
    EXPECT_EQ(r.error().url(), c.url);
  }
}

TEST(HeadersTest, NamesCompareWithoutCase) {
  Headers h{{"Set-Cookie", "a=1"}, {"content-type", "text/plain"}, {"SET-COOKIE", "b=2"}};
  EXPECT_EQ(h.get("Content-Type"), "text/plain");
  // The values are views into the stored fields, so they are compared before set changes those.
  EXPECT_EQ(h.get_all("set-cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
  // Both cookie fields go, however they were spelled, and one takes their place.
  h.set("Set-Cookie", "c=3");
  EXPECT_EQ(h.get_all("set-cookie"), (std::vector<std::string_view>{"c=3"}));
  h.remove("CONTENT-TYPE");
  EXPECT_FALSE(h.contains("content-type"));
}

}  // namespace
}  // namespace kiv_request
