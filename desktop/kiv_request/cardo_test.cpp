#include "kiv_request/cardo.hpp"
#include "kiv_request/cardo_request.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "servers_test.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_request::cardo {
namespace {

using namespace std::chrono;
using testing::echoed;
using testing::fetch;
using testing::kAuthHost;
using testing::kOtherHost;
using testing::kSignHost;
using testing::pki;
using testing::TlsServer;
using testing::trust;

const sys_seconds kNow = sys_seconds(seconds(1717200000));  // 2024-06-01

std::string line(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (auto f : fields) {
    if (!out.empty()) out += '\t';
    out += f;
  }
  return out;
}

TEST(CardoCookieFile, AcceptsRecordsAsTheFormatSays) {
  const std::string future = std::to_string(kNow.time_since_epoch().count() + 3600);
  auto parsed = CardoCookies::parse(
      "# Netscape HTTP Cookie File\n"
      "\n"
      "   \t  \n"
      "  # indented comment\n"
      "# HttpOnly_" + line({"commented.example", "TRUE", "/", "TRUE", "0", "c", "v"}) + "\n" +
      "#HttpOnly_" + line({".corp.example", "TRUE", "/", "TRUE", "0", "sid", "s1"}) + "\r\n" +
      "  ..." + line({"host.example", "FALSE", "/p", "FALSE", future, "n", ""}) + "\n" +
      line({"more.example", "TRUE", "/", "TRUE", "0", "k", "v", "ignored", "fields"}) + "\n" +
      line({"gone.example", "TRUE", "/", "TRUE", "+1", "old", "x"}) + "\n" +
      line({"gone.example", "TRUE", "/", "TRUE", std::to_string(kNow.time_since_epoch().count()), "now", "x"}),
      kNow);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  const auto& c = parsed->cookies;
  ASSERT_EQ(c.size(), 3u);

  EXPECT_EQ(c[0].first.href(), "https://corp.example/");
  EXPECT_EQ(c[0].second, (Cookie{"sid", "s1", "corp.example", "/", true, true, std::nullopt}));

  // Leading dots go; FALSE means no Domain attribute; the expiry is kept; an empty value is a value.
  EXPECT_EQ(c[1].first.href(), "https://host.example/p");
  EXPECT_EQ(c[1].second, (Cookie{"n", "", std::nullopt, "/p", false, false, kNow + seconds(3600)}));

  EXPECT_EQ(c[2].second.value, "v");
}

TEST(CardoCookieFile, TheFirstBadFieldDecides) {
  const std::string prefix = "parse error (in ~/.cardo/cookie): ";
  struct Case {
    std::string record;
    std::string text;
  };
  const Case cases[] = {
      {"example.com", "cookie domain not set"},
      {line({"example.com", "true", "/", "TRUE", "0", "n", "v"}),
       "include subdomains field in cardo cookie not TRUE or FALSE"},
      {line({"example.com", "TRUE"}), "https only not set"},
      {line({"example.com", "TRUE", "/"}), "cardo cookie HTTPS only field not set"},
      {line({"example.com", "TRUE", "/", "yes", "0", "n", "v"}), "HTTPS only field in cardo cookie not TRUE or FALSE"},
      {line({"example.com", "TRUE", "/", "TRUE"}), "expiry was not set"},
      {line({"example.com", "TRUE", "/", "TRUE", "soon", "n", "v"}), "expiry was not a number"},
      {line({"example.com", "TRUE", "/", "TRUE", "", "n", "v"}), "expiry was not a number"},
      {line({"example.com", "TRUE", "/", "TRUE", "-", "n", "v"}), "expiry was not a number"},
      {line({"example.com", "TRUE", "/", "TRUE", "+-1", "n", "v"}), "expiry was not a number"},
      {line({"example.com", "TRUE", "/", "TRUE", "9223372036854775808", "n", "v"}), "expiry was not a number"},
      {line({"example.com", "TRUE", "/", "TRUE", "0"}), "cookie name not set"},
      {line({"example.com", "TRUE", "/", "TRUE", "0", "n"}), "cookie value not set"},
      {line({"example.com", "TRUE", "/", "TRUE", "9223372036854775807", "n", "v"}),
       "expiry was not a valid Unix timestamp"},
      {line({"example.com", "TRUE", "/", "TRUE", "-9223372036854775808", "n", "v"}),
       "expiry was not a valid Unix timestamp"},
      {line({"exa mple.com", "TRUE", "/", "TRUE", "0", "n", "v"}),
       "failed to construct URL for cookie domain: invalid domain character"},
  };
  const std::string good = line({"good.example", "TRUE", "/", "TRUE", "0", "n", "v"}) + "\n";
  for (const auto& c : cases) {
    // Earlier good lines do not save the file.
    auto parsed = CardoCookies::parse(good + c.record + "\n" + good, kNow);
    ASSERT_FALSE(parsed.has_value()) << c.record;
    EXPECT_EQ(parsed.error().kind(), CardoError::Kind::ParseError);
    EXPECT_EQ(parsed.error().message(), prefix + c.text) << c.record;
  }
  // The largest representable years still count.
  EXPECT_TRUE(CardoCookies::parse(line({"e.com", "TRUE", "/", "TRUE", "253402300799", "n", "v"}), kNow));
  EXPECT_FALSE(CardoCookies::parse(line({"e.com", "TRUE", "/", "TRUE", "253402300800", "n", "v"}), kNow));
}

class CardoHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  test_support::TempDir home_;
  std::optional<std::string> saved_;
};

