#include "nxr_trelk_runtime_api/http/request.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"

namespace nxr_trelk_runtime_api::http {
namespace {

Uri uri(std::string_view text) {
  auto u = Uri::parse(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : Uri();
}

TEST(HttpUri, ParsesTheFourForms) {
  struct Case {
    std::string_view text;
    std::string_view display;
    std::optional<std::string_view> scheme, authority, path_and_query;
  };
  const Case cases[] = {
      {"https://host", "https://host/", "https", "host", "/"},
      {"https://host?x=1", "https://host/?x=1", "https", "host", "/?x=1"},
      {"http://u@[::1]:8080/a//b/../c?q#frag", "http://u@[::1]:8080/a//b/../c?q", "http", "u@[::1]:8080",
       "/a//b/../c?q"},
      {"/only/a/path", "/only/a/path", std::nullopt, std::nullopt, "/only/a/path"},
      {"host:443", "host:443", std::nullopt, "host:443", std::nullopt},
      {"host", "host", std::nullopt, "host", std::nullopt},
      {"*", "*", std::nullopt, std::nullopt, "*"},
  };
  for (const auto& c : cases) {
    auto u = HttpUri::parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->to_string(), c.display);
    EXPECT_EQ(u->scheme(), c.scheme ? std::optional<std::string>(*c.scheme) : std::nullopt) << c.text;
    EXPECT_EQ(u->authority() ? std::optional<std::string>(u->authority()->as_str()) : std::nullopt,
              c.authority ? std::optional<std::string>(*c.authority) : std::nullopt)
        << c.text;
    EXPECT_EQ(u->path_and_query(), c.path_and_query ? std::optional<std::string>(*c.path_and_query) : std::nullopt)
        << c.text;
  }
  auto u = HttpUri::parse("https://user@example.com:8443/p?a=1&b");
  EXPECT_EQ(u->authority()->host(), "example.com");
  EXPECT_EQ(u->authority()->port(), 8443);
  EXPECT_EQ(u->path(), "/p");
  EXPECT_EQ(u->query(), "a=1&b");
  EXPECT_EQ(HttpUri::parse("/p?")->query(), "");
  EXPECT_EQ(HttpUri::parse("/p")->query(), std::nullopt);
}

TEST(HttpUri, RefusesMalformedText) {
  for (std::string_view bad : {"", "https://", "https:///path", "https://ho st/", "https://host/a b", "host/path",
                               "https://host:99999/", "https://host:x/", "https://[::1/", "1http://host/",
                               "https://a@b@c/", "/caf\xc3\xa9", "https://:80/", "ht~tp://host/", "https://a]b/",
                               "https://h:1[/", "https://[a@b]/", "https://[]/", "https://[::1]x/", "https://h:8:9/"}) {
    EXPECT_FALSE(HttpUri::parse(bad)) << bad;
  }
  EXPECT_EQ(HttpUri::parse("https://host:99999/").error().message(), "invalid port");
  EXPECT_EQ(HttpUri::parse("").error().message(), "empty string");
  EXPECT_FALSE(HttpUri::parse(std::string(70000, 'a')));
}

TEST(HttpUri, FromParts) {
  EXPECT_EQ(HttpUri::from_parts("https", "h", "/x?y")->to_string(), "https://h/x?y");
  EXPECT_EQ(HttpUri::from_parts("https", "h", "")->to_string(), "https://h/");
  EXPECT_EQ(HttpUri::from_parts("https", std::nullopt, "/").error().kind(), UriError::Kind::AuthorityMissing);
  EXPECT_EQ(HttpUri::from_parts("https", "h", std::nullopt).error().kind(), UriError::Kind::PathAndQueryMissing);
  EXPECT_EQ(HttpUri::from_parts(std::nullopt, "h", "/").error().kind(), UriError::Kind::SchemeMissing);
  EXPECT_FALSE(HttpUri::from_parts("https", "", "/"));
  EXPECT_FALSE(HttpUri::from_parts("https", "h", "/a b"));
  EXPECT_FALSE(HttpUri::from_parts("https", "h", "x"));
}

TEST(HttpUri, WithPathAndQueryChecksThePathAsFromPartsDoes) {
  struct Case {
    std::string_view uri, path_and_query;
    std::optional<std::string_view> result;
  };
  const Case cases[] = {
      {"https://u@h:8/old?q", "/x?y", "https://u@h:8/x?y"},
      {"https://h/", "", "https://h/"},
      {"https://h/", "?q", "https://h/?q"},
      {"/old", "/new", "/new"},
      {"https://h/", "x", std::nullopt},
      {"https://h/", "/a b", std::nullopt},
      {"https://h/", "/a#f", std::nullopt},
      {"/old", "new", std::nullopt},
      {"h:443", "/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto base = HttpUri::parse(c.uri);
    ASSERT_TRUE(base) << c.uri;
    auto changed = std::move(*base).with_path_and_query(c.path_and_query);
    ASSERT_EQ(changed.has_value(), c.result.has_value()) << c.uri << " " << c.path_and_query;
    if (c.result) {
      EXPECT_EQ(changed->to_string(), *c.result);
      EXPECT_EQ(changed->to_string(), HttpUri::parse(*c.result)->to_string());
    }
  }
  EXPECT_EQ((*HttpUri::parse("h:443")).with_path_and_query("/x").error().kind(), UriError::Kind::SchemeMissing);
  EXPECT_EQ((*HttpUri::parse("https://h/")).with_path_and_query("/" + std::string(HttpUri::kMaxLength, 'a')).error().kind(),
            UriError::Kind::TooLong);
}

TEST(SetEndpoint, JoinsPaths) {
  struct Case {
    std::string_view request, endpoint, result;
  };
  const Case cases[] = {
      {"/", "https://host/", "https://host/"},
      {"/", "https://host", "https://host/"},
      {"/op?x=1", "https://host/base/", "https://host/base/op?x=1"},
      {"/other", "https://host/base/", "https://host/base/other"},  // the same endpoint again
      {"/op", "https://host/base", "https://host/base/op"},
      {"/op", "https://host/base//", "https://host/base//op"},
      {"//op", "https://host/base/", "https://host/base//op"},
      {"https://old:1/x?y", "http://new:2/p", "http://new:2/p/x?y"},
      {"old:443", "https://host/base", "https://host/base/"},
  };
  for (const auto& c : cases) {
    Uri u = uri(c.request);
    ASSERT_TRUE(u.set_endpoint(c.endpoint)) << c.endpoint;
    EXPECT_EQ(u.as_string(), c.result);
    EXPECT_EQ(u.as_string(), u.parsed().to_string());
  }
}

TEST(SetEndpoint, DropsAnEndpointQueryWithAWarning) {
  base::log::ScopedCapture capture;
  Uri u = uri("/op?x=1");
  ASSERT_TRUE(u.set_endpoint("https://host/base?debug=1"));
  EXPECT_EQ(u.as_string(), "https://host/base/op?x=1");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::Warn);
  EXPECT_EQ(records[0].target, "nxr_trelk_runtime_api::http::request");
  EXPECT_EQ(records[0].message, "query specified in endpoint will be ignored during endpoint resolution");
  EXPECT_EQ(records[0].field("query"), "debug=1");
}

TEST(SetEndpoint, FailuresLeaveTheUriUnchanged) {
  struct Case {
    std::string_view endpoint;
    HttpError::Kind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {"/only/a/path", HttpError::Kind::MissingAuthority, "endpoint must contain authority"},
      {"host", HttpError::Kind::MissingScheme, "endpoint must contain scheme"},
      {"https://ho st/", HttpError::Kind::InvalidUri, "endpoint is not a valid URI"},
      {"", HttpError::Kind::InvalidUri, "endpoint is not a valid URI"},
  };
  for (const auto& c : cases) {
    Uri u = uri("/op?x=1");
    auto r = u.set_endpoint(c.endpoint);
    ASSERT_FALSE(r) << c.endpoint;
    EXPECT_EQ(r.error().kind(), c.kind) << c.endpoint;
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(u.as_string(), "/op?x=1");
    if (c.kind == HttpError::Kind::InvalidUri) {
      // The parser's error stays typed in the chain.
      base::BoxError boxed{r.error()};
      ASSERT_NE(base::find_in_chain<UriError>(boxed), nullptr) << c.endpoint;
    }
  }
  // Both halves are valid, but together they pass the length limit of a URI.
  std::string long_path = "/" + std::string(65000, 'a');
  Uri long_uri = uri(long_path);
  auto r = long_uri.set_endpoint("https://host/" + std::string(600, 'b'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), HttpError::Kind::InvalidUriParts);
  EXPECT_EQ(r.error().message(), "endpoint parts are not valid");
  EXPECT_EQ(long_uri.as_string(), long_path);
}

struct Marker {
  int value;
};

TEST(Request, TryCloneCopiesEverythingButExtensions) {
  std::string big(1 << 20, 'z');
  const char* storage = big.data();
  Request req{SdkBody(std::move(big))};
  ASSERT_TRUE(req.set_uri("https://host/x"));
  req.set_method(Method::POST);
  ASSERT_TRUE(req.headers_mut().insert("x-a", std::string("1")));
  req.add_extension(Marker{7});
  ASSERT_NE(req.extensions().get<Marker>(), nullptr);

  auto copy = req.try_clone();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->uri().as_string(), "https://host/x");
  EXPECT_EQ(copy->method(), Method::POST);
  EXPECT_EQ(copy->headers().get("x-a"), "1");
  EXPECT_TRUE(copy->extensions().is_empty());
  EXPECT_EQ(copy->body().bytes()->data(), storage);
  auto second = copy->try_clone();
  EXPECT_EQ(second->body().bytes()->data(), storage);

