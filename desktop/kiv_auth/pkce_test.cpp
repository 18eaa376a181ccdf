/*
 * Tests the PKCE log-in from its value generators up to the tokens left in the secret store. The
 * lower tests run recv_code as a task on a loopback port and use curl as the browser, checking
 * redirects, log records and the code or error the task returns. The fixture tests drive
 * PkceRegistration with a fake client: register, read port, state and URL, spawn finish, send the
 * callback, join. The last tests do the same through a fake token service and its authorize page.
 * Because finish consumes the registration and waits for the callback, what a test needs from the
 * registration is read first, and curl runs while the task waits.
 */
#include "kiv_auth/pkce.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/form_urlencoded.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/mavrin_id/client.hpp"
#include "kiv_auth/testdata/login.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_auth::pkce {
namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

// Feeds input to the command's stdin and returns what it wrote to stdout. If no output could be
// obtained, the test is marked failed and an empty string comes back, so the caller's own
// comparison still runs. The exit status is not looked at.
std::string run(const std::vector<std::string>& argv, const std::string& input = "") {
  auto cmd = kiv_settings::testing::command(argv);
  if (!input.empty()) cmd.stdin_bytes(input);
  auto out = base::process::output_blocking(std::move(cmd));
  EXPECT_TRUE(out) << argv.front();
  return out ? out->stdout_bytes : std::string();
}

// curl over real TCP: the status, a space and the Location of each response (one line each).
std::string curl_status(const std::vector<std::string>& urls) {
  std::vector<std::string> argv{"curl", "-s", "--max-time", "20"};
  for (const auto& u : urls) {
    // Each URL gets its own -o, since curl pairs outputs with URLs one to one; with a single -o
    // the later bodies would land on stdout between the status lines. The doubled backslash hands
    // curl a literal \n, which curl itself turns into a line break. Without -L curl reports the
    // redirect instead of following it, and a response without one prints as "404 " with the
    // trailing space.
    argv.insert(argv.end(), {"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}\\n", u});
  }
  return run(argv);
}

Listener bind_loopback() {
  Listener l(boost::asio::make_strand(base::runtime_executor()));
  // Port 0 lets the kernel pick a free port, so tests running side by side do not collide. The
  // socket is already listening on return, which means a client can connect before recv_code
  // accepts: the connection waits in the backlog.
  tcp::endpoint ep(boost::asio::ip::address_v4::loopback(), 0);
  l.open(ep.protocol());
  l.bind(ep);
  l.listen();
  return l;
}

using testdata::refused;

// A loopback connection that sends nothing while it lives.
struct IdleSocket {
  int fd = -1;
  explicit IdleSocket(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect succeeds as soon as the kernel completes the handshake, so this does not depend on
    // the server having accepted the connection yet.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~IdleSocket() { ::close(fd); }
};

// Runs recv_code in the background for one log-in and keeps the port and base URL that the curl
// calls need.
struct Server {
  std::uint16_t port;
  std::string base;
  base::JoinHandle<std::expected<std::string, Error>> task;

