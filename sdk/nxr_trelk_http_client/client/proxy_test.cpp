#include "nxr_trelk_http_client/client/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/base64.hpp"
#include "test_support/env.hpp"

namespace nxr_trelk_http_client::client::proxy {
namespace {

base::Url url(std::string_view text) { return *base::Url::parse(text); }

// The proxy a matcher picks for a destination, as "uri|auth" (auth decoded), or "direct".
std::string route(const Matcher& m, std::string_view destination) {
  auto hit = m.intercept(url(destination));
  if (!hit) return "direct";
  std::string out = hit->uri().href();
  if (hit->basic_auth()) {
    EXPECT_TRUE(hit->basic_auth()->starts_with("Basic "));
    out += "|" + base::base64::decode(hit->basic_auth()->substr(6)).value_or("?");
  }
  return out;
}

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyUrl, CredentialsGoAfterTheSchemeEncodedAsUserInformation) {
  EXPECT_EQ(build_proxy_url(url("http://proxy:3128"), std::nullopt), "http://proxy:3128/");
  EXPECT_EQ(build_proxy_url(url("http://proxy:3128"), ProxyAuth("u", "p")), "http://u:p@proxy:3128/");
  EXPECT_EQ(build_proxy_url(url("http://own:pw@proxy:3128"), ProxyAuth("u", "p")), "http://own:pw@proxy:3128/");
  // Reserved characters stay credentials: the matcher reads back exactly what was given.
  std::string built = build_proxy_url(url("http://proxy:3128"), ProxyAuth("us@r", "p@ss:w/rd%"));
  EXPECT_EQ(built, "http://us%40r:p%40ss%3Aw%2Frd%25@proxy:3128/");
  auto m = std::move(*ProxyConfig::all("http://proxy:3128")).with_basic_auth("us@r", "p@ss:w/rd%").into_proxy_matcher();
  EXPECT_EQ(route(m, "https://example.com/"), "http://proxy:3128/|us@r:p@ss:w/rd%");
}

TEST(ProxyConfig, EachSettingFillsItsSlots) {
  auto http = ProxyConfig::http("http://hp:1")->into_proxy_matcher();
  auto https = ProxyConfig::https("http://sp:2")->into_proxy_matcher();
  auto all = std::move(*ProxyConfig::all("http://ap:3")).no_proxy("internal.example, 10.0.0.0/8").into_proxy_matcher();
  EXPECT_EQ(route(http, "http://a.test/"), "http://hp:1/");
  EXPECT_EQ(route(http, "https://a.test/"), "direct");
  EXPECT_EQ(route(https, "http://a.test/"), "direct");
  EXPECT_EQ(route(https, "https://a.test/"), "http://sp:2/");
  EXPECT_EQ(route(all, "http://a.test/"), "http://ap:3/");
  EXPECT_EQ(route(all, "https://a.test/"), "http://ap:3/");
  EXPECT_EQ(route(all, "https://api.internal.example/"), "direct");
  EXPECT_EQ(route(all, "https://10.1.2.3/"), "direct");
  EXPECT_EQ(route(all, "ftp://a.test/"), "direct");
  auto disabled = ProxyConfig::disabled();
  EXPECT_TRUE(disabled.is_disabled());
  EXPECT_TRUE(disabled.into_proxy_matcher(env_of({{"HTTPS_PROXY", "http://p:1"}})).is_empty());
  EXPECT_FALSE(ProxyConfig::http("http://proxy:99999"));
  EXPECT_EQ(ProxyConfig::http("http://u:secret@proxy:99999").error().message(),
            "invalid proxy URI `http://u:** redacted **@proxy:99999`: invalid port number");
}

TEST(ProxyConfig, FromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string http_route;
    std::string https_route;
  };
  const std::vector<Case> cases = {
      {{}, "direct", "direct"},
      {{{"https_proxy", "http://sp:1"}}, "direct", "http://sp:1/"},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:1"}}, "direct", "http://upper:1/"},
      {{{"ALL_PROXY", "http://all:1"}, {"HTTP_PROXY", "http://hp:1"}}, "http://hp:1/", "http://all:1/"},
      {{{"all_proxy", "socks5://all:1"}}, "socks5://all:1", "socks5://all:1"},
      // An unusable proxy text falls back to ALL_PROXY.
      {{{"ALL_PROXY", "http://all:1"}, {"HTTP_PROXY", "http://hp:99999"}}, "http://all:1/", "http://all:1/"},
      {{{"http_proxy", "hp:8080"}}, "http://hp:8080/", "direct"},  // no scheme: http
      {{{"HTTP_PROXY", "http://u:p%40ss@hp:1"}}, "http://hp:1/|u:p@ss", "direct"},
      {{{"ALL_PROXY", "http://all:1"}, {"REQUEST_METHOD", "GET"}}, "direct", "direct"},
      {{{"ALL_PROXY", "http://all:1"}, {"NO_PROXY", "a.test"}}, "direct", "direct"},
      {{{"ALL_PROXY", "http://all:1"}, {"no_proxy", "*"}}, "direct", "direct"},
      {{{"ALL_PROXY", "http://all:1"}, {"no_proxy", "other.test"}}, "http://all:1/", "http://all:1/"},
  };
  for (const Case& c : cases) {
    std::string desc;
    for (const auto& [k, v] : c.env) desc += k + "=" + v + " ";
    SCOPED_TRACE(desc);
    auto m = ProxyConfig::from_env().into_proxy_matcher(env_of(c.env));
    EXPECT_EQ(route(m, "http://a.test/"), c.http_route);
    EXPECT_EQ(route(m, "https://a.test/"), c.https_route);
  }
}

