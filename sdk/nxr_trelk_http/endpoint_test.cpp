/*
 * Checks how an endpoint is applied to a request URI: the joined result, the single warning for a
 * query on the endpoint, and the untouched request after a failure. The resolver error's text,
 * source and debug form are covered as well.
 */
#include "nxr_trelk_http/endpoint.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace nxr_trelk_http::endpoint {
namespace {

// EXPECT_TRUE records a bad text without leaving the function, so a default URI is returned
// instead of dereferencing a failed parse.
HttpUri uri(std::string_view text) {
  auto parsed = HttpUri::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : HttpUri();
}

TEST(ApplyEndpoint, JoinsPaths) {
  struct Case {
    std::string_view endpoint;
    std::string_view request;
    std::string_view prefix;
    std::string_view want;
  };
  // The slashes where the paths meet collapse into one: "/base/" and "/op" give "/base/op". A
  // request of "/" still contributes its slash, so "/base" becomes "/base/".
  const Case cases[] = {
      {"https://svc.example", "/creds?x=1", "", "https://svc.example/creds?x=1"},
      {"https://svc.example/", "/creds?x=1", "", "https://svc.example/creds?x=1"},
      {"https://svc.example/base/", "/op", "", "https://svc.example/base/op"},
      {"https://svc.example/base", "/op", "", "https://svc.example/base/op"},
      {"https://svc.example/base", "/", "", "https://svc.example/base/"},
      {"http://127.0.0.1:8080", "/v1/credentials", "", "http://127.0.0.1:8080/v1/credentials"},
      // The request's own scheme and authority are discarded.
      {"https://svc.example/base", "http://other.example:99/op?q", "", "https://svc.example/base/op?q"},
      // The prefix goes directly in front of the authority: a trailing dot adds a label.
      {"https://svc.example", "/op", "data.", "https://data.svc.example/op"},
      {"https://svc.example", "/op", "data-", "https://data-svc.example/op"},
  };
  for (const auto& c : cases) {
    HttpUri request = uri(c.request);
    EndpointPrefix prefix{std::string(c.prefix)};
    // An empty prefix in the table means none at all and is passed as null; the empty
    // EndpointPrefix object is tried separately after the loop.
    auto applied = apply_endpoint(request, uri(c.endpoint), c.prefix.empty() ? nullptr : &prefix);
    ASSERT_TRUE(applied) << c.endpoint << " " << applied.error().message();
    EXPECT_EQ(request.to_string(), c.want) << c.endpoint << " + " << c.request;
  }
  // An empty prefix leaves the authority as it is.
  HttpUri request = uri("/op");
  EndpointPrefix empty{""};
  ASSERT_TRUE(apply_endpoint(request, uri("https://svc.example"), &empty));
  EXPECT_EQ(request.to_string(), "https://svc.example/op");
}

TEST(ApplyEndpoint, EndpointQueryIsDroppedWithOneWarning) {
  base::log::ScopedCapture capture;
  HttpUri request = uri("/creds?x=1");
  ASSERT_TRUE(apply_endpoint(request, uri("https://svc.example?a=1"), nullptr));
  EXPECT_EQ(request.to_string(), "https://svc.example/creds?x=1");
  int warnings = 0;
  for (const auto& r : capture.records()) {
    // Skipping other messages keeps unrelated records out of the count.
    if (r.message != "query specified in endpoint will be ignored during endpoint resolution") continue;
    ++warnings;
    EXPECT_EQ(r.level, base::log::Level::Warn);
    // The target is this module's, although the shared merge_paths helper is what receives it.
    EXPECT_EQ(r.target, "nxr_trelk_http::endpoint");
    EXPECT_EQ(r.field("query"), "a=1");
  }
  EXPECT_EQ(warnings, 1);
}

TEST(ApplyEndpoint, FailuresLeaveTheRequestUnchanged) {
  const HttpUri original = uri("/op?x=1");
  {
    // Authority but no scheme.
    HttpUri request = original;
    // "svc.example:443" passes the authority step, so the missing scheme is what stops the call.
    auto applied = apply_endpoint(request, uri("svc.example:443"), nullptr);
    ASSERT_FALSE(applied);
    EXPECT_TRUE(std::holds_alternative<InvalidEndpointError::EndpointMustHaveScheme>(applied.error().kind()));
    EXPECT_EQ(applied.error().message(), "endpoint must contain a valid scheme");
    EXPECT_EQ(request, original);
  }
  {
    // No authority: the empty text is refused.
    HttpUri request = original;
    // A bare path lacks a scheme too, but the authority is examined first and decides which error
    // comes back.
    auto applied = apply_endpoint(request, uri("/only/a/path"), nullptr);
    ASSERT_FALSE(applied);
    const auto* kind = std::get_if<InvalidEndpointError::FailedToConstructAuthority>(&applied.error().kind());
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->authority, "");
    // The parse error is kept as the source, so the cause can still be followed from the outer
    // error.
    EXPECT_NE(applied.error().source(), nullptr);
    EXPECT_EQ(request, original);
  }
  {
    // A prefix that makes the authority malformed.
    HttpUri request = original;
    EndpointPrefix prefix{"bad[prefix"};
    auto applied = apply_endpoint(request, uri("https://svc.example"), &prefix);
    ASSERT_FALSE(applied);
    const auto* kind = std::get_if<InvalidEndpointError::FailedToConstructAuthority>(&applied.error().kind());
    ASSERT_NE(kind, nullptr);
    // The error carries the joined text that failed to parse, not just the prefix.
    EXPECT_EQ(kind->authority, "bad[prefixsvc.example");
    EXPECT_EQ(request, original);
  }
}

TEST(ResolveEndpointError, DisplayAndSource) {
  auto plain = ResolveEndpointError::msg("no rules matched");
  EXPECT_EQ(plain.to_string(), "no rules matched");
  EXPECT_EQ(plain.source(), nullptr);
  // Attaching a source leaves the displayed text alone; the cause is seen only through source()
  // and the debug form.
  auto with = ResolveEndpointError::msg("invalid region").with_source(base::BoxError::msg("region was empty"));
  EXPECT_EQ(with.to_string(), "invalid region");
  ASSERT_NE(with.source(), nullptr);
  EXPECT_EQ(base::debug_string(with), R"(ResolveEndpointError { message: "invalid region", source: Some(Error("region was empty")) })");
}

}  // namespace
}  // namespace nxr_trelk_http::endpoint