  static Server start(std::string expected_state) {
    auto listener = bind_loopback();
    // The port is read here because the next line moves the listener into the task.
    auto port = listener.local_endpoint().port();
    auto task = base::spawn_joinable(recv_code(std::move(listener), std::move(expected_state), 0ms), "recv_code");
    return Server{port, "http://127.0.0.1:" + std::to_string(port), std::move(task)};
  }
  // Blocks until recv_code has ended, so a test first sends a callback that ends the log-in. The
  // value() call unwraps only the join; the code or the Error of recv_code itself is left for the
  // test to inspect.
  std::expected<std::string, Error> result() { return base::block_on(task.join()).value(); }
};

TEST(PkceValues, VerifierChallengeAndStateHaveTheirAlphabets) {
  auto only = [](const std::string& s, std::string_view extra) {
    for (char c : s) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
  };
  std::map<char, int> state_chars;
  for (int i = 0; i < 1000; ++i) {
    auto v = generate_code_verifier();
    auto c = generate_code_challenge(v);
    auto s = generate_state();
    ASSERT_EQ(v.size(), 43u);
    // A SHA-256 digest is 32 bytes, or 256 bits. At 6 bits per base64url character that makes 43
    // characters once the single padding sign is dropped.
    ASSERT_EQ(c.size(), 43u);
    ASSERT_EQ(s.size(), 10u);
    ASSERT_TRUE(only(v, "-_") && only(c, "-_")) << v << " " << c;
    ASSERT_TRUE(only(s, "")) << s;
    for (char ch : s) ++state_chars[ch];
  }
  // 10,000 draws over 62 characters: every one appears (the chance that one does not is ~1e-66).
  EXPECT_EQ(state_chars.size(), 62u);
  // And one fresh verifier against the openssl command.
  auto v = generate_code_verifier();
  // Computes the challenge independently: raw digest, base64url, then tr removes the padding and
  // the line break that basenc adds, which the generated challenge does not have.
  auto digest = run({"sh", "-c", "openssl dgst -sha256 -binary | basenc --base64url | tr -d '=\\n'"}, v);
  EXPECT_EQ(generate_code_challenge(v), digest);
}

TEST(PkceQueryParams, EveryByteButLettersAndDigitsIsPercentEncoded) {
  // The values hold the characters an ordinary URL encoder leaves alone: "-", ".", "_" and "~"
  // must come out as %2D, %2E, %5F and %7E. A space becomes %20 and not "+", and the "-" and "_"
  // of a base64url challenge are encoded too.
  PkceQueryParams q{"client-1.a_b~c",       "http://127.0.0.1:41235/oauth/callback",
                    "sayloom:completions sayloom:analysis sayloom:conversations", "aB3dE6gH9j",
                    "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM_", "S256"};
  EXPECT_EQ(q.as_query_params(),
            "response_type=code&client_id=client%2D1%2Ea%5Fb%7Ec"
            "&redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A41235%2Foauth%2Fcallback"
            "&scopes=sayloom%3Acompletions%20sayloom%3Aanalysis%20sayloom%3Aconversations&state=aB3dE6gH9j"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw%2DcM%5F&code_challenge_method=S256");
}

TEST(CallbackServer, DeliversTheCodeAndRedirectsToTheResultPage) {
  base::log::ScopedCapture capture;
  auto s = Server::start("S");
  {
    IdleSocket idle(s.port);  // an early connection that never speaks does not end the log-in
    // None of these paths counts as a callback, so the log-in goes on. A further segment after
    // /oauth/callback/ gives 404, while the bare trailing slash used below is accepted.
    EXPECT_EQ(curl_status({s.base + "/", s.base + "/oauth/callback/x", s.base + "/favicon.ico"}), "404 \n404 \n404 \n");
    // A code with "+", "/" and "=" arrives decoded; two callbacks on one connection do not hang.
    EXPECT_EQ(curl_status({s.base + "/oauth/callback?code=SENTINEL%2Bb%2F%3D&state=S", s.base + "/oauth/callback/?code=x&state=S"}),
              "302 " + s.base + "/index.html\n302 " + s.base + "/index.html\n");
  }
  // The first accepted callback decides the result. The later one with code=x is still answered
  // with a redirect but does not replace the code.
  EXPECT_EQ(s.result().value(), "SENTINEL+b/=");
  // SENTINEL consists of letters only, so it reads the same in the encoded query and in the
  // decoded code; searching for it catches a leak of either form, in the message or in a field.
  for (const auto& r : capture.records()) {
    EXPECT_EQ(r.message.find("SENTINEL"), std::string::npos) << r.message;
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("SENTINEL"), std::string::npos) << f.name;
  }
  bool logged_path = false;
  for (const auto& r : capture.records()) {
    // The comparison is exact, so a record that carried the query string along with the path would
    // not match.
    if (r.message == "Handling connection" && r.field("req") == "GET /oauth/callback") logged_path = true;
  }
  EXPECT_TRUE(logged_path);
  // Checked after result(), because the port is expected to close only when recv_code has ended.
  EXPECT_TRUE(refused(s.port));
}

TEST(CallbackServer, ServesTheResultPageAsItIs) {
  auto s = Server::start("S");
  test_support::TempDir dir;
  auto body = dir / "body";
  // Headers go to stdout through "-D -" and the body goes to a file, so the header checks do not
  // see the page and its bytes can be compared unchanged.
  auto headers = run({"curl", "-s", "-D", "-", "-o", body.string(), "--max-time", "20", s.base + "/index.html"});
  EXPECT_NE(headers.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Type: text/html\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Connection: close\r\n"), std::string::npos) << headers;
  // Both files are opened in binary mode for a byte-for-byte comparison. The source file is the
  // reference twice: for what the server sent and for what callback_page() returns.
  std::ifstream page_file(std::filesystem::path(KIV_SOURCE_DIR) / "desktop/kiv_auth/resources/pkce_index.html", std::ios::binary);
  std::ifstream served(body, std::ios::binary);
  std::stringstream a, b;
  a << page_file.rdbuf();
  b << served.rdbuf();
  EXPECT_EQ(b.str(), a.str());
  EXPECT_EQ(callback_page(), a.str());
  // Ends the server.
  curl_status({s.base + "/oauth/callback?code=c&state=S"});
  EXPECT_TRUE(s.result());
}

TEST(CallbackServer, FailedCallbacksRedirectToTheErrorPage) {
  // One callback with the two views of its failure: location_query is what the browser gets, kind
  // and message are what the caller of recv_code gets. The error description appears only in the
  // message, not in the redirect.
  struct Row {
    std::string query;  // after "/oauth/callback"
    std::string location_query;
    Error::Kind kind;
    std::string message;
  };
  // Each query carries the right state, which is why these failures end the log-in. An error wins
  // over a code sent with it, a missing description becomes "", and quotes and line breaks are
  // escaped in the message. In the last row "code" has no value and counts as missing.
  const Row rows[] = {
      {"?error=access_denied&error_description=User%20cancelled&state=S", "?error=access_denied",
       Error::Kind::OAuthCustomError,
       "OAuth error: error occurred during authorization: \"access_denied\", \"User cancelled\""},
      {"?state=S&error=access%20denied", "?error=access%20denied", Error::Kind::OAuthCustomError,
       "OAuth error: error occurred during authorization: \"access denied\", \"\""},
      {"?error=x&code=c&state=S&error_description=say%20%22no%22%0A", "?error=x", Error::Kind::OAuthCustomError,
       "OAuth error: error occurred during authorization: \"x\", \"say \\\"no\\\"\\n\""},
      {"?state=S", "?error=missing%20required%20query%20parameters", Error::Kind::OAuthCustomError,
       "OAuth error: missing code and/or state in the query parameters"},
      {"?code&state=S", "?error=missing%20required%20query%20parameters", Error::Kind::OAuthCustomError,
       "OAuth error: missing code and/or state in the query parameters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    // Each row ends its log-in, so each needs a new server.
    auto s = Server::start("S");
    EXPECT_EQ(curl_status({s.base + "/oauth/callback" + row.query}), "302 " + s.base + "/index.html" + row.location_query + "\n");
    auto r = s.result();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), row.kind);
    EXPECT_EQ(r.error().message(), row.message);
  }
}

// Any process on this machine can reach the port: a callback without this log-in's state gets
// the error page, ends nothing and never shows the state; the browser's own callback afterwards
// still logs in.
TEST(CallbackServer, ACallbackWithoutTheLogInsStateIsIgnored) {
  const std::string expected = "EXPECTEDst";
  base::log::ScopedCapture capture;
  auto s = Server::start(expected);
  struct Row {
    std::string query;  // after "/oauth/callback"
    std::string location_query;
  };
  // The state has to match in full: the third row appends one "x" to the right value and is still
  // a mismatch. A missing state, a wrong state and an empty query each get their own error text,
  // and an error parameter without the right state does not cancel the log-in either.
  const Row rows[] = {
      {"?code=x&state=WRONG", "?error=state%20mismatch"},
      {"?code=x&state=expectedST", "?error=state%20mismatch"},  // letter case counts
      {"?code=x&state=" + expected + "x", "?error=state%20mismatch"},
      {"?error=access_denied", "?error=missing%20required%20query%20parameters"},
      {"?error=access_denied&state=WRONG", "?error=state%20mismatch"},
      {"?code=x", "?error=missing%20required%20query%20parameters"},
      {"", "?error=query%20parameters%20are%20missing"},
  };
  std::vector<std::string> urls;
  std::string expected_answers;
  for (const auto& row : rows) {
    urls.push_back(s.base + "/oauth/callback" + row.query);
    expected_answers += "302 " + s.base + "/index.html" + row.location_query + "\n";
  }
  EXPECT_EQ(curl_status(urls), expected_answers);
  // Separate connections too, each after the log-in ignored the last.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(curl_status({s.base + "/oauth/callback" + row.query}),
              "302 " + s.base + "/index.html" + row.location_query + "\n");
  }
  // The port must still accept connections here, which shows that none of the callbacks above
  // ended the log-in before the right one arrives.
  EXPECT_FALSE(refused(s.port));
  EXPECT_EQ(curl_status({s.base + "/oauth/callback?code=right&state=" + expected}), "302 " + s.base + "/index.html\n");
  EXPECT_EQ(s.result().value(), "right");

  std::size_t ignored = 0;
  for (const auto& r : capture.records()) {
    if (r.message == "Ignored a callback that does not belong to this log-in") {
      ++ignored;
      EXPECT_EQ(r.level, base::log::Level::Warn);
    }
    if (r.message == "Received code and state") continue;  // the right one, once it has ended the log-in
    // The row with the extra "x" contains the expected state, so this also fails if the server
    // logs the state or query it received, not only the one it expects.
    EXPECT_EQ(r.message.find(expected), std::string::npos) << r.message;
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find(expected), std::string::npos) << r.message << " " << f.name;
  }
  // The rows were sent once in a single curl run and once one by one: 7 rows, 14 warnings.
  EXPECT_EQ(ignored, 2 * std::size(rows));
}

