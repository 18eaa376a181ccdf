/*
 * Checks the spec scheme end to end: requests go through handle, while one local TLS process plays
 * both spec servers and the signer. The server fixture builds a client, a cookie-signing context
 * and a Backend and installs that backend; a case then writes routes to a JSON file, sends
 * requests and reads the hits file to see who was asked. Cache and backend are process-wide, so a
 * changed route or token shows up only after a clear or once a failed fill expires. A case that
 * locks the cache must release the guard before the next clear or request.
 */
#include "kiv_desktop/protocol/spec.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/form_urlencoded.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "kiv_request/cardo_request.hpp"
#include "kiv_request/client.hpp"
#include "kiv_request/cookie.hpp"
#include "kiv_request/tls.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_desktop::protocol::spec {
namespace {

using nlohmann::json;
using kiv_auth::mavrin_id::MavrinIdToken;

// A log-in token whose identity has the start URL `start_url`.
MavrinIdToken token_from(std::string_view start_url) {
  // Only the start URL is filled in; the other fields keep their defaults, so the cases tell staff
  // from non-staff by this value alone.
  MavrinIdToken t;
  t.start_url = std::string(start_url);
  return t;
}

// Routes and recorded hits are keyed by host as well as path, so distinct names let one process
// answer differently for each role.
constexpr const char* kStaffHost = "other.test";  // the second server; the first is 127.0.0.1
constexpr const char* kSignHost = "cardo-sign.test";

// Empties the process-wide cache before and after a case.
struct SpecCacheTest : ::testing::Test {
  SpecCacheTest() { base::block_on(clear_index_cache()); }
  ~SpecCacheTest() override {
    base::block_on(clear_index_cache());
    // Runs after the derived fixture's members are gone, while the installed backend may still
    // hold lambdas that capture that fixture. Restoring the built-in backend keeps later code from
    // calling them.
    set_backend_for_tests(nullptr);
  }
};

TEST_F(SpecCacheTest, ClearEmptiesTheCacheAndFailedFillsGoStale) {
  IndexCache& cache = INDEX_CACHE();
  const base::Instant t0{};
  // An absent list is stale whatever the time, which is what makes the first request fetch.
  EXPECT_TRUE(cache.stale(t0));
  {
    // The guard lives in its own block because clear_index_cache, called further down, waits for
    // the same mutex.
    auto guard = base::block_on(cache.mutex.lock());
    cache.indexes.emplace();
    cache.indexes->push_back(SpecIndexMeta{{*base::Url::parse("https://a.test"), AuthType::Plain}, {{"ls"}, {}}});
    cache.filled_at = t0;
  }
  EXPECT_FALSE(cache.stale(t0 + std::chrono::hours(24)));  // successes never expire
  {
    auto guard = base::block_on(cache.mutex.lock());
    // filled_at stays at t0, so a single failed entry puts the whole list, including the good
    // entry before it, under the time limit.
    cache.indexes->push_back(std::unexpected(base::Error("down")));
  }
  // The limit is inclusive: at 59 seconds the list is still used, at exactly 60 it is stale.
  EXPECT_FALSE(cache.stale(t0 + FAILED_INDEX_TTL - std::chrono::seconds(1)));
  EXPECT_TRUE(cache.stale(t0 + FAILED_INDEX_TTL));
  base::block_on(clear_index_cache());
  // Clearing leaves the list absent, not present and empty; a present, empty list would hold no
  // error and so would never be fetched again.
  EXPECT_FALSE(cache.indexes.has_value());
}

TEST(SpecIndexJson, ParseTable) {
  // std::nullopt marks text that must be rejected. An unknown key may repeat ("x" occurs twice),
  // but a repeated "completions" is an error, as is a missing key, a non-string element or an
  // outer array without exactly two members.
  const std::pair<std::string_view, std::optional<SpecIndex>> cases[] = {
      {R"({"completions":["ls"],"diffVersionedCompletions":["git"]})", SpecIndex{{"ls"}, {"git"}}},
      {R"({"x":{"y":1},"completions":[],"diffVersionedCompletions":[],"x":2})", SpecIndex{}},
      {R"([["a","b"],["c"]])", SpecIndex{{"a", "b"}, {"c"}}},
      {R"({"completions":["ls"]})", std::nullopt},
      {R"({"completions":["ls"],"completions":["x"],"diffVersionedCompletions":[]})", std::nullopt},
      {R"({"completions":[1],"diffVersionedCompletions":[]})", std::nullopt},
      {R"({"completions":"ls","diffVersionedCompletions":[]})", std::nullopt},
      {R"([["a"]])", std::nullopt},
      {R"([["a"],[],[]])", std::nullopt},
      {R"("index")", std::nullopt},
      {R"({"completions":[],)", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse_index(text);
    if (want) {
      // Stops the case here on failure, because the next line dereferences got. The message's
      // got.error() is evaluated only when the assertion fails, so an error is there to read.
      ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message();
      EXPECT_EQ(*got, *want) << text;
    } else {
      EXPECT_FALSE(got.has_value()) << text;
    }
  }
  EXPECT_EQ(index_to_json(SpecIndex{{"a", "\xc3\xa9"}, {}}), "{\"completions\":[\"a\",\"\xc3\xa9\"],\"diffVersionedCompletions\":[]}");
}

// One HTTPS fake on 127.0.0.1 standing for the public server (127.0.0.1), the staff server
// (other.test) and the signer (cardo-sign.test), with routes the case writes.
struct SpecServerTest : SpecCacheTest {
  // Declared first because the two paths below are built from it, and destroyed last, so the
  // directory outlives the server that is given files in it.
  test_support::TempDir dir;
  std::filesystem::path routes_file = dir.path() / "routes.json";
  std::filesystem::path hits_file = dir.path() / "hits.jsonl";
  std::unique_ptr<test_support::TlsServer> server;
  std::optional<kiv_request::Client> client;
  // Shared with the backend's cardo function, so a case can replace load_cookies here and the next
  // signed request uses the replacement.
  std::shared_ptr<kiv_request::cardo::CardoContext> cardo;
  // Kept non-const: the installed pointer refers to this same object, so a case can still change
  // fill_limit or client before its first request.
  std::shared_ptr<Backend> b;
  // What the token store answers.
  std::expected<std::optional<MavrinIdToken>, base::Error> token = std::optional(token_from(kiv_auth::mavrin_id::STAFF_START_URL));
  int cookie_loads = 0;

  SpecServerTest() {
    // Written before the server starts, so that the path passed as --routes already names a valid
    // JSON file.
    set_routes(json::object());
    test_support::TlsServer::Options o{test_support::pki().cert1, test_support::pki().key1};
    o.script = std::filesystem::path(KIV_TESTDATA_DIR) / "spec_server.py";
    o.extra_args = {"--routes", routes_file.string(), "--hits", hits_file.string()};
    server = std::make_unique<test_support::TlsServer>(o);

    kiv_request::tls::TrustSources trust;
    // The server presents cert1, so the clients are given the test authority ca1 to verify it
    // against.
    trust.custom_cert = test_support::pki().ca1;
    auto tls = kiv_request::tls::TlsConfig::build(trust);
    auto shared = kiv_request::shared_client_options(tls);
    // The .test names exist in no public DNS; these entries lead the client to the local server
    // instead.
    shared.resolve = server->resolve_entries();
    client.emplace(shared);
    // One jar goes to both the client options and the context. It belongs to the fixture and not
    // to the index cache, so signed cookies survive clear_index_cache.
    auto jar = std::make_shared<kiv_request::CookieJar>();
    auto cardo_options = kiv_request::cardo::client_options(jar, {"cardo-auth.test", kSignHost});
    cardo_options.tls = tls;
    cardo_options.resolve = server->resolve_entries();
    cardo = std::make_shared<kiv_request::cardo::CardoContext>(kiv_request::cardo::CardoContext{
        kiv_request::Client(cardo_options), jar, *base::Url::parse(server->url("/sign", kSignHost)), [this] {
          // Counts loader calls, which lets a case prove that a later fill did not need the login
          // cookie again.
          ++cookie_loads;
          kiv_request::cardo::CardoCookies c;
          c.cookies.emplace_back(*base::Url::parse("https://cardo-sign.test/"),
                                 *kiv_request::Cookie::parse("login=ok; Path=/; Secure"));
          return std::expected<kiv_request::cardo::CardoCookies, kiv_request::cardo::CardoError>(std::move(c));
        }});

    b = std::make_shared<Backend>();
    // The order is part of the contract: the cases read the staff server's cache entry as element
    // 1.
    b->cdns = {{*base::Url::parse(server->url("")), AuthType::Plain},
               {*base::Url::parse(server->url("", kStaffHost)), AuthType::Cardo}};
    b->client = [this] { return client; };
    // The lambda holds its own reference to the context, so the context lives as long as the
    // backend does.
    b->cardo = [c = cardo](base::Url url) -> base::awaitable<std::expected<kiv_request::Response, base::Error>> {
      auto op = kiv_request::cardo::cardo_request_with(*c, std::move(url));
      auto r = co_await std::move(op);
      // The signing error is turned into the scheme's error type here; its text is what the cases
      // later find in the cache and the log.
      if (!r) co_return std::unexpected(base::Error::from(r.error()));
      co_return std::move(*r);
    };
    // Reads the member at call time, so a case can assign another token between two fills.
    b->token = [this]() -> base::awaitable<std::expected<std::optional<MavrinIdToken>, base::Error>> { co_return token; };
    set_backend_for_tests(b);
  }

  // The temporary stream is closed at the end of the statement, so the whole file is on disk
  // before the next request. Cases call this again midway and expect the same server to give the
  // new answers.
  void set_routes(const json& routes) { std::ofstream(routes_file) << routes.dump(); }
  // A route maps to an array of candidate answers; this one has a single entry, whose body is the
  // JSON dumped to a string.
  static json ok(const json& body_json) { return json::array({{{"status", 200}, {"body", body_json.dump()}}}); }

  // Matches the path alone; the query is recorded in a field of its own, so "/git.js" also finds a
  // request that carried one.
  std::vector<json> hits(std::string_view host, std::string_view path) const {
    std::vector<json> out;
    for (const auto& line : test_support::whole_lines(hits_file)) {
      auto j = json::parse(line);
      if (j["host"] == host && j["path"] == path) out.push_back(j);
    }
    return out;
  }

  // Runs the handler to completion on the calling thread. A null context is enough because the
  // handler reads only the request's path. A handler error becomes a 500 with the error text as
  // body, so a 500 in these cases means that handle failed, not that it answered with that status.
  webview_shell::http::Response fetch(std::string uri) {
    webview_shell::http::Request request;
    request.uri = std::move(uri);
    auto r = base::block_on(handle(nullptr, std::move(request), webview::window_id::AUTOCOMPLETE_ID));
    if (!r) return webview_shell::http::Response{500, {}, webview_shell::http::Body(r.error().message())};
    return std::move(*r);
  }
};

json index_of(std::vector<std::string> completions, std::vector<std::string> diff = {}) {
  return {{"completions", completions}, {"diffVersionedCompletions", diff}};
}

TEST_F(SpecServerTest, MergesBothServersAndFetchesEachOnceForParallelRequests) {
  set_routes({{"127.0.0.1 /index.json", ok(index_of({"ls", "git"}, {"ls"}))},
              {"other.test /index.json", ok(index_of({"internal-tool", "git"}, {"git", "ls"}))}});
  auto both = base::block_on([this]() -> base::awaitable<std::pair<std::string, std::string>> {
    auto a = base::spawn_joinable(
        [this]() -> base::awaitable<std::string> { co_return std::string(fetch("spec://localhost/index.json").body.text()); }(), "a");
    auto b2 = base::spawn_joinable(
        [this]() -> base::awaitable<std::string> { co_return std::string(fetch("spec://localhost/index.json?x=1").body.text()); }(), "b");
    auto ja = a.join();
    auto ra = co_await std::move(ja);
    auto jb = b2.join();
    auto rb = co_await std::move(jb);
    co_return std::pair(ra.value_or(""), rb.value_or(""));
  }());
  // "git" is in both indexes and appears once. The versioned lists ["ls"] and ["git","ls"] merge
  // to ["git","ls"], sorted and not in server order.
  const std::string want = R"({"completions":["git","internal-tool","ls"],"diffVersionedCompletions":["git","ls"]})";
  EXPECT_EQ(both.first, want);
  EXPECT_EQ(both.second, want);
  // One hit per server for two requests: whichever came second waited for the fill or found it
  // done.
  EXPECT_EQ(hits("127.0.0.1", "/index.json").size(), 1u);
  EXPECT_EQ(hits(kStaffHost, "/index.json").size(), 1u);

  auto r = fetch("spec://localhost/index.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(hits("127.0.0.1", "/index.json").size(), 1u);

  // A clear makes the next request fetch again.
  base::block_on(clear_index_cache());
  fetch("spec://localhost/index.json");
  EXPECT_EQ(hits("127.0.0.1", "/index.json").size(), 2u);
}

TEST_F(SpecServerTest, SpecFilesComeFromTheServerThatListsThem) {
  // "git" is listed by both servers and must come from staff, "ls" only by the public one.
  // "/a.js.js" belongs to no listed name, so it goes to the public server with its path unchanged.
  set_routes({{"127.0.0.1 /index.json", ok(index_of({"git", "ls"}))},
              {"other.test /index.json", ok(index_of({"git", "internal-tool"}))},
              {"127.0.0.1 /ls.js", json::array({{{"body", "ls spec"}}})},
              {"127.0.0.1 /a.js.js", json::array({{{"body", "a"}}})},
              {"other.test /git.js", json::array({{{"body", "staff git"}, {"headers", {{"Content-Type", "text/javascript; charset=utf-8"}}}}})},
              {"other.test /moved.js", json::array({{{"status", 302}, {"headers", {{"Location", server->url("/ls.js")}}}}})}});
  auto git = fetch("spec://localhost/git.js?v=1");
  EXPECT_EQ(git.status, 200);
  EXPECT_EQ(git.body.text(), "staff git");
  EXPECT_EQ(git.headers.get("Content-Type"), "text/javascript; charset=utf-8");
  // The page's "?v=1" is not passed on to the spec server.
  EXPECT_EQ(hits(kStaffHost, "/git.js").at(0)["query"], "");

  auto ls = fetch("spec://localhost/ls.js");
  EXPECT_EQ(ls.body.text(), "ls spec");
  // The ls.js route names no content type, so the JavaScript default is expected, whereas git.js
  // above keeps the type its route sent.
  EXPECT_EQ(ls.headers.get("Content-Type"), "application/javascript");
  EXPECT_EQ(fetch("spec://localhost/a.js.js").body.text(), "a");

  // Listed nowhere: the public server's 404 fails the request.
  auto missing = fetch("spec://localhost/nope.js");
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.text().find("404"), std::string_view::npos) << missing.body.text();
  EXPECT_EQ(hits("127.0.0.1", "/nope.js").size(), 1u);
  // The index path is matched by exact case; this one is treated as a spec file, for which the
  // public server has no route.
  EXPECT_EQ(fetch("spec://localhost/INDEX.JSON").status, 500);

  // The corporate-auth client returns a redirect to elsewhere; it is an error, never a spec.
  set_routes({{"127.0.0.1 /index.json", ok(index_of({}))}, {"other.test /index.json", ok(index_of({"moved"}))},
              {"other.test /moved.js", json::array({{{"status", 302}, {"headers", {{"Location", server->url("/ls.js")}}}}})}});
  // Without this the cached index, which does not list "moved", would send the request to the
  // public server.
  base::block_on(clear_index_cache());
  auto moved = fetch("spec://localhost/moved.js");
  EXPECT_EQ(moved.status, 500);
  EXPECT_NE(moved.body.text().find("302"), std::string_view::npos) << moved.body.text();
  // The one hit is from the ls.js request above. A followed redirect would have made it two.
  EXPECT_TRUE(hits("127.0.0.1", "/ls.js").size() == 1u);
}

TEST_F(SpecServerTest, StaffServerSignsOnForbiddenAndKeepsTheCookies) {
  const std::string target = server->url("/index.json", kStaffHost);
  // "sig" occurs twice, and the last value, s2, must end up in the signature cookie; the staff
  // route below accepts only that one.
  const std::string signed_location = server->url("/done?policy=p1&kpid=k1&exp=99&sig=a%2Bb+c&sig=s2", kStaffHost);
  // The expected path: the first staff GET has no signature and gets 403, the signer sees login=ok
  // and redirects to signed_location, the cookies are taken from that URL's query, and the second
  // staff GET gets 200.
  set_routes({{"127.0.0.1 /index.json", ok(index_of({"ls"}))},
              {"other.test /index.json",
               json::array({{{"cookie", "Dravlin-Signature=s2"}, {"status", 200}, {"body", index_of({"internal-tool"}).dump()}},
                            {{"status", 403}}})},
              {"cardo-sign.test /sign", json::array({{{"cookie", "login=ok"}, {"status", 302}, {"headers", {{"Location", signed_location}}}},
                                                     {{"status", 401}}})}});
  EXPECT_EQ(fetch("spec://localhost/index.json").body.text(),
            R"({"completions":["internal-tool","ls"],"diffVersionedCompletions":[]})");
  auto signs = hits(kSignHost, "/sign");
  ASSERT_EQ(signs.size(), 1u);
  // The signer receives the URL that was refused, form-encoded in a single parameter.
  EXPECT_EQ(signs[0]["query"], "encodedTargetUrl=" + base::form_urlencoded::serialize(target));
  auto staff = hits(kStaffHost, "/index.json");
  ASSERT_EQ(staff.size(), 2u);
  std::string cookie = staff[1]["cookie"];
  for (auto part : {"Dravlin-Policy=p1", "Dravlin-Key-Pair-Id=k1", "Dravlin-Expiration=99", "Dravlin-Signature=s2"}) {
    EXPECT_NE(cookie.find(part), std::string::npos) << cookie;
  }
  EXPECT_EQ(cookie_loads, 1);

  // Signed cookies stay: the next fill succeeds on the first GET.
  base::block_on(clear_index_cache());
  fetch("spec://localhost/index.json");
  EXPECT_EQ(hits(kSignHost, "/sign").size(), 1u);
  // Two GETs in the first fill (refused, then signed) and one in the second make three.
  EXPECT_EQ(hits(kStaffHost, "/index.json").size(), 3u);
  EXPECT_EQ(cookie_loads, 1);
}

TEST_F(SpecServerTest, StaffServerFailuresBecomeItsIndexError) {
  set_routes({{"127.0.0.1 /index.json", ok(index_of({"ls"}))},
              {"other.test /index.json", json::array({{{"status", 403}}})},
              {"cardo-sign.test /sign", json::array({{{"status", 200}, {"body", "signed in, but no redirect"}}})}});
  // The signer answers without a location: no signed cookie, the last GET is refused again.
  base::log::ScopedCapture capture;
  EXPECT_EQ(fetch("spec://localhost/index.json").body.text(), R"({"completions":["ls"],"diffVersionedCompletions":[]})");
  // The refused GET is repeated once after the signer was asked, and not again after the second
  // refusal.
  EXPECT_EQ(hits(kStaffHost, "/index.json").size(), 2u);
  EXPECT_EQ(hits(kStaffHost, "/index.json")[1]["cookie"].get<std::string>().find("Dravlin"), std::string::npos);
  {
    // Scoped so that the lock is free again before the clear below, which would otherwise wait for
    // it forever.
    auto guard = base::block_on(INDEX_CACHE().mutex.lock());
    EXPECT_NE((*INDEX_CACHE().indexes)[1].error().message().find("403"), std::string::npos);
  }
  // No cookie file: the loader's error, and the signer is not asked.
  cardo->load_cookies = [] {
    return std::expected<kiv_request::cardo::CardoCookies, kiv_request::cardo::CardoError>(
        std::unexpected(kiv_request::cardo::CardoError::no_cookie_found()));
  };
  base::block_on(clear_index_cache());
  fetch("spec://localhost/index.json");
  // Still the one request of the first half: a failing cookie loader ends the attempt before the
  // signer is reached.
  EXPECT_EQ(hits(kSignHost, "/sign").size(), 1u);
  // Held until the case body ends, which is before the fixture's destructor clears the cache under
  // the same lock.
  auto guard = base::block_on(INDEX_CACHE().mutex.lock());
  EXPECT_EQ((*INDEX_CACHE().indexes)[1].error().message(),
            "Cardo error: no Cardo cookie found: run `cardoinit -s` to refresh the cookie");
  auto records = capture.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
    return r.message == "Failed to fetch spec index" && r.field("err").starts_with("Cardo error: ");
  }));
}