TEST_F(CardoHome, LoadsTheFileInTheHomeDirectory) {
  auto none = CardoCookies::load_default();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), CardoError::Kind::NoCookieFound);
  EXPECT_EQ(none.error().message(), "no Cardo cookie found: run `cardoinit -s` to refresh the cookie");

  home_.write(".cardo/cookie", line({"corp.example", "TRUE", "/", "TRUE", "0", "sid", "v"}) + "\n");
  auto loaded = CardoCookies::load_default();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  ASSERT_EQ(loaded->cookies.size(), 1u);
  EXPECT_EQ(loaded->cookies[0].second.name, "sid");
}

TEST_F(CardoHome, UnreadableFilesFailToRead) {
  std::filesystem::create_directories(home_ / ".cardo" / "cookie");
  auto dir = CardoCookies::load_default();
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "failed to read the Cardo cookie (at ~/.cardo/cookie): Is a directory (os error 21)");
  ASSERT_TRUE(dir.error().source());

  std::filesystem::remove(home_ / ".cardo" / "cookie");
  home_.write(".cardo/cookie", "corp.example\tTRUE\t/\tTRUE\t0\tsid\t\xff\n");
  auto binary = CardoCookies::load_default();
  ASSERT_FALSE(binary.has_value());
  EXPECT_EQ(binary.error().message(), "failed to read the Cardo cookie (at ~/.cardo/cookie): stream did not contain valid UTF-8");
}

TEST(CardoErrorText, FixedTexts) {
  EXPECT_EQ(CardoError::home_not_set().message(),
            "the HOME environment variable was not set. Can't locate the Cardo cookie.");
  EXPECT_EQ(CardoError::cardo_error("as given").message(), "as given");
  EXPECT_TRUE(CardoError::no_host_set().message().starts_with("no Host header set for request. "));
  EXPECT_EQ(CardoError::streaming_body_unsupported().message(),
            "Cardo HTTP connector does not support streaming request bodies");
  EXPECT_EQ(CardoError(kiv_util::directories::DirectoryError::no_home_directory()).message(), "home directory not found");
}

// Percent-encodes everything but unreserved characters.
std::string encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

class CardoClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TlsServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A client built as CLIENT is, for the test hosts.
  static Client client(std::shared_ptr<CookieJar> jar = std::make_shared<CookieJar>()) {
    auto o = client_options(std::move(jar), CardoHosts{kAuthHost, kSignHost});
    o.tls = trust(pki().ca1);
    o.resolve = server_->resolve_entries();
    return Client(o);
  }
  static std::string url(std::string_view host, std::string_view path, std::string_view scheme = "https") {
    return fmt::format("{}://{}:{}{}", scheme, host, server_->port(), path);
  }
  static std::string redirect(std::string_view from_host, std::string_view to, int code = 302) {
    return url(from_host, fmt::format("/redirect?code={}&to={}", code, encode(to)));
  }
  static TlsServer* server_;
};
TlsServer* CardoClient::server_ = nullptr;

TEST_F(CardoClient, FollowsRedirectsOnlyToTheTwoHostsOverHttps) {
  struct Case {
    std::string start;
    bool followed;
  };
  const Case cases[] = {
      {redirect(kAuthHost, url(kSignHost, "/echo")), true},
      {redirect(kSignHost, url(kAuthHost, "/echo")), true},
      {redirect(kOtherHost, url(kAuthHost, "/echo")), true},  // only the target counts
      {redirect(kAuthHost, "/echo", 307), true},              // relative to the auth host
      {redirect(kAuthHost, url(kOtherHost, "/echo")), false},
      {redirect(kAuthHost, url(kAuthHost, "/echo", "http")), false},
      {redirect(kAuthHost, url("127.0.0.1", "/echo")), false},
      {redirect(kAuthHost, url("CARDO-AUTH.test", "/echo")), true},  // the same host, once parsed
  };
  auto c = client();
  for (const auto& k : cases) {
    auto r = fetch(c, k.start);
    ASSERT_TRUE(r.has_value()) << k.start << ": " << r.error().message();
    if (k.followed) {
      EXPECT_EQ(r->status, 200) << k.start;
      EXPECT_TRUE(r->url.ends_with("/echo")) << r->url;
    } else {
      // The redirect response itself.
      EXPECT_EQ(r->status, 302) << k.start;
      EXPECT_EQ(r->body, "moved");
      EXPECT_TRUE(r->headers.get("Location").has_value());
    }
  }
}