// A loopback connection that sends `head` (the start of a request, never finished) and then
// waits: true once the server has closed it.
struct StalledSocket : IdleSocket {
  StalledSocket(std::uint16_t port, std::string_view head) : IdleSocket(port) {
    if (!head.empty()) {
      // MSG_NOSIGNAL matters if the server has already dropped this connection: send then returns
      // an error that the check reports, where SIGPIPE would kill the whole test process.
      EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    }
  }
  bool closed_by_server() const {
    char byte;
    // MSG_DONTWAIT keeps the call from blocking and MSG_PEEK leaves any data in place, so the
    // check can be repeated in a polling loop. A result of 0 is an orderly close, an error such as
    // a reset counts as closed too, and EAGAIN or EWOULDBLOCK means the connection is still open
    // with nothing to read.
    ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
};

TEST(CallbackServer, HalfOpenConnectionsNeitherEndNorHoldUpTheLogIn) {
  base::log::ScopedCapture capture;
  auto s = Server::start("S");
  // Held by pointer because a growing vector would copy the sockets themselves, and destroying the
  // old copies would close descriptors still in use.
  std::vector<std::unique_ptr<StalledSocket>> stalled;
  for (int i = 0; i < 100; ++i) {
    // Even indices send nothing at all and odd ones stop in the middle of the request line, so
    // both kinds of unfinished request are among those kept and those dropped.
    stalled.push_back(std::make_unique<StalledSocket>(s.port, i % 2 ? "GET /oauth/callback?code=x&st" : ""));
  }
  // A wrong state and a stray error still get their page at once, and end nothing.
  EXPECT_EQ(curl_status({s.base + "/oauth/callback?code=x&state=T", s.base + "/oauth/callback?error=access_denied"}),
            "302 " + s.base + "/index.html?error=state%20mismatch\n302 " + s.base +
                "/index.html?error=missing%20required%20query%20parameters\n");
  // The server holds no more than its limit: the rest were dropped, oldest first.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!stalled[83]->closed_by_server() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::size_t open = 0;
  for (const auto& socket : stalled) open += socket->closed_by_server() ? 0 : 1;
  EXPECT_LE(open, MAX_CONNECTIONS);
  // Of 100 sockets, 0 to 83 must be closed, so only the 16 newest, 84 to 99, may still be open.
  // The wait above could watch 83 alone because connections are dropped oldest first.
  for (int i = 0; i < 84; ++i) EXPECT_TRUE(stalled[i]->closed_by_server()) << i;

  EXPECT_EQ(curl_status({s.base + "/oauth/callback?code=right&state=S"}), "302 " + s.base + "/index.html\n");
  EXPECT_EQ(s.result().value(), "right");
  // Dropping stalled connections is expected behaviour, so it may not be logged at Error level.
  for (const auto& r : capture.records()) EXPECT_NE(r.level, base::log::Level::Error) << r.message;
}

// A fake OIDC service for the two calls the flow makes; it checks what a real one would.
class FakeClient : public PkceClient {
 public:
  std::string challenge;  // the code_challenge of the authorize URL, once known
  // Mutable, together with mu, because the client's methods are const. The calls are kept in
  // order: the registration is entry 0 and the token request entry 1.
  mutable std::vector<std::string> calls;
  mutable std::mutex mu;