TEST_F(SpecServerTest, WhoIsAskedDependsOnTheToken) {
  set_routes({{"127.0.0.1 /index.json", ok(index_of({"ls"}))}, {"other.test /index.json", ok(index_of({"internal-tool"}))}});
  // Each row is the token store's answer and whether a failed load must be logged. Nobody logged
  // in and a non-staff start URL are normal and silent; a store error is logged, and the staff
  // server is skipped as well.
  const std::pair<std::expected<std::optional<MavrinIdToken>, base::Error>, bool> cases[] = {
      {std::optional<MavrinIdToken>{}, false},
      {std::optional(token_from(kiv_auth::mavrin_id::DEFAULT_START_URL)), false},
      {std::unexpected(base::Error("store locked")), true},
  };
  for (const auto& [answer, logs] : cases) {
    token = answer;
    base::log::ScopedCapture capture;
    // Needed in each round: with a cached list the token would not be looked at again.
    base::block_on(clear_index_cache());
    EXPECT_EQ(fetch("spec://localhost/index.json").body.text(), R"({"completions":["ls"],"diffVersionedCompletions":[]})");
    EXPECT_EQ(capture.contains("Failed to load auth"), logs);
    auto guard = base::block_on(INDEX_CACHE().mutex.lock());
    // A skipped server leaves no entry, so the size is one and not two with an error in the
    // second.
    EXPECT_EQ(INDEX_CACHE().indexes->size(), 1u);
  }
  EXPECT_TRUE(hits(kStaffHost, "/index.json").empty());
}