TEST(ProxyConfig, ReadsTheProcessEnvironment) {
  test_support::ScopedEnv a("ALL_PROXY", std::nullopt), b("all_proxy", std::nullopt), c("HTTP_PROXY", std::nullopt),
      d("http_proxy", std::nullopt), e("HTTPS_PROXY", std::nullopt), f("https_proxy", "http://127.0.0.1:9"),
      g("NO_PROXY", std::nullopt), h("no_proxy", std::nullopt), i("REQUEST_METHOD", std::nullopt);
  auto m = ProxyConfig::from_env().into_proxy_matcher();
  EXPECT_EQ(route(m, "https://a.test/"), "http://127.0.0.1:9/");
  EXPECT_EQ(route(m, "http://a.test/"), "direct");
  i.set("POST");
  EXPECT_TRUE(ProxyConfig::from_env().into_proxy_matcher().is_empty());
}

TEST(NoProxy, HostsSuffixesAddressesAndNetworks) {
  NoProxy np = NoProxy::parse(" example.com , .suffix.test,127.0.0.1, 192.168.0.0/16,fd00::/8, [::1], bad/77, ,");
  struct Case {
    std::string_view host;
    bool in;
  };
  for (const Case& c : std::vector<Case>{{"example.com", true},
                                         {"api.example.com", true},
                                         {"notexample.com", false},
                                         {"suffix.test", true},
                                         {"a.b.suffix.test", true},
                                         {"EXAMPLE.com", true},
                                         {"127.0.0.1", true},
                                         {"127.0.0.2", false},
                                         {"192.168.44.1", true},
                                         {"192.169.0.1", false},
                                         {"[fd12::1]", true},
                                         {"[fe80::1]", false},
                                         {"[::1]", true},
                                         {"bad", false}}) {
    EXPECT_EQ(np.contains(c.host), c.in) << c.host;
  }
  EXPECT_TRUE(NoProxy::parse("*").contains("anything"));
  EXPECT_TRUE(NoProxy::parse("").is_empty());
  EXPECT_TRUE(NoProxy::parse("10.0.0.0/0").contains("8.8.8.8"));
}

TEST(ProxyConfig, DebugFormsHoldNoSecret) {
  auto config = std::move(*ProxyConfig::all("http://own:urlsecret@proxy:3128")).with_basic_auth("u", "authsecret");
  std::string text = base::debug_string(config);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("ProxyAuth { user: \"u\", password: \"** redacted **\" }"), std::string::npos) << text;
  auto hit = config.into_proxy_matcher().intercept(url("https://a.test/"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(base::debug_string(*hit), "Intercept { uri: \"http://proxy:3128/\", basic_auth: Some(\"** redacted **\") }");
  EXPECT_EQ(route(config.into_proxy_matcher(), "https://a.test/"), "http://proxy:3128/|own:urlsecret");
  EXPECT_EQ(redact_url_password("http://a:b@h/x@y"), "http://a:** redacted **@h/x@y");
  EXPECT_EQ(redact_url_password("http://a@h/"), "http://a@h/");
}

}  // namespace
}  // namespace nxr_trelk_http_client::client::proxy