  base::awaitable<std::expected<RegisterClientResponse, Error>> register_client(std::string redirect_uri,
                                                                                std::string issuer_url) const override {
    // The coroutine has no co_await, so the lock is never held across a suspension.
    std::lock_guard lock(mu);
    calls.push_back("register " + redirect_uri + " " + issuer_url);
    RegisterClientResponse r;
    r.output.client_id = "cid";
    r.output.client_secret = "csecret";
    r.output.client_secret_expires_at = 4102444800;  // 2100-01-01
    co_return r;
  }
  base::awaitable<std::expected<CreateTokenResponse, Error>> create_token(CreateTokenArgs args) const override {
    std::lock_guard lock(mu);
    calls.push_back("token " + args.client_id + " " + args.client_secret + " " + args.redirect_uri + " " + args.code);
    // Derives the challenge again from the verifier sent with the code. This ties the token
    // request to the authorize URL: a verifier from another registration makes finish fail.
    if (generate_code_challenge(args.code_verifier) != challenge) {
      co_return std::unexpected(Error::oauth_custom_error("the verifier does not match the challenge"));
    }
    CreateTokenResponse r;
    r.output.access_token = "access-SENTINEL";
    r.output.refresh_token = "refresh-SENTINEL";
    r.output.expires_in = 3600;
    co_return r;
  }
};

// Member order matters: dir must exist before data_home takes its path, and the environment
// variable is set before globals is built. Destruction runs the other way, so the directory goes
// last.
struct LoginFixture : ::testing::Test {
  test_support::TempDir dir;
  test_support::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
  kiv_settings::testing::ScopedGlobals globals;
  FakeClient client;