TEST_F(SpecServerTest, FailedIndexesAreServedEmptyAndFetchedAgainAfterAMinute) {
  auto clock = std::make_shared<base::ManualClock>();
  // Installed before the first fill, so filled_at and the later staleness checks use the same
  // manual time.
  base::ScopedClock scoped(clock);
  // The two servers fail in different ways: a 500 status is a fetch error, while a 200 whose body
  // lacks "diffVersionedCompletions" is a parse error. Each has its own log message.
  set_routes({{"127.0.0.1 /index.json", json::array({{{"status", 500}}})},
              {"other.test /index.json", json::array({{{"status", 200}, {"body", R"({"completions":[]})"}}})}});
  base::log::ScopedCapture capture;
  const std::string empty = R"({"completions":[],"diffVersionedCompletions":[]})";
  EXPECT_EQ(fetch("spec://localhost/index.json").body.text(), empty);
  EXPECT_TRUE(capture.contains("Failed to fetch spec index"));
  EXPECT_TRUE(capture.contains("Failed to parse spec index"));
  clock->advance(FAILED_INDEX_TTL - std::chrono::seconds(1));
  // Drops the records of the fill, so the count below covers only the request answered from the
  // cache.
  capture.sink().clear();
  EXPECT_EQ(fetch("spec://localhost/index.json").body.text(), empty);
  auto records = capture.records();
  // This lower-case message comes from merging, once per failed entry, so two failed servers give
  // two records even though nothing was fetched.
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.message == "failed to fetch spec index"; }), 2);
  EXPECT_EQ(hits("127.0.0.1", "/index.json").size(), 1u);

  set_routes({{"127.0.0.1 /index.json", ok(index_of({"ls"}))}, {"other.test /index.json", ok(index_of({"git"}))}});
  // 59 + 1 seconds reaches FAILED_INDEX_TTL exactly, and both servers are asked again.
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(fetch("spec://localhost/index.json").body.text(), R"({"completions":["git","ls"],"diffVersionedCompletions":[]})");
  EXPECT_EQ(hits("127.0.0.1", "/index.json").size(), 2u);
  clock->advance(std::chrono::hours(1));  // successes are kept
  fetch("spec://localhost/index.json");
  EXPECT_EQ(hits("127.0.0.1", "/index.json").size(), 2u);
}