TEST_F(CardoClient, FollowsAtMostTenRedirects) {
  auto chain = [](int hops) {
    std::string target = url(kSignHost, "/echo");
    for (int i = 0; i < hops; ++i) target = redirect(i % 2 ? kAuthHost : kSignHost, target);
    return target;
  };
  auto ten = fetch(client(), chain(10));
  ASSERT_TRUE(ten.has_value()) << ten.error().message();
  EXPECT_EQ(ten->status, 200);
  auto eleven = fetch(client(), chain(11));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().kind(), HttpError::Kind::Redirect);
}

TEST_F(CardoClient, RedirectsChangeTheMethodAndKeepCredentialsOnTheirHost) {
  auto post = [](std::string start) {
    Request r = Request::post(std::move(start), "payload");
    r.headers.append("Authorization", "Bearer secret");
    r.headers.append("Content-Type", "text/plain");
    return r;
  };
  auto c = client();
  auto see_other = echoed(fetch(c, post(redirect(kAuthHost, url(kSignHost, "/echo"), 303))));
  EXPECT_EQ(see_other["method"], "GET");
  EXPECT_EQ(see_other["body"], "");
  EXPECT_FALSE(see_other["headers"].contains("authorization"));
  EXPECT_FALSE(see_other["headers"].contains("content-type"));

  auto temporary = echoed(fetch(c, post(redirect(kAuthHost, "/echo", 307))));
  EXPECT_EQ(temporary["method"], "POST");
  EXPECT_EQ(temporary["body"], "payload");
  EXPECT_EQ(temporary["headers"]["authorization"], "Bearer secret");
}

TEST_F(CardoClient, SendsTheJarsCookiesToTheirSites) {
  const std::string future = std::to_string(kNow.time_since_epoch().count() + 86400 * 365 * 20);
  auto file = CardoCookies::parse(line({kAuthHost, "FALSE", "/", "TRUE", future, "host_only", "1"}) + "\n" +
                                      "#HttpOnly_." + line({kSignHost, "TRUE", "/", "TRUE", "0", "domain", "2"}),
                                  kNow);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  auto jar = std::make_shared<CookieJar>();
  for (const auto& [u, cookie] : file->cookies) ASSERT_TRUE(jar->add_cookie_str(cookie.to_string(), u));
  auto c = client(jar);
  EXPECT_EQ(echoed(fetch(c, url(kAuthHost, "/echo")))["cookie"], "host_only=1");
  EXPECT_EQ(echoed(fetch(c, url(kSignHost, "/echo")))["cookie"], "domain=2");
  EXPECT_TRUE(echoed(fetch(c, url(kOtherHost, "/echo")))["cookie"].is_null());
  // A redirect to the other host takes that host's cookies along.
  EXPECT_EQ(echoed(fetch(c, redirect(kAuthHost, url(kSignHost, "/echo"))))["cookie"], "domain=2");
}

TEST(CardoGlobals, AreCreatedOnce) {
  EXPECT_EQ(JAR(), JAR());
  EXPECT_EQ(&CLIENT(), &CLIENT());
  EXPECT_EQ(CLIENT().options().cookie_store, JAR());
  EXPECT_EQ(CLIENT().options().redirect.kind, RedirectPolicy::Kind::AllowedHosts);
  EXPECT_EQ(CLIENT().options().redirect.hosts,
            (std::vector<std::string>{default_hosts().auth, default_hosts().signing}));
}

}  // namespace
}  // namespace kiv_request::cardo

namespace kiv_request::cardo {
namespace {

TEST(CardoSigningEndpoint, ConfiguredHttpsOriginOrTheBuiltInHost) {
  const std::string builtin = "https://" + default_hosts().signing + "/sign";
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, builtin},
      {"", builtin},
      {"https://sign.corp.test:8443/other/path?q=1", "https://sign.corp.test:8443/sign"},
      {"http://sign.corp.test", builtin},
      {"not a url", builtin},
  };
  for (const auto& [configured, want] : cases) EXPECT_EQ(signing_endpoint_from(configured).href(), want) << configured.value_or("(none)");
}

}  // namespace
}  // namespace kiv_request::cardo