  std::filesystem::path db() const { return dir / "orvane-tavi" / "data.sqlite3"; }
  // Prints one key per line, so a single entry reads as the key plus a line break and an empty
  // table as "".
  std::string rows() { return kiv_settings::testing::sqlite3_cli(db(), "SELECT key FROM auth_kv ORDER BY key;"); }

  // Registers with the fake client and returns a registration ready for finish. With no timeout
  // given, the registration uses its own default, which a test below expects to be 180 seconds.
  PkceRegistration start(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    auto reg = base::block_on(PkceRegistration::register_(client, Region("eu-west-1"), "https://issuer.test/start", timeout));
    EXPECT_TRUE(reg);
    auto query = reg->url().substr(reg->url().find('?') + 1);
    // Takes the challenge from the URL as the authorize page would. It has to be set before finish
    // runs, because create_token compares against it.
    client.challenge = base::form_urlencoded::last_values(query).at("code_challenge");
    reg->set_result_page_grace(0ms);
    return std::move(*reg);
  }
};

TEST_F(LoginFixture, RegistersFinishesAndStoresTokenAndRegistration) {
  base::log::ScopedCapture capture;
  auto reg = start();
  const std::string host = "127.0.0.1:" + std::to_string(reg.port());
  EXPECT_EQ(reg.redirect_uri(), "http://" + host + "/oauth/callback");
  EXPECT_EQ(reg.timeout(), 180s);
  const std::string url = reg.url();
  // rfind with position 0 can match only at the start, so a result of 0 means the URL begins with
  // this text. The comparison stops at code_challenge=, whose value differs on each run; the
  // ending is checked separately.
  EXPECT_EQ(url.rfind("https://oidc.eu-west-1.orvanecloud.com/authorize?response_type=code&client_id=cid&redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A" +
                          std::to_string(reg.port()) + "%2Foauth%2Fcallback&scopes=sayloom%3Acompletions%20sayloom%3Aanalysis%20sayloom%3Aconversations&state=" +
                          reg.state() + "&code_challenge=",
                      0),
            0u)
      << url;
  EXPECT_TRUE(url.ends_with("&code_challenge_method=S256")) << url;
  // Copied out before finish, which is called on the moved registration and leaves nothing to read
  // from it.
  auto state = reg.state();
  auto store = base::block_on(SecretStore::new_()).value();
  // Spawned and not awaited, because finish waits for the callback that the curl call on this
  // thread is about to send.
  auto done = base::spawn_joinable(std::move(reg).finish(client, store), "finish");
  // The browser: the authorize page sent it back with a code.
  EXPECT_EQ(curl_status({"http://" + host + "/oauth/callback?code=the-code&state=" + state}), "302 http://" + host + "/index.html\n");
  auto r = base::block_on(done.join()).value();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(client.calls.at(1), "token cid csecret http://" + host + "/oauth/callback the-code");

  auto token = mavrin_id::MavrinIdToken::from_json(base::block_on(store.get(mavrin_id::TOKEN_KEY)).value()->expose()).value().value();
  EXPECT_EQ(token.access_token.expose(), "access-SENTINEL");
  EXPECT_EQ(token.oauth_flow, mavrin_id::OAuthFlow::PKCE);
  EXPECT_EQ(token.start_url, "https://issuer.test/start");
  EXPECT_EQ(token.region, "eu-west-1");
  // The fake service grants 3600 seconds, so a token stored a moment ago must still be valid.
  EXPECT_FALSE(token.is_expired());
  auto device = mavrin_id::DeviceRegistration::from_json(
                    base::block_on(store.get(mavrin_id::DEVICE_REGISTRATION_KEY)).value()->expose())
                    .value();
  EXPECT_EQ(device.client_id, "cid");
  EXPECT_EQ(device.oauth_flow, mavrin_id::OAuthFlow::PKCE);
  EXPECT_EQ(device.region, "eu-west-1");
  for (const auto& rec : capture.records()) {
    for (const auto& f : rec.fields) EXPECT_EQ(f.value.find("SENTINEL"), std::string::npos) << rec.message;
  }
}

TEST_F(LoginFixture, TimeOutStoresNothingAndClosesThePort) {
  auto reg = start(300ms);
  auto port = reg.port();
  auto store = base::block_on(SecretStore::new_()).value();
  // A connected client that stays silent must not keep the log-in alive past its 300 ms.
  IdleSocket idle(port);
  auto r = base::block_on(std::move(reg).finish(client, store));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::OAuthTimeout);
  EXPECT_EQ(rows(), "");
  EXPECT_TRUE(refused(port));
  EXPECT_EQ(client.calls.size(), 1u);  // no token was asked for
}

