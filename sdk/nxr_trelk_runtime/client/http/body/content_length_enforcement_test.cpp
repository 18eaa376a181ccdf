#include "nxr_trelk_runtime/client/http/body/content_length_enforcement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "nxr_trelk_runtime/testdata/channel_body.hpp"

namespace nxr_trelk_runtime::client::http::body::content_length_enforcement {
namespace {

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
  const std::vector<Case> cases = {
      {5, {"hel", "lo"}, std::nullopt},
      {5, {"abc"}, "Invalid Content-Length: Expected 5 bytes but 3 bytes were received"},
      // Everything is passed on before the error.
      {5, {"abcd", "efg"}, "Invalid Content-Length: Expected 5 bytes but 7 bytes were received"},
      {0, {}, std::nullopt},
      {100, {std::string(60, 'x')}, "Invalid Content-Length: Expected 100 bytes but 60 bytes were received"},
  };
  for (const Case& c : cases) {
    for (bool with_trailers : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.announced << (with_trailers ? " with trailers" : ""));
      auto [tx, inner] = testdata::channel_body();
      for (const auto& chunk : c.chunks) ASSERT_TRUE(tx.send(chunk));
      // Trailers do not count, and end the data for readers.
      if (with_trailers) {
        ASSERT_TRUE(tx.send(nxr_trelk_types::body::HeaderFields{{"x-trailer", "1"}}));
      }
      tx.close();
      SdkBody body = ContentLengthEnforcingBody::wrap(std::move(inner), c.announced);
      Read r = read_all(body);
      std::string all;
      for (const auto& chunk : c.chunks) all += chunk;
      EXPECT_EQ(r.data, all);
      EXPECT_EQ(r.error, c.error);
      if (c.error) {
        ASSERT_TRUE(r.kept);
        EXPECT_EQ(r.kept->expected(), c.announced);
        EXPECT_EQ(r.kept->received(), all.size());
        EXPECT_FALSE(base::block_on(body.next()).has_value());  // the error was the last item
      } else {
        auto trailers = base::block_on(body.next_trailers());
        ASSERT_TRUE(trailers);
        EXPECT_EQ(trailers->has_value(), with_trailers);
      }
    }
  }
  EXPECT_EQ(base::debug_string(ContentLengthError(5, 3)), "ContentLengthError { expected: 5, received: 3 }");
}

TEST(ContentLengthEnforcingBody, IsNotAtItsEndWhileTheErrorIsToCome) {
  ContentLengthEnforcingBody exact(SdkBody::empty(), 0);
  EXPECT_TRUE(exact.is_end_stream());
  ContentLengthEnforcingBody short_body(SdkBody::empty(), 4);
  EXPECT_FALSE(short_body.is_end_stream());
  auto last = base::block_on(short_body.next_frame());
  ASSERT_TRUE(last && !*last);
  EXPECT_TRUE(short_body.is_end_stream());
}

TEST(ContentLengthEnforcingBody, EveryRebuiltCopyCountsAfresh) {
  SdkBody body = ContentLengthEnforcingBody::wrap(SdkBody("12345"), 5);
  ASSERT_TRUE(body.is_retryable());
  EXPECT_EQ(body.bytes(), "12345");
  auto copy = body.try_clone();
  ASSERT_TRUE(copy);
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
  EXPECT_EQ(parse_content_length("1x").error(), "invalid digit found in string");
  EXPECT_EQ(parse_content_length("99999999999999999999").error(), "number too large to fit in target type");
}

}  // namespace
}  // namespace nxr_trelk_runtime::client::http::body::content_length_enforcement