TEST_F(SpecServerTest, AHungServerIsGivenUpWithinTheLimit) {
  // Long enough for the healthy server's TLS answer on a loaded machine under a sanitizer.
  b->fill_limit = std::chrono::seconds(2);
  // The staff answer takes 20 seconds against a limit of 2. The 10-second bound below tells giving
  // up from waiting, with room for a slow machine.
  set_routes({{"127.0.0.1 /index.json", ok(index_of({"ls"}))},
              {"other.test /index.json", json::array({{{"delay", 20}, {"body", index_of({"x"}).dump()}}})}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch("spec://localhost/index.json").body.text(), R"({"completions":["ls"],"diffVersionedCompletions":[]})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  auto guard = base::block_on(INDEX_CACHE().mutex.lock());
  // A server that timed out was still queried, so it keeps its entry, holding the error.
  ASSERT_EQ(INDEX_CACHE().indexes->size(), 2u);
  EXPECT_NE((*INDEX_CACHE().indexes)[1].error().message().find("within"), std::string::npos);
}

TEST_F(SpecServerTest, NoSharedClientAnswersNotFound) {
  b->client = [] { return std::optional<kiv_request::Client>(); };
  auto r = fetch("spec://localhost/index.json");
  // A 404 and not the 500 that fetch makes of an error: without a client the handler itself
  // returns a response.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body.text(), "Not Found");
  EXPECT_EQ(r.headers.get("Content-Type"), "text/plain");
}

TEST(SpecServers, ConfiguredUrlsMustBeHttps) {
  // The URLs are passed as arguments, so no environment variable has to be set. The https one is
  // kept with its path; the http one is dropped in favour of the built-in staff server.
  auto cdns = cdns_from(std::string("https://specs.test/base"), std::string("http://staff.test"));
  EXPECT_EQ(cdns.at(0).url.href(), "https://specs.test/base");
  EXPECT_EQ(cdns.at(0).auth, AuthType::Plain);
  // The constant has no path, and a parsed https URL is written with at least "/".
  EXPECT_EQ(cdns.at(1).url.href(), std::string(DEFAULT_STAFF_SPEC_SERVER_URL) + "/");
  EXPECT_EQ(cdns.at(1).auth, AuthType::Cardo);
}

}  // namespace
}  // namespace kiv_desktop::protocol::spec