TEST_F(LoginFixture, ARefusedRegistrationSaveIsLoggedButARefusedTokenSaveFails) {
  // Opened before the trigger is created, because the trigger needs the auth_kv table to exist.
  auto store = base::block_on(SecretStore::new_()).value();
  // The trigger aborts inserts of the registration key only, so the token can still be written to
  // the same table.
  kiv_settings::testing::sqlite3_cli(db(), "CREATE TRIGGER no_reg BEFORE INSERT ON auth_kv WHEN NEW.key = "
                                           "'sayloom:odic:device-registration' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  {
    base::log::ScopedCapture capture;
    auto reg = start();
    auto host = "127.0.0.1:" + std::to_string(reg.port());
    auto state = reg.state();
    auto done = base::spawn_joinable(std::move(reg).finish(client, store), "finish");
    curl_status({"http://" + host + "/oauth/callback?code=c&state=" + state});
    ASSERT_TRUE(base::block_on(done.join()).value());
    // The token was stored although the registration was refused: losing the registration is only
    // logged and the log-in still succeeds.
    EXPECT_EQ(rows(), "sayloom:odic:token\n");
    EXPECT_TRUE(capture.contains("Failed to store pkce registration to secret store"));
  }
  // Reverses the roles: the registration may now be written and the token may not. Clearing the
  // table removes the token left by the first half.
  kiv_settings::testing::sqlite3_cli(db(), "DROP TRIGGER no_reg; DELETE FROM auth_kv; CREATE TRIGGER no_token BEFORE "
                                           "INSERT ON auth_kv WHEN NEW.key = 'sayloom:odic:token' BEGIN SELECT "
                                           "RAISE(ABORT, 'refused'); END;");
  base::log::ScopedCapture capture;
  auto reg = start();
  auto host = "127.0.0.1:" + std::to_string(reg.port());
  auto state = reg.state();
  auto done = base::spawn_joinable(std::move(reg).finish(client, store), "finish");
  curl_status({"http://" + host + "/oauth/callback?code=c&state=" + state});
  auto r = base::block_on(done.join()).value();
  ASSERT_FALSE(r);
  // The failure is reported as a settings error and not as an OAuth one, since the exchange itself
  // went through.
  EXPECT_EQ(r.error().kind(), Error::Kind::Setting);
  EXPECT_TRUE(capture.contains("Failed to store mavrin id token"));
}

