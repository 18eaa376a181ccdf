/*
 * Checks content-length enforcement from the inside out: first the counting body alone, then the
 * header parser, then the two interceptor hooks, and last the plugin that contributes them. Bodies
 * come from a channel or a fixed string and are drained with block_on, so each test runs to its
 * end without a network. The hooks are called directly with a hand-built context and config bag,
 * and each is tested without the other. Captured log records show which path a hook took where the
 * body alone would look the same.
 */
#include "nxr_trelk_runtime/client/http/body/content_length_enforcement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "base/log.hpp"
#include "nxr_trelk_runtime/testdata/call.hpp"

namespace nxr_trelk_runtime::client::http::body::content_length_enforcement {
namespace {

// What a reader saw of one body: the joined data, then the error that stopped it, as text and as
// the typed value.
struct Read {
  std::string data;
  std::optional<std::string> error;
  const ContentLengthError* typed = nullptr;
  std::optional<ContentLengthError> kept;
};

Read read_all(SdkBody& body) {
  Read r;
  while (auto chunk = base::block_on(body.next())) {
    if (!*chunk) {
      r.error = chunk->error().message();
      // Copies the typed error, because the pointer leads into `chunk`, which is gone once the
      // loop ends.
      if (const auto* e = chunk->error().downcast_ref<ContentLengthError>()) r.kept = *e;
      break;
    }
    r.data += std::string((*chunk)->view());
  }
  return r;
}

TEST(ContentLengthEnforcingBody, ChecksTheCountOnlyAtTheEnd) {
  struct Case {
    std::uint64_t announced;
    std::vector<std::string> chunks;
    std::optional<std::string> error;
  };
  // Covers an exact, a short and an overlong body and an empty one. In the overlong case 4 + 3 = 7
  // bytes arrive for 5 announced, and the reader must get all 7 before the error, since the count
  // is compared only at the end.
  const std::vector<Case> cases = {
      {5, {"hel", "lo"}, std::nullopt},
      {5, {"abc"}, "Invalid Content-Length: Expected 5 bytes but 3 bytes were received"},
      // Everything is passed on before the error.
      {5, {"abcd", "efg"}, "Invalid Content-Length: Expected 5 bytes but 7 bytes were received"},
      {0, {}, std::nullopt},
      {100, {std::string(60, 'x')}, "Invalid Content-Length: Expected 100 bytes but 60 bytes were received"},
  };
  for (const Case& c : cases) {
    // Each case runs twice because the wrapper finds the end in two places: at the end of the
    // stream, and at trailers that arrive while the count is wrong.
    for (bool with_trailers : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.announced << (with_trailers ? " with trailers" : ""));
      auto [tx, inner] = testdata::channel_body();
      for (const auto& chunk : c.chunks) ASSERT_TRUE(tx.send(chunk));
      // Trailers do not count, and end the data for readers.
      if (with_trailers) {
        ASSERT_TRUE(tx.send(nxr_trelk_types::body::HeaderFields{{"x-trailer", "1"}}));
      }
      // Everything is queued and the sender closed before the first read, so block_on finds an end
      // and does not wait for more data.
      tx.close();
      SdkBody body = ContentLengthEnforcingBody::wrap(std::move(inner), c.announced);
      Read r = read_all(body);
      std::string all;
      for (const auto& chunk : c.chunks) all += chunk;
      EXPECT_EQ(r.data, all);
      EXPECT_EQ(r.error, c.error);
      // With trailers the wrapper still holds them at this point, and asking for more data must
      // give the end, not a second error.
      if (c.error) {
        ASSERT_TRUE(r.kept);
        EXPECT_EQ(r.kept->expected(), c.announced);
        EXPECT_EQ(r.kept->received(), all.size());
        EXPECT_FALSE(base::block_on(body.next()).has_value());  // the error was the last item
      } else {
        // When the count is right, trailers must come through the wrapper untouched, and a body
        // without them must report none, not a failure.
        auto trailers = base::block_on(body.next_trailers());
        ASSERT_TRUE(trailers);
        EXPECT_EQ(trailers->has_value(), with_trailers);
      }
    }
  }
  EXPECT_EQ(base::debug_string(ContentLengthError(5, 3)), "ContentLengthError { expected: 5, received: 3 }");
}

TEST(ContentLengthEnforcingBody, IsNotAtItsEndWhileTheErrorIsToCome) {
  // Nothing expected and nothing to come: the counts agree at 0, so the end shows before any read.
  ContentLengthEnforcingBody exact(SdkBody::empty(), 0);
  EXPECT_TRUE(exact.is_end_stream());
  // The inner body is at its end here too, but 0 of 4 bytes have come. Reporting the end now would
  // let a reader stop without seeing the error; reading it once turns the answer to true.
  ContentLengthEnforcingBody short_body(SdkBody::empty(), 4);
  EXPECT_FALSE(short_body.is_end_stream());
  auto last = base::block_on(short_body.next_frame());
  ASSERT_TRUE(last && !*last);
  EXPECT_TRUE(short_body.is_end_stream());
}

TEST(ContentLengthEnforcingBody, EveryRebuiltCopyCountsAfresh) {
  // A body made from a string can be repeated, and the wrapper must keep that: a plain wrapper
  // around the stream would lose the retry and the direct view of the bytes.
  SdkBody body = ContentLengthEnforcingBody::wrap(SdkBody("12345"), 5);
  ASSERT_TRUE(body.is_retryable());
  EXPECT_EQ(body.bytes(), "12345");
  auto copy = body.try_clone();
  ASSERT_TRUE(copy);
  // Both are read to the end one after the other. If they shared a count, the second would reach
  // 10 for 5 announced and fail.
  for (SdkBody* b : {&body, &*copy}) {
    Read r = read_all(*b);
    EXPECT_EQ(r.data, "12345");
    EXPECT_FALSE(r.error);
  }
}

TEST(ContentLength, ParsesAnOptionalPlusAndDigitsOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  // The two long numbers are 2^64 - 1, the largest accepted, and the value one above it. Blanks
  // are not trimmed, and a sign with no digits counts as empty.
  for (const Case& c : std::vector<Case>{{"5", 5},
                                         {"+5", 5},
                                         {"0", 0},
                                         {"18446744073709551615", 18446744073709551615ull},
                                         {"18446744073709551616", std::nullopt},
                                         {"abc", std::nullopt},
                                         {"-5", std::nullopt},
                                         {" 5", std::nullopt},
                                         {"5 ", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"++5", std::nullopt}}) {
    auto v = parse_content_length(c.text);
    EXPECT_EQ(v ? std::optional(*v) : std::nullopt, c.value) << '"' << c.text << '"';
    if (!v) {
      EXPECT_FALSE(v.error().empty());
    }
  }
  EXPECT_EQ(parse_content_length("").error(), "cannot parse integer from empty string");
  // The first digit is accepted, so this reaches the error from the middle of the loop.
  EXPECT_EQ(parse_content_length("1x").error(), "invalid digit found in string");
  EXPECT_EQ(parse_content_length("99999999999999999999").error(), "number too large to fit in target type");
}

// ---- The interceptor and its plugin ---------------------------------------------------------------

using nxr_trelk_runtime_api::http::Method;
using nxr_trelk_runtime_api::http::Request;

TEST(EnforceContentLengthInterceptor, MarksOnlyGetRequests) {
  testdata::ManualTime time;
  auto components = testdata::components(time);
  EnforceContentLengthInterceptor interceptor;
  // GETX starts with GET, so it shows that the whole method name is compared and not a prefix.
  for (const Method& m : {Method::GET, Method::POST, Method::PUT, Method::HEAD, *Method::from_text("GETX")}) {
    Request req;
    req.set_method(m);
    auto ctx = testdata::context_with_request(std::move(req));
    // A fresh bag for each method, or the marker stored for GET would still be found for the ones
    // after it.
    auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
    ASSERT_TRUE(interceptor.read_before_transmit(ctx, components, bag));
    EXPECT_EQ(bag.load<EnableContentLengthEnforcement>() != nullptr, m == Method::GET) << m.as_str();
  }
}

TEST(EnforceContentLengthInterceptor, WrapsOnlyWithOneUsableHeader) {
  testdata::ManualTime time;
  auto components = testdata::components(time);
  EnforceContentLengthInterceptor interceptor;
  struct Case {
    std::vector<std::string> headers;
    bool marked;
    std::string read;
    std::size_t warns;
    std::size_t traces;
  };
  // testdata::read_all puts the error text behind the data, so a wrapped body that is too short
  // reads as "abc" followed by this.
  const std::string short_error = "error: Invalid Content-Length: Expected 5 bytes but 3 bytes were received";
  // The last two columns tell the paths apart. Wrapping and a missing header each give one trace,
  // an unusable header one warning, and an unmarked call is silent. The value "3" matches the
  // body, so only its trace shows that it was wrapped.
  const std::vector<Case> cases = {
      {{"5"}, true, "abc" + short_error, 0, 1},
      {{"+5"}, true, "abc" + short_error, 0, 1},
      {{"3"}, true, "abc", 0, 1},
      {{"5"}, false, "abc", 0, 0},  // not a GET: untouched
      {{}, true, "abc", 0, 1},
      {{"5", "5"}, true, "abc", 1, 0},
      {{"abc"}, true, "abc", 1, 0},
      {{"-5"}, true, "abc", 1, 0},
      {{" 5"}, true, "abc", 1, 0},
      {{""}, true, "abc", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.headers.size() << " header(s), first: \""
                                    << (c.headers.empty() ? "" : c.headers[0]) << '"');
    auto ctx = testdata::context_with_request(Request());
    auto response = testdata::response(SdkBody("abc"));
    // Each round rebuilds the headers from the fields so far plus one more, which is how {"5",
    // "5"} ends up as two separate values.
    for (const auto& v : c.headers) {
      // The header map keeps values as given, so the leading blank reaches the check.
      auto fields = response.headers().to_fields();
      fields.emplace_back("content-length", v);
      response.headers_mut() = *nxr_trelk_runtime_api::http::Headers::try_from(fields);
    }
    ctx.set_response(std::move(response));
    auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
    // Stores the marker by hand, so the result does not depend on read_before_transmit.
    if (c.marked) bag.interceptor_state().store_put(EnableContentLengthEnforcement{});
    base::log::ScopedCapture logs(base::log::Level::Trace);
    ASSERT_TRUE(interceptor.modify_before_deserialization(ctx, components, bag));
    std::size_t warns = 0, traces = 0;
    for (const auto& r : logs.records()) {
      // The capture also takes records of other targets; they must not change the counts.
      if (r.target != log_target) continue;
      if (r.level == base::log::Level::Warn) {
        ++warns;
        EXPECT_EQ(r.message, "could not parse content length from content-length header. This header will be ignored");
        EXPECT_FALSE(r.field("err").empty());
      }
      if (r.level == base::log::Level::Trace) ++traces;
    }
    EXPECT_EQ(warns, c.warns);
    EXPECT_EQ(traces, c.traces);
    SdkBody body = ctx.response_mut()->take_body();
    EXPECT_EQ(testdata::read_all(body), c.read);
  }
}

TEST(EnforceContentLengthInterceptor, TheTextsOfItsLogEvents) {
  testdata::ManualTime time;
  auto components = testdata::components(time);
  EnforceContentLengthInterceptor interceptor;
  auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
  bag.interceptor_state().store_put(EnableContentLengthEnforcement{});
  auto ctx = testdata::context_with_request(Request());
  ctx.set_response(testdata::response(SdkBody("abc")));
  base::log::ScopedCapture logs(base::log::Level::Trace);
  ASSERT_TRUE(interceptor.modify_before_deserialization(ctx, components, bag));
  EXPECT_TRUE(logs.contains("No content length header was set. Will not validate content length"));
  // One context goes through the hook three times, with no header, two values and then one. The
  // two names differ in case, and the message about multiple headers comes only if both are found
  // as the same header.
  ctx.response_mut()->headers_mut().insert("Content-Length", "3").value();
  ctx.response_mut()->headers_mut().append("content-length", "4").value();
  ASSERT_TRUE(interceptor.modify_before_deserialization(ctx, components, bag));
  auto records = logs.records();
  EXPECT_EQ(records.back().field("err"), "Found multiple content length headers. This is invalid");
  // Inserting replaces both earlier values, which leaves one and lets the third pass reach the
  // wrapping.
  ctx.response_mut()->headers_mut().insert("content-length", "3").value();
  ASSERT_TRUE(interceptor.modify_before_deserialization(ctx, components, bag));
  records = logs.records();
  EXPECT_EQ(records.back().message, "Wrapping response body in content-length enforcement.");
  EXPECT_EQ(records.back().field("expected_length"), "3");
}

TEST(EnforceContentLengthRuntimePlugin, ContributesTheInterceptorOnly) {
  EnforceContentLengthRuntimePlugin plugin;
  EXPECT_EQ(plugin.order(), nxr_trelk_runtime_api::client::runtime_plugin::Order::Overrides);
  EXPECT_FALSE(plugin.config().has_value());
  EXPECT_EQ(base::debug_string(plugin), "EnforceContentLengthRuntimePlugin");
  // The argument is a builder with another name; the contribution must still carry the plugin's
  // own builder, with one interceptor in it.
  auto contribution = plugin.runtime_components(nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder("x"));
  const auto& builder = contribution.get();
  EXPECT_EQ(builder.builder_name(), "EnforceContentLength");
  ASSERT_EQ(builder.interceptors().size(), 1u);
  EXPECT_EQ(builder.interceptors()[0].name(), "EnforceContentLength");
  EXPECT_EQ(base::debug_string(EnforceContentLengthInterceptor{}), "EnforceContentLengthInterceptor");
}

}  // namespace
}  // namespace nxr_trelk_runtime::client::http::body::content_length_enforcement
