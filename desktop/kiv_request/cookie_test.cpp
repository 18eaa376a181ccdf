/*
 * Pins the cookie text, the date parsing and the rules on which host may set which cookie. The jar
 * tests look only at the accepted or refused result and send no request.
 */
#include "kiv_request/cookie.hpp"

#include <gtest/gtest.h>

namespace kiv_request {
namespace {

using namespace std::chrono;

// Builds the expected times in UTC. It does not validate the date, so pass only real calendar
// days.
sys_seconds at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  return sys_seconds(sys_days(year(y) / month(m) / day(d))) + hours(hh) + minutes(mm) + seconds(ss);
}

TEST(CookieText, RoundTripsThroughSetCookieText) {
  // The "=" inside the value shows that parsing splits at the first one only.
  Cookie c{"sid", "a=b", "example.com", "/p", true, true, at(2030, 1, 2, 3, 4, 5)};
  EXPECT_EQ(c.to_string(), "sid=a=b; HttpOnly; Secure; Path=/p; Domain=example.com; Expires=Wed, 02 Jan 2030 03:04:05 GMT");
  EXPECT_EQ(Cookie::parse(c.to_string()), c);

  // An empty value is allowed, unlike an empty name, and comes back as an empty string.
  Cookie session{"k", "", std::nullopt, "/", false, false, std::nullopt};
  EXPECT_EQ(session.to_string(), "k=; Path=/");
  EXPECT_EQ(Cookie::parse(session.to_string()), session);
}

TEST(CookieText, ParsesAttributesLikeABrowser) {
  auto now = at(2024, 5, 1);
  // The unreadable Expires is dropped without failing the cookie, and the attribute names match in
  // lower case.
  auto c = Cookie::parse(" n = v ; domain=.Example.COM; path=relative; max-age=60; expires=bogus; secure", now);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "n");
  EXPECT_EQ(c->value, "v");
  EXPECT_EQ(c->domain, "example.com");
  EXPECT_EQ(c->path, std::nullopt);  // not absolute: the default path applies
  EXPECT_TRUE(c->secure);
  EXPECT_EQ(c->expires, now + seconds(60));
  // Max-Age of zero or less deletes at once; it wins over Expires.
  EXPECT_LT(Cookie::parse("n=v; Expires=Wed, 02 Jan 2030 03:04:05 GMT; Max-Age=0", now)->expires, now);
  EXPECT_FALSE(Cookie::parse("no-equals-sign", now));
  EXPECT_FALSE(Cookie::parse("=value", now));
}

TEST(CookieDate, AcceptsTheUsualForms) {
  struct Case {
    const char* text;
    std::optional<sys_seconds> when;
  };
  // The last four give no date: 31 February does not exist, hour 25 is out of range, and the final
  // two lack a time or everything.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", at(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", at(1994, 11, 6, 8, 49, 37)},
      {"Thu, 01 Jan 2065 00:00:00 GMT", at(2065, 1, 1)},
      {"01 Jan 30 00:00:00", at(2030, 1, 1)},
      {"Sun, 31 Feb 2021 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cookie_date(c.text), c.when) << c.text;
  EXPECT_EQ(http_date(at(1970, 1, 1)), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(CookieJarTest, RefusesCookiesTheUrlMayNotSet) {
  CookieJar jar;
  auto url = *base::Url::parse("https://www.example.com/a/b");
  EXPECT_TRUE(jar.add_cookie_str("a=1", url));
  EXPECT_TRUE(jar.add_cookie_str("a=1; Domain=example.com", url));
  EXPECT_TRUE(jar.add_cookie_str("a=1; Domain=WWW.example.com", url));
  EXPECT_FALSE(jar.add_cookie_str("a=1; Domain=other.com", url));
  EXPECT_FALSE(jar.add_cookie_str("a=1; Domain=ample.com", url));
  // A host may set cookies for itself and its parents, but not for a name below it.
  EXPECT_FALSE(jar.add_cookie_str("a=1; Domain=sub.www.example.com", url));
  EXPECT_FALSE(jar.add_cookie_str("not a cookie", url));
  // Built directly, so the tab reaches add_cookie's own check without going through the parser.
  EXPECT_FALSE(jar.add_cookie(Cookie{"a", "tab\there", std::nullopt, "/", false, false, std::nullopt}, url));
  auto ip = *base::Url::parse("https://127.0.0.1/");
  EXPECT_TRUE(jar.add_cookie_str("a=1; Domain=127.0.0.1", ip));
  // For an IP address the domain must match in full, so this dotted suffix is refused although the
  // line above passes.
  EXPECT_FALSE(jar.add_cookie_str("a=1; Domain=0.0.1", ip));
}

}  // namespace
}  // namespace kiv_request