TEST_F(LoginFixture, WithoutAStoreNothingIsStored) {
  auto reg = start();
  auto host = "127.0.0.1:" + std::to_string(reg.port());
  auto state = reg.state();
  auto done = base::spawn_joinable(std::move(reg).finish(client, std::nullopt), "finish");
  curl_status({"http://" + host + "/oauth/callback?code=c&state=" + state});
  ASSERT_TRUE(base::block_on(done.join()).value());
  // Not even the database file may appear. No SecretStore is opened in this test and the data
  // directory is new, so any file here would come from the log-in.
  EXPECT_FALSE(std::filesystem::exists(db()));
}

// The browser log-in against the fake token service, curl as the browser: its authorize page
// redirects to the loopback callback, and its token endpoint checks the verifier against the
// challenge and the redirect URI.
TEST(PkceLogin, LogsInThroughTheTokenServicesAuthorizePage) {
  testdata::LoginEnv env;
  base::log::ScopedCapture capture;
  // With neither an issuer URL nor a region given, the defaults apply; the checks below compare
  // against DEFAULT_START_URL and DEFAULT_REGION.
  auto started = base::block_on(start_pkce_authorization(std::nullopt, std::nullopt));
  ASSERT_TRUE(started) << started.error().to_verbose_string();
  auto& reg = started->registration;
  const std::string port = std::to_string(reg.port());
  const std::string redirect = "http://127.0.0.1:" + port + "/oauth/callback";
  EXPECT_EQ(reg.url().rfind(env.fake.url() + "/authorize?response_type=code&client_id=fake%2Dclient%2Did&redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A" +
                                port + "%2Foauth%2Fcallback&scopes=sayloom%3Acompletions%20sayloom%3Aanalysis%20sayloom%3Aconversations&state=",
                            0),
            0u)
      << reg.url();
  EXPECT_EQ(reg.issuer_url(), mavrin_id::DEFAULT_START_URL);
  EXPECT_EQ(reg.region().as_ref(), mavrin_id::DEFAULT_REGION);
  EXPECT_EQ(reg.timeout(), 180s);
  // Compared as text, so the order of the JSON keys counts as well as their values. The redirect
  // URI registered here must be the one the token request repeats later.
  EXPECT_EQ(env.requests("/client/register").at(0)["body"],
            R"({"clientName":"Orvane Tavi Developer for command line","clientType":"public","grantTypes":["authorization_code","refresh_token"],"issuerUrl":")" +
                std::string(mavrin_id::DEFAULT_START_URL) + R"(","redirectUris":[")" + redirect +
                R"("],"scopes":["sayloom:completions","sayloom:analysis","sayloom:conversations"]})");

  reg.set_result_page_grace(0ms);
  const auto url = reg.url();
  const auto store = env.store();
  // started stays in scope until the task is joined, so the client it holds outlives finish.
  auto done = base::spawn_joinable(std::move(reg).finish(*started->client, store), "finish");
  test_support::TempDir out;
  // With -L one curl run makes the whole trip: authorize page, callback, result page. The final
  // URL has no error query, which shows that the callback was accepted.
  EXPECT_EQ(run({"curl", "-s", "-L", "--cacert", test_support::pki().ca1.string(), "--max-time", "30", "-o",
                 (out / "page").string(), "-w", "%{http_code} %{url_effective}", url}),
            "200 http://127.0.0.1:" + port + "/index.html");
  auto r = base::block_on(done.join()).value();
  ASSERT_TRUE(r) << r.error().to_verbose_string();

  const auto token = mavrin_id::MavrinIdToken::from_json(env.stored(mavrin_id::TOKEN_KEY).value()).value().value();
  EXPECT_TRUE(token.access_token.expose().starts_with("fake-access-token-"));
  EXPECT_EQ(token.oauth_flow, mavrin_id::OAuthFlow::PKCE);
  EXPECT_EQ(token.start_url, mavrin_id::DEFAULT_START_URL);
  EXPECT_EQ(token.region, mavrin_id::DEFAULT_REGION);
  const auto device = mavrin_id::DeviceRegistration::from_json(env.stored(mavrin_id::DEVICE_REGISTRATION_KEY).value()).value();
  EXPECT_EQ(device.client_id, "fake-client-id");
  EXPECT_EQ(device.oauth_flow, mavrin_id::OAuthFlow::PKCE);
  const auto exchange = env.requests("/token").at(0)["body"].get<std::string>();
  EXPECT_NE(exchange.find(R"("grantType":"authorization_code")"), std::string::npos) << exchange;
  EXPECT_NE(exchange.find(R"("redirectUri":")" + redirect + "\""), std::string::npos) << exchange;
  EXPECT_TRUE(refused(static_cast<std::uint16_t>(std::stoi(port))));
  // The code the authorize page gave never reaches the log.
  for (const auto& rec : capture.records()) {
    EXPECT_EQ(rec.message.find("fake-auth-code"), std::string::npos) << rec.message;
    for (const auto& f : rec.fields) EXPECT_EQ(f.value.find("fake-auth-code"), std::string::npos) << f.name;
  }
}

