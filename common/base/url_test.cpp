/*
 * Parses fixed inputs through base::Url and compares the parts and the serialised text with
 * expected strings. The first test is a table of stand-alone inputs, failures included; the second
 * tells apart absent and empty parts, which that table folds together. The other two cover input
 * resolved against a base, origins and errors, and then replacement of the path. The tests share
 * no state.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace {

// Expected values come from a WHATWG-conforming parser (href, scheme, hostname, port, pathname).
struct Case {
  const char* input;
  const char* href;  // nullptr: the parse fails
  const char* scheme;
  const char* host;
  const char* port;
  const char* path;
};

TEST(Url, ParsesLikeTheUrlStandard) {
  const Case cases[] = {
      {"tavi://dashboard/settings?q#f", "tavi://dashboard/settings?q#f", "tavi", "dashboard", "", "/settings"},
      {"TAVI://dashboard/", "tavi://dashboard/", "tavi", "dashboard", "", "/"},
      {"tavi://dashboard", "tavi://dashboard", "tavi", "dashboard", "", ""},
      {"tavi://Dashboard/x", "tavi://Dashboard/x", "tavi", "Dashboard", "", "/x"},
      {"http://dashboard/x", "http://dashboard/x", "http", "dashboard", "", "/x"},
      {"dashboard/x", nullptr, "", "", "", ""},
      {"tavi://dashboard/a b", "tavi://dashboard/a%20b", "tavi", "dashboard", "", "/a%20b"},
      {"tavi:x", "tavi:x", "tavi", "", "", "x"},
      {"tavi:/x", "tavi:/x", "tavi", "", "", "/x"},
      {"tavi:///x", "tavi:///x", "tavi", "", "", "/x"},
      {"tavi://user:pw@dashboard:99/p", "tavi://user:pw@dashboard:99/p", "tavi", "dashboard", "99", "/p"},
      {"http://EXAMPLE.com:80/a/../b/./c", "http://example.com/b/c", "http", "example.com", "", "/b/c"},
      {"https://a.b:443/", "https://a.b/", "https", "a.b", "", "/"},
      {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", "", "/"},
      {"http://127.1/", "http://127.0.0.1/", "http", "127.0.0.1", "", "/"},
      {"http://[::1]:8080/", "http://[::1]:8080/", "http", "[::1]", "8080", "/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/", "http", "[1::2:0:0:3:0]", "", "/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/", "http", "[::ffff:102:304]", "", "/"},
      {"http://a?q= '#f `", "http://a/?q=%20%27#f%20%60", "http", "a", "", "/"},
      {"foo://us er:pa@ss@h/p", "foo://us%20er:pa%40ss@h/p", "foo", "h", "", "/p"},
      {"file:///C:/a/..", "file:///C:/", "file", "", "", "/C:/"},
      {"file://localhost/etc/x", "file:///etc/x", "file", "", "", "/etc/x"},
      {"file:/x/y", "file:///x/y", "file", "", "", "/x/y"},
      {"http://a/%2e%2E/b", "http://a/b", "http", "a", "", "/b"},
      {"http://1.2.3.4.5/", nullptr, "", "", "", ""},
      {"http://b\xc3"  "\xbc"  "cher.de/", "http://xn--bcher-kva.de/", "http", "xn--bcher-kva.de", "", "/"},
      {"http://a:99999/", nullptr, "", "", "", ""},
      {"http://a:b/", nullptr, "", "", "", ""},
      {"http:///x", "http://x/", "http", "x", "", "/"},
      {"http://a b/", nullptr, "", "", "", ""},
      {"  http://a/\t\nb  ", "http://a/b", "http", "a", "", "/b"},
      {"http://a\\\\b\\\\c", "http://a//b//c", "http", "a", "", "//b//c"},
      {"about:blank", "about:blank", "about", "", "", "blank"},
      {"data:text/plain,hi", "data:text/plain,hi", "data", "", "", "text/plain,hi"},
      {"javascript:alert(1)", "javascript:alert(1)", "javascript", "", "", "alert(1)"},
      {"http://localhost:3000/#/x", "http://localhost:3000/#/x", "http", "localhost", "3000", "/"},
      {"tavicliresource://localhost/index.html", "tavicliresource://localhost/index.html", "tavicliresource", "localhost", "", "/index.html"},
      {"http://[::1/", nullptr, "", "", "", ""},
      {"http://999.1.1.1/", nullptr, "", "", "", ""},
      {"http://0/", "http://0.0.0.0/", "http", "0.0.0.0", "", "/"},
      {"http://4294967295/", "http://255.255.255.255/", "http", "255.255.255.255", "", "/"},
      {"http://%41b.%43om/", "http://ab.com/", "http", "ab.com", "", "/"},
      {"http://1.2.3.09/", nullptr, "", "", "", ""},
      {"ws://x:80/", "ws://x/", "ws", "x", "", "/"},
      {"http://@a/", "http://a/", "http", "a", "", "/"},
      {"http://a@/", nullptr, "", "", "", ""},
      {"non-spec:/.//p", "non-spec:/.//p", "non-spec", "", "", "//p"},
      {"http://a/b/../../..", "http://a/", "http", "a", "", "/"},
      {"http://x/%zz", "http://x/%zz", "http", "x", "", "/%zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = base::Url::parse(c.input);
    if (c.href == nullptr) {
      // The streamed text is evaluated just when the check fails, that is when a value exists, so
      // the dereference doesn't touch an error result.
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    // ASSERT leaves the whole test, so no later row runs after an unexpected parse failure; the
    // checks below dereference the result and need it to hold a value.
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host().value_or(""), c.host);
    EXPECT_EQ(url->port() ? std::to_string(*url->port()) : std::string(), c.port);
    EXPECT_EQ(url->path(), c.path);
  }
}

TEST(Url, PresenceOfHostAndQuery) {
  auto no_host = base::Url::parse("tavi:x").value();
  EXPECT_FALSE(no_host.host().has_value());
  EXPECT_TRUE(no_host.has_opaque_path());
  auto empty_host = base::Url::parse("file:///x").value();
  ASSERT_TRUE(empty_host.host().has_value());
  EXPECT_EQ(*empty_host.host(), "");
  auto q = base::Url::parse("http://a/?#").value();
  EXPECT_EQ(q.query(), std::optional<std::string>(""));
  EXPECT_EQ(q.fragment(), std::optional<std::string>(""));
  EXPECT_EQ(base::Url::parse("http://a/").value().query(), std::nullopt);
}

TEST(Url, RelativeResolutionAndOrigin) {
  auto base_url = base::Url::parse("https://example.com:8443/a/b?x#y").value();
  struct Rel {
    const char* input;
    const char* href;
  };
  // The base path is /a/b. "c" replaces its last segment, giving /a/c, and "../c" then also drops
  // "a", giving /c. "?q" keeps the path but loses the base's query and fragment, while "#f" keeps
  // the query too. "//other/p" takes just the scheme from the base, so port 8443 is gone.
  const Rel cases[] = {
      {"/settings", "https://example.com:8443/settings"},
      {"c", "https://example.com:8443/a/c"},
      {"../c", "https://example.com:8443/c"},
      {"?q", "https://example.com:8443/a/b?q"},
      {"#f", "https://example.com:8443/a/b?x#f"},
      {"//other/p", "https://other/p"},
      // The scheme of the base decides how a backslash reads.
      {"\\d\\e", "https://example.com:8443/d/e"},
      {"c\\d?q\\r#s\\t", "https://example.com:8443/a/c/d?q\\r#s\\t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::Url::parse(c.input, &base_url).value().href(), c.href);
  }
  // What is opaque here is the host, not the path: /a/b still has segments, so "c\d" can replace
  // "b". The scheme isn't special, so the backslash stays an ordinary character instead of
  // separating segments.
  auto opaque_base = base::Url::parse("tavi://h/a/b").value();
  EXPECT_EQ(base::Url::parse("c\\d", &opaque_base).value().href(), "tavi://h/a/c\\d");
  EXPECT_EQ(base::Url::parse("//u:p@[::1]:81/x y\\z", &opaque_base).value().href(), "tavi://u:p@[::1]:81/x%20y\\z");
  EXPECT_EQ(base_url.origin(), "https://example.com:8443");
  EXPECT_EQ(base::Url::parse("tavicliresource://localhost/x").value().origin(), "null");
  EXPECT_EQ(base::Url::parse("x").error().message(), "relative URL without a base");
  EXPECT_EQ(base::Url::parse("http://a:99999/").error().message(), "invalid port number");
  // A host whose bytes are not UTF-8, whole or split across labels.
  for (const char* bad : {"http://%FF/", "http://a%C3/", "http://ex%C3.%BCample/"}) {
    // In the last input %C3 and %BC would together form one character, but the dot between them
    // leaves each an invalid byte.
    EXPECT_EQ(base::Url::parse(bad).error(), base::UrlError(base::UrlError::Kind::IdnaError)) << bad;
  }
}

// Expected values from node's URL pathname setter.
TEST(Url, WithPathActsLikeThePathnameSetter) {
  // Each row holds a URL, the new path and the expected href. An empty path becomes "/" for http
  // but stays empty for a non-special scheme. "?" and "#" in the new path are percent-encoded, so
  // they can't start a query or fragment, and the URL's own query and fragment survive.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"tavicliresource://localhost", "/", "tavicliresource://localhost/"},
      {"tavicliresource://localhost", "/settings", "tavicliresource://localhost/settings"},
      {"http://localhost:3000/app?x=1#f", "/settings", "http://localhost:3000/settings?x=1#f"},
      {"http://localhost:3000/", "", "http://localhost:3000/"},
      {"tavicliresource://localhost", "", "tavicliresource://localhost"},
      {"tavicliresource://localhost", "a b", "tavicliresource://localhost/a%20b"},
      {"http://h/", "/a/../b", "http://h/b"},
      {"mailto:x", "/y", "mailto:x"},
      {"http://h/", "/a?b#c", "http://h/a%3Fb%23c"},
  };
  for (const auto& [url, path, expected] : cases) {
    SCOPED_TRACE(std::string(url) + " + " + path);
    // The arrow doesn't check for a parse error, so the first column must hold URLs that parse.
    EXPECT_EQ(base::Url::parse(url)->with_path(path).href(), expected);
  }
}

}  // namespace