  class Stream : public nxr_trelk_types::body::HttpBody {
    base::awaitable<std::optional<std::expected<nxr_trelk_types::body::Frame, base::BoxError>>> next_frame() override {
      co_return std::nullopt;
    }
    bool is_end_stream() const override { return true; }
    nxr_trelk_types::body::SizeHint size_hint() const override { return {}; }
  };
  Request streaming{SdkBody::from_body(std::make_unique<Stream>())};
  EXPECT_FALSE(streaming.try_clone());
}

TEST(Request, ExtensionsKeepOneValuePerType) {
  Request req;
  req.add_extension(Marker{1});
  req.add_extension(Marker{2});
  req.add_extension(std::string("s"));
  EXPECT_EQ(req.extensions().len(), 2u);
  EXPECT_EQ(req.extensions().get<Marker>()->value, 2);
  EXPECT_EQ(req.extensions().get<int>(), nullptr);
  EXPECT_TRUE(req.extensions_mut().remove<Marker>());
  EXPECT_EQ(req.extensions().get<Marker>(), nullptr);
}

TEST(Request, IntoPartsAndDefaults) {
  Request req{SdkBody(std::string("abc"))};
  EXPECT_EQ(req.uri().as_string(), "/");
  EXPECT_EQ(req.method(), Method::GET);
  EXPECT_FALSE(req.set_uri("not a uri"));
  auto parts = std::move(req).into_parts();
  EXPECT_EQ(parts.uri.as_string(), "/");
  EXPECT_EQ(parts.body.bytes(), "abc");
  EXPECT_EQ(Method::from_text("PROPFIND")->as_str(), "PROPFIND");
  EXPECT_FALSE(Method::from_text("BAD METHOD"));
}

TEST(Request, DebugFormHidesTheAuthorizationValue) {
  Request req{SdkBody(std::string("{}"))};
  ASSERT_TRUE(req.set_uri("https://host/op"));
  ASSERT_TRUE(req.headers_mut().insert("authorization", std::string("Bearer abc")));
  std::string text = base::debug_string(req);
  EXPECT_EQ(text.find("abc"), std::string::npos) << text;
  EXPECT_EQ(text,
            "Request { body: SdkBody { inner: Once(Some(b\"{}\")), retryable: true }, uri: Uri { as_string: "
            "\"https://host/op\", parsed: \"https://host/op\" }, method: GET, extensions: Extensions { len: 0 }, "
            "headers: Headers { headers: {\"authorization\": Sensitive} } }");
  EXPECT_EQ(base::debug_string_pretty(req).find("abc"), std::string::npos);
}

TEST(Response, StatusRangeAndDebugForm) {
  EXPECT_FALSE(StatusCode::try_from(99));
  EXPECT_EQ(StatusCode::try_from(99).error().message(), "invalid HTTP status code");
  EXPECT_EQ(StatusCode::try_from(99).error().source(), nullptr);
  EXPECT_FALSE(StatusCode::try_from(1000));
  EXPECT_EQ(StatusCode::try_from(100)->as_u16(), 100);
  EXPECT_EQ(StatusCode::try_from(999)->as_u16(), 999);

  auto headers = Headers::try_from({{"x-v", "1"}, {"x-v", "2"}, {"set-cookie", "s=1"}});
  ASSERT_TRUE(headers);
  Response resp(*StatusCode::try_from(404), std::move(*headers), SdkBody());
  resp.add_extension(Marker{3});
  EXPECT_EQ(resp.headers().get_all("x-v"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_EQ(base::debug_string(resp),
            "Response { status: StatusCode(404), headers: Headers { headers: {\"x-v\": \"1\", \"x-v\": \"2\", "
            "\"set-cookie\": Sensitive} }, body: SdkBody { inner: Once(None), retryable: true }, extensions: "
            "Extensions { len: 1 } }");
}

}  // namespace
}  // namespace nxr_trelk_runtime_api::http