TEST(PkceLogin, ATimeOutStoresNothingAndARegionMustBeAHostLabel) {
  testdata::LoginEnv env;
  OidcPkceClient client(mavrin_id::client(Region("na-east-1")));
  auto reg = base::block_on(PkceRegistration::register_(client, Region("na-east-1"), "https://issuer.test/start", 300ms));
  ASSERT_TRUE(reg);
  const auto port = reg->port();
  auto r = base::block_on(std::move(*reg).finish(client, env.store()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::OAuthTimeout);
  EXPECT_EQ(env.sql("SELECT COUNT(*) FROM auth_kv;"), "0\n");
  EXPECT_TRUE(refused(port));
  EXPECT_TRUE(env.requests("/token").empty());

  // Taken after the timed-out log-in, whose own registration has already reached the fake service.
  const std::size_t before = env.fake.requests().size();
  // The region becomes part of the service's host name. Here the slash would end that name early
  // and "#" would turn the rest into a fragment, so the request would go to a different host.
  auto bad = base::block_on(start_pkce_authorization(std::nullopt, "x.evil.example/#"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::Security);
  auto bad_reg = base::block_on(PkceRegistration::register_(client, Region("a/b"), "https://issuer.test/start", std::nullopt));
  ASSERT_FALSE(bad_reg);
  EXPECT_EQ(bad_reg.error().kind(), Error::Kind::Security);
  // An unchanged count shows that both bad regions were refused before anything was sent.
  EXPECT_EQ(env.fake.requests().size(), before);
}

}  // namespace
}  // namespace kiv_auth::pkce
